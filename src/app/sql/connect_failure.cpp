#include "sql/connect_failure.h"

#include <cerrno>

#include "sql/sql_connection.h"
#include "sql/ssh_tunnel.h"
#include "sql/tls_peer_check.h"
#include "sql/tls_trust.h"

namespace vantrel {

namespace {

// The connector's and the server's error numbers a connect ends with.
constexpr unsigned kConnectionError = 2002; // no connection over the socket
constexpr unsigned kHostConnectError = 2003; // no TCP connection to the host
constexpr unsigned kUnknownHost = 2005;
constexpr unsigned kServerGone = 2006;
constexpr unsigned kServerLost = 2013; // lost during the greeting or the login
constexpr unsigned kTLSConnectionError = 2026;
constexpr unsigned kServerLostExtended = 2055;

SQLConnectReason reasonOfNoConnection(const SQLConnectSignals& seen)
{
    switch (seen.systemError) {
    case ECONNREFUSED: return SQLConnectReason::connectionRefused;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN: return SQLConnectReason::noRoute;
    case ETIMEDOUT: return SQLConnectReason::timedOut;
    default: return seen.ranOutOfTime ? SQLConnectReason::timedOut : SQLConnectReason::other;
    }
}

QString quoted(const std::string& text)
{
    return text.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(text));
}

} // namespace

SQLConnectTarget SQLConnectTarget::of(const SQLCreds& creds, std::chrono::milliseconds limit)
{
    return {creds.host, creds.port, creds.userName, creds.databaseName, limit};
}

const char* connectReasonName(SQLConnectReason reason)
{
    switch (reason) {
    case SQLConnectReason::none: return "none";
    case SQLConnectReason::settings: return "settings";
    case SQLConnectReason::unknownHost: return "unknownHost";
    case SQLConnectReason::connectionRefused: return "connectionRefused";
    case SQLConnectReason::noRoute: return "noRoute";
    case SQLConnectReason::timedOut: return "timedOut";
    case SQLConnectReason::noGreeting: return "noGreeting";
    case SQLConnectReason::tlsRefused: return "tlsRefused";
    case SQLConnectReason::certificateRejected: return "certificateRejected";
    case SQLConnectReason::accessDenied: return "accessDenied";
    case SQLConnectReason::nameMismatch: return "nameMismatch";
    case SQLConnectReason::certificateChanged: return "certificateChanged";
    case SQLConnectReason::unknownDatabase: return "unknownDatabase";
    case SQLConnectReason::sshUnreachable: return "sshUnreachable";
    case SQLConnectReason::sshHostKey: return "sshHostKey";
    case SQLConnectReason::sshAuthentication: return "sshAuthentication";
    case SQLConnectReason::sshChannelRefused: return "sshChannelRefused";
    case SQLConnectReason::other: return "other";
    }
    return "other";
}

SQLConnectReason connectReasonOf(const SQLConnectSignals& seen)
{
    if (SQLSession::isAccessDenied(seen.number)) return SQLConnectReason::accessDenied;
    switch (seen.number) {
    case 0: return SQLConnectReason::other;
    case 1049: // ER_BAD_DB_ERROR
    case 1044: // ER_DBACCESS_DENIED_ERROR: how a server tells a user a database it may not see
        return SQLConnectReason::unknownDatabase;
    case kUnknownHost: return SQLConnectReason::unknownHost;
    case kConnectionError:
    case kHostConnectError: return reasonOfNoConnection(seen);
    case kServerGone:
    case kServerLost:
    case kServerLostExtended: return SQLConnectReason::noGreeting;
    case kTLSConnectionError:
        return seen.serverOffersTLS ? SQLConnectReason::certificateRejected : SQLConnectReason::tlsRefused;
    default: return SQLConnectReason::other;
    }
}

SQLConnectReason routeFailureReason(std::exception_ptr error)
{
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SSHTunnelError& e) {
        switch (e.kind) {
        case SSHTunnelError::Kind::unreachable: return SQLConnectReason::sshUnreachable;
        case SSHTunnelError::Kind::unknownHostKey:
        case SSHTunnelError::Kind::changedHostKey: return SQLConnectReason::sshHostKey;
        case SSHTunnelError::Kind::authentication: return SQLConnectReason::sshAuthentication;
        case SSHTunnelError::Kind::channelRefused: return SQLConnectReason::sshChannelRefused;
        case SSHTunnelError::Kind::local: return SQLConnectReason::other;
        }
    } catch (const PinnedCertificateChanged&) {
        return SQLConnectReason::certificateChanged;
    } catch (const TLSPeerCheckError& e) {
        switch (e.kind) {
        case TLSPeerCheckError::Kind::unreachable: return SQLConnectReason::noGreeting;
        case TLSPeerCheckError::Kind::noTLS: return SQLConnectReason::tlsRefused;
        case TLSPeerCheckError::Kind::untrusted: return SQLConnectReason::certificateRejected;
        case TLSPeerCheckError::Kind::nameMismatch: return SQLConnectReason::nameMismatch;
        }
    } catch (...) {
    }
    return SQLConnectReason::other;
}

QString connectFailureMessage(SQLConnectReason reason, const SQLConnectTarget& target, const std::string& serverText)
{
    const QString where = QStringLiteral("%1:%2").arg(target.host).arg(target.port);
    const long long seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(target.limit).count());
    switch (reason) {
    case SQLConnectReason::none: return {};
    case SQLConnectReason::settings:
        return QStringLiteral("The connection to %1 could not be set up with these settings. Check the port "
                              "(1 to 65535).")
            .arg(where);
    case SQLConnectReason::unknownHost:
        return QStringLiteral("The host name %1 could not be found. Check its spelling, or use the server's "
                              "IP address.")
            .arg(target.host);
    case SQLConnectReason::connectionRefused:
        return QStringLiteral("Nothing accepts connections at %1 (connection refused). Check the host and the "
                              "port, and that the MySQL server is running.")
            .arg(where);
    case SQLConnectReason::noRoute:
        return QStringLiteral("%1 cannot be reached from this computer (no route to the host). Check the host and "
                              "the network (a VPN?), or reach the server through an SSH tunnel.")
            .arg(where);
    case SQLConnectReason::timedOut:
        return QStringLiteral("%1 did not answer within %2 s (timed out). Check the host and the port, and that "
                              "no firewall drops connections to it.")
            .arg(where)
            .arg(seconds);
    case SQLConnectReason::noGreeting:
        return QStringLiteral("%1 accepted the connection, but no MySQL server answered on it%2. Check that the "
                              "port is the MySQL server's.")
            .arg(where, quoted(serverText));
    case SQLConnectReason::tlsRefused:
        return QStringLiteral("The MySQL server at %1 does not offer TLS, and Vantrel connects only over TLS. "
                              "Enable TLS on the server (ssl_cert and ssl_key in its configuration), or reach it "
                              "through an SSH tunnel with a pinned certificate.")
            .arg(where);
    case SQLConnectReason::certificateRejected:
        return QStringLiteral("The MySQL server at %1 offered a certificate that is not trusted for %2%3. Give "
                              "the CA that signed it as the project's CA file, or connect with the host name the "
                              "certificate is for.")
            .arg(where, target.host, quoted(serverText));
    case SQLConnectReason::accessDenied:
        return QStringLiteral("The MySQL server refused the user name or password%1. Check the user name and "
                              "the password. If the password was changed, add the project again with the new "
                              "password.")
            .arg(quoted(serverText));
    case SQLConnectReason::unknownDatabase:
        return QStringLiteral("The MySQL server at %1 has no database \u201C%2\u201D that %3 may use%4. Check "
                              "the database name, and that the user was granted access to it.")
            .arg(where, target.database, target.user, quoted(serverText));
    case SQLConnectReason::nameMismatch:
        return QStringLiteral("%1 Connect with a host name the certificate is for.")
            .arg(QString::fromStdString(serverText));
    case SQLConnectReason::sshUnreachable:
        return QStringLiteral("%1 Check the SSH server's host and port.").arg(QString::fromStdString(serverText));
    case SQLConnectReason::sshHostKey:
    case SQLConnectReason::certificateChanged: return QString::fromStdString(serverText);
    case SQLConnectReason::sshAuthentication:
        return QStringLiteral("%1 Check the SSH user and its key, passphrase or password.")
            .arg(QString::fromStdString(serverText));
    case SQLConnectReason::sshChannelRefused:
        return QStringLiteral("%1 Check the database host and port as the SSH server sees them (often "
                              "127.0.0.1), and that the SSH server allows forwarding.")
            .arg(QString::fromStdString(serverText));
    case SQLConnectReason::other: break;
    }
    return QStringLiteral("The connection to the MySQL server at %1 failed%2.").arg(where, quoted(serverText));
}

Failure connectFailure(SQLConnectReason reason, const QString& message, unsigned number)
{
    const QString code = number ? QString::number(number) : QString();
    switch (reason) {
    case SQLConnectReason::settings: return {Failure::Kind::invalid, message, code};
    case SQLConnectReason::timedOut:
    case SQLConnectReason::noGreeting: return {Failure::Kind::noAnswer, message, code};
    case SQLConnectReason::unknownHost:
    case SQLConnectReason::connectionRefused:
    case SQLConnectReason::noRoute:
    case SQLConnectReason::sshUnreachable: return {Failure::Kind::connectionLost, message, code};
    case SQLConnectReason::unknownDatabase: return {Failure::Kind::notFound, message, code};
    case SQLConnectReason::tlsRefused:
    case SQLConnectReason::certificateRejected:
    case SQLConnectReason::nameMismatch:
    case SQLConnectReason::certificateChanged:
    case SQLConnectReason::accessDenied:
    case SQLConnectReason::sshHostKey:
    case SQLConnectReason::sshAuthentication:
    case SQLConnectReason::sshChannelRefused: return {Failure::Kind::refused, message, code};
    case SQLConnectReason::none:
    case SQLConnectReason::other: break;
    }
    return {Failure::Kind::other, message, code};
}

} // namespace vantrel
