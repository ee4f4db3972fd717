#include "sql/tls_trust.h"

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

} // namespace vantrel
