#pragma once
// The certificates a MySQL project's connections trust: the system's, and
// the CA file (a PEM bundle) the project names, for servers whose
// certificates come from a cloud's or a company's own CA.
#include <QString>
#include <optional>

#include "core/creds.h"
#include "sql/ssh_tunnel.h"
#include "sql/tls_peer_check.h"

#include <chrono>
#include <stdexcept>

typedef struct st_mysql MYSQL;

namespace vantrel {

struct SQLOpenError;

// Why `path` cannot be a project's CA file (unreadable, too large, no PEM
// certificate in it), in words for the form; none when it can.
std::optional<QString> caFileProblem(const QString& path);

// Sets the connection's trust from `creds`: with a CA file, that file and the
// system's certificate folder (the connector loads the system's default
// bundle only when it is given neither); without one, the system's
// defaults. False when the connector refused an option.
bool applyTrust(MYSQL* mysql, const SQLCreds& creds);

// A pinned certificate that the server no longer shows.
class PinnedCertificateChanged : public std::runtime_error {
public:
    PinnedCertificateChanged(const QString& message, ServerCertificate shown)
        : std::runtime_error(message.toStdString()), shown(std::move(shown)) { }
    ServerCertificate shown;
};

// With a pinned certificate, checks that the server at the project's host
// shows it and makes the connection require it (instead of the chain and
// the host name); throws PinnedCertificateChanged naming both fingerprints,
// or TLSPeerCheckError. Without a pin, or through an SSH tunnel (which makes
// its own check), leaves the route alone.
void requirePinnedCertificate(const SQLCreds& creds, std::chrono::milliseconds limit, SQLRoute& route);

// The certificate a server showed, for a failure to verify it: none when it
// could not be had.
std::optional<ServerCertificate> shownCertificate(const SQLCreds& creds, std::chrono::milliseconds limit);

// Adds to a failure to verify the server's certificate what the server
// showed, and tells a certificate for another host from an untrusted one.
void describeRejectedCertificate(SQLOpenError& error, const SQLCreds& creds, std::chrono::milliseconds limit);

// The certificate as the user is shown it: subject, issuer, validity and
// SHA-256 fingerprint, one per line.
QString certificateText(const ServerCertificate& cert);

} // namespace vantrel
