#pragma once
// Why a connection to a MySQL server could not be opened, as one reason with
// what to do about it. The reason is read from the connector's error number,
// the system's error of the connect and what the server announced in its
// greeting, never from the wording of a message.
#include <QString>
#include <chrono>
#include <exception>
#include <string>

#include "core/creds.h"
#include "core/failure.h"

namespace vantrel {

enum class SQLConnectReason {
    none,
    // Settings the connection cannot be made with (a port out of range).
    settings,
    unknownHost,
    connectionRefused,
    noRoute,
    // The connect was given up by its time limit.
    timedOut,
    // The port accepted the connection but no MySQL server greeted.
    noGreeting,
    // The server does not offer TLS, and connections are made only over TLS.
    tlsRefused,
    // The TLS handshake failed: the server's certificate was not accepted.
    certificateRejected,
    // The certificate is trusted but names another host (checked by
    // Vantrel itself, through an SSH tunnel).
    nameMismatch,
    // The server shows another certificate than the one pinned for the project.
    certificateChanged,
    accessDenied,
    unknownDatabase,
    // The SSH server in front of the database could not be reached.
    sshUnreachable,
    // The SSH server's host key is unknown or changed.
    sshHostKey,
    sshAuthentication,
    // The SSH server would not forward to the database's host and port.
    sshChannelRefused,
    other,
};

// The name of a reason, for logs and test output ("connectionRefused").
const char* connectReasonName(SQLConnectReason reason);

// What a failed connect left behind, read where it failed.
struct SQLConnectSignals {
    unsigned number = 0; // the connector's or the server's error number
    int systemError = 0; // errno of the failed connect
    bool ranOutOfTime = false; // the attempt lasted its whole time limit
    bool serverOffersTLS = true; // from the server's greeting, when one came
};

SQLConnectReason connectReasonOf(const SQLConnectSignals& seen);

// The reason of a failure to open the way to the server (an SSH tunnel, or
// the certificate check made through it), from its exception's type and kind.
SQLConnectReason routeFailureReason(std::exception_ptr error);

// Where the connection was to go, for the message.
struct SQLConnectTarget {
    QString host;
    long long port = 0;
    QString user;
    QString database;
    std::chrono::milliseconds limit{0};

    static SQLConnectTarget of(const SQLCreds& creds, std::chrono::milliseconds limit);
};

// The message for the user: what happened, naming the host and port (and
// the user or database where they are the cause), and what to do.
// `serverText` is the connector's own text, quoted where it adds detail
// (never a password: the server's texts name only the host and the user).
QString connectFailureMessage(SQLConnectReason reason, const SQLConnectTarget& target, const std::string& serverText);

// The reason as a typed failure: refused by the server (access denied,
// unknown database, TLS or certificate) with the server's error number as its
// code, noAnswer for a timeout, connectionLost when no connection came about.
Failure connectFailure(SQLConnectReason reason, const QString& message, unsigned number);

} // namespace vantrel
