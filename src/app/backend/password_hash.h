#pragma once
// Salted slow password hashes (PBKDF2-HMAC-SHA256). The stored form is
// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>", so that the cost
// can be raised later without breaking stored accounts.
#include <QByteArray>
#include <QString>

namespace vantrel::passwords {

inline constexpr int kIterations = 600000;
inline constexpr int kSaltBytes = 16;
inline constexpr int kHashBytes = 32;

// Slow (by design): call it off the UI thread.
QString hashPassword(const QString& password, int iterations = kIterations);
// True when `password` matches the stored form; false for a wrong password
// and for a stored form that cannot be read. Constant-time comparison.
bool verifyPassword(const QString& password, const QString& stored);

// Bytes from OpenSSL's cryptographic generator; throws std::runtime_error if
// it fails.
QByteArray randomBytes(int count);

} // namespace vantrel::passwords
