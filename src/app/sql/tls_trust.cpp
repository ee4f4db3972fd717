#include "sql/tls_trust.h"

#include "sql/connect_failure.h"
#include "sql/sql_connection.h"

#include <mysql.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <memory>

namespace vantrel {

namespace {

// A bundle of every public CA is about 200 KB.
constexpr qint64 kMaxCAFileBytes = 4 * 1024 * 1024;

int certificatesIn(const QByteArray& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    int count = 0;
    while (bio) {
        X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (!cert) break;
        X509_free(cert);
        ++count;
    }
    ERR_clear_error(); // the end of the bundle reads as an error
    return count;
}

} // namespace

std::optional<QString> caFileProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("The CA file %1 does not exist.").arg(path);
    if (!info.isFile()) return QStringLiteral("%1 is not a file.").arg(path);
    if (info.size() > kMaxCAFileBytes)
        return QStringLiteral("The CA file %1 is too large for a certificate bundle (%2 bytes).").arg(path).arg(info.size());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The CA file %1 cannot be read: %2.").arg(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (certificatesIn(bytes) == 0)
        return QStringLiteral("The CA file %1 holds no PEM certificate (a block starting with "
                              "\u201C-----BEGIN CERTIFICATE-----\u201D).")
            .arg(path);
    return std::nullopt;
}

bool applyTrust(MYSQL* mysql, const SQLCreds& creds)
{
    if (creds.caFile.isEmpty()) return true;
    const QByteArray file = QFile::encodeName(creds.caFile);
    const char* dirVariable = std::getenv(X509_get_default_cert_dir_env());
    const QByteArray dir = dirVariable && *dirVariable ? QByteArray(dirVariable) : QByteArray(X509_get_default_cert_dir());
    return mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, file.constData()) == 0
        && mysql_optionsv(mysql, MYSQL_OPT_SSL_CAPATH, dir.constData()) == 0;
}

void requirePinnedCertificate(const SQLCreds& creds, std::chrono::milliseconds limit, SQLRoute& route)
{
    if (creds.pinnedCertificate.isEmpty() || creds.ssh) return;
    ServerCertificate shown = serverCertificate(creds.host, int(creds.port), creds.host, limit);
    if (shown.sha256.compare(creds.pinnedCertificate, Qt::CaseInsensitive) != 0) {
        const QString message
            = QStringLiteral("The MySQL server at %1:%2 shows another certificate than the one trusted for this "
                             "project.\nTrusted: SHA-256 %3\nShown: SHA-256 %4\n%5\nIf the server's certificate "
                             "was renewed, trust the new one; if not, someone may be between this computer and the "
                             "server: do not connect.")
                  .arg(creds.host)
                  .arg(creds.port)
                  .arg(creds.pinnedCertificate.toLower(), shown.sha256, certificateText(shown));
        throw PinnedCertificateChanged(message, std::move(shown));
    }
    route.peerFingerprint = shown.sha1;
}

std::optional<ServerCertificate> shownCertificate(const SQLCreds& creds, std::chrono::milliseconds limit)
{
    if (creds.ssh) return std::nullopt;
    try {
        return serverCertificate(creds.host, int(creds.port), creds.host, limit, creds.caFile);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void describeRejectedCertificate(SQLOpenError& error, const SQLCreds& creds, std::chrono::milliseconds limit)
{
    std::optional<ServerCertificate> cert = shownCertificate(creds, limit);
    if (!cert) return;
    const bool otherName = cert->verdict == X509_V_ERR_HOSTNAME_MISMATCH || cert->verdict == X509_V_ERR_IP_ADDRESS_MISMATCH;
    if (otherName) {
        error.reason = SQLConnectReason::nameMismatch;
        error.message = connectFailureMessage(error.reason, SQLConnectTarget::of(creds, limit),
            QStringLiteral("The MySQL server's certificate is for %1, not for %2.")
                .arg(cert->names.join(QStringLiteral(", ")), creds.host)
                .toStdString());
    } else if (cert->verdict != X509_V_OK) {
        error.message += QStringLiteral(" Or, if this is the server's own certificate, trust it for this project.");
    }
    error.message += QLatin1Char('\n') + certificateText(*cert);
    error.certificate = std::move(cert);
}

QString certificateText(const ServerCertificate& cert)
{
    return QStringLiteral("Subject: %1\nIssuer: %2\nValid from %3 to %4\nSHA-256: %5")
        .arg(cert.subject, cert.issuer, cert.notBefore, cert.notAfter, cert.sha256);
}

} // namespace vantrel
