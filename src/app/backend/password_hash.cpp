/*
 * Makes and checks self-describing password hashes, and supplies the random bytes for their salts.
 * hashPassword and verifyPassword share derive; the check takes cost, salt and length from the
 * stored text, not from the current constants, so hashes made with other settings still verify.
 * OpenSSL failures throw.
 */
#include "backend/password_hash.h"

#include <QStringList>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vantrel::passwords {
namespace {

// Written into each stored form and compared on checking: changing it makes existing hashes fail
// to verify.
constexpr auto kScheme = "pbkdf2-sha256";
// Refuse stored forms whose cost would stall the machine or is meaningless.
constexpr long kMaxIterations = 100'000'000;

QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
            reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()), iterations,
            EVP_sha256(), length, reinterpret_cast<unsigned char*>(out.data()))
        != 1)
        throw std::runtime_error("password hashing failed");
    return out;
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw std::runtime_error("the system's random generator failed");
    return out;
}

// The salt is new on each call, so the same password gives a different text every time; compare
// through verifyPassword, not by equality.
QString hashPassword(const QString& password, int iterations)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    const QByteArray hash = derive(password.toUtf8(), salt, iterations, kHashBytes);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kScheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

// A failure inside derive throws instead of returning false, so an OpenSSL error is not mistaken
// for a wrong password.
bool verifyPassword(const QString& password, const QString& stored)
{
    // Base64 has no '$', so a well-formed text splits into exactly four parts.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String(kScheme)) return false;
    bool ok = false;
    const long iterations = parts[1].toLong(&ok);
    // Text such as "abc" or a number too large for long clears `ok`; "0" is below the range. The
    // upper limit also fits an int, so the cast below loses nothing.
    if (!ok || iterations < 1 || iterations > kMaxIterations) return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto expected = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The lower bound matters because a hash of very few bytes would match many passwords by
    // chance.
    if (!salt || !expected || salt.decoded.isEmpty() || expected.decoded.size() < 16 || expected.decoded.size() > 64)
        return false;
    // Deriving as many bytes as were stored keeps both buffers the same length, which
    // CRYPTO_memcmp relies on.
    const QByteArray actual = derive(
        password.toUtf8(), salt.decoded, static_cast<int>(iterations), static_cast<int>(expected.decoded.size()));
    return CRYPTO_memcmp(actual.constData(), expected.decoded.constData(), static_cast<size_t>(actual.size())) == 0;
}

} // namespace vantrel::passwords
