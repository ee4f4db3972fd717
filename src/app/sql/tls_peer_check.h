#pragma once
// The MySQL server's certificate checked against a host name other than the
// address the connection goes to: through an SSH tunnel the connector reaches
// 127.0.0.1, but the certificate must be the one of the database host the
// user entered.
//
// The connector checks names only against the host it connects to, so the
// check is made here, on a connection of its own: the server's greeting, a
// request to switch to TLS, and a TLS handshake that verifies the chain with
// the trusted certificates (the system's, or SSL_CERT_FILE) and the name. The
// connection is then closed before any login. The fingerprint of the verified
// certificate is what the real connection requires of its peer
// (MARIADB_OPT_TLS_PEER_FP), so that it talks to that same certificate's
// holder and sends its password to no other.
#include <QString>
#include <QStringList>
#include <chrono>
#include <stdexcept>
#include <string>

namespace vantrel {

class TLSPeerCheckError : public std::runtime_error {
public:
    enum class Kind { unreachable, noTLS, untrusted, nameMismatch };
    TLSPeerCheckError(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), kind(kind) { }
    Kind kind;
};

// The certificate a MySQL server shows, as the user is shown it, with the
// verdict of its verification for the name asked for.
struct ServerCertificate {
    QString subject;
    QString issuer;
    QString notBefore; // ISO 8601, UTC
    QString notAfter;
    QString sha256; // 64 hex digits
    std::string sha1; // 40 hex digits, as the connector takes it
    QStringList names; // the names it is for
    long verdict = 0; // X509_V_OK or OpenSSL's reason it was not verified
    QString verdictText;
};

// The certificate of the MySQL server at address:port, verified for
// `expectedName` with the system's trust and, when given, `caFile`'s;
// whatever the verdict. Throws
// TLSPeerCheckError (unreachable, noTLS) when none could be had.
ServerCertificate serverCertificate(const QString& address, int port, const QString& expectedName,
    std::chrono::milliseconds limit, const QString& caFile = {});

// The SHA-1 fingerprint (40 hex digits, as the connector takes it) of the
// certificate of the MySQL server at address:port, verified for
// `expectedName` (a host name or an IP address), with the system's trusted
// certificates and, when given, those of `caFile` (a PEM bundle). Throws
// TLSPeerCheckError.
std::string verifiedServerFingerprint(const QString& address, int port, const QString& expectedName,
    std::chrono::milliseconds limit, const QString& caFile = {});

} // namespace vantrel
