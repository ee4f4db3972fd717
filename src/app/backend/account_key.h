#pragma once
// The data key of an account of the Firebase backend, wrapped by its password.
//
// Saved projects' secrets are sealed on the computer (local_secrets) with one
// random data key per account. The service keeps that key only wrapped, in
// the account's own document `account_keys/<uid>`:
//     {"userId": uid, "wraps": [{"kdf": "scrypt", "n": 65536, "r": 8, "p": 1,
//                                "salt": base64, "key": base64(AES-256-GCM)}]}
// where the wrapping key is scrypt(password, salt, n, r, p), and the sealed key
// is bound to the uid. The parameters travel with each wrap, so that a later
// version can raise them; a record holds two wraps only while a password
// change is under way (the old and the new password both open it).
#include <QByteArray>
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantrel::account_key {

inline constexpr const char* kCollection = "account_keys";

struct KdfParams {
    quint64 n = quint64(1) << 16;
    quint32 r = 8;
    quint32 p = 1;
};

// The parameters new wraps are made with: about 120 ms and 64 MiB here.
KdfParams defaultParams();

// The wrapping key; throws BackendException when the parameters are out of
// range or the library fails.
QByteArray derive(const QString& password, const QByteArray& salt, const KdfParams& params);

// One wrap of `dataKey` under `password` (a map of the "wraps" list).
nlohmann::ordered_json wrap(
    const QByteArray& dataKey, const QString& password, const QString& uid, const KdfParams& params = defaultParams());

// The data key, from the first wrap of `record` that `password` opens; none
// when none does (the password was reset since) or the record is not one.
std::optional<QByteArray> unwrap(const nlohmann::ordered_json& record, const QString& password, const QString& uid);

// The record of `uid` holding `wraps` (a list of wraps).
nlohmann::ordered_json record(const QString& uid, nlohmann::ordered_json wraps);

} // namespace vantrel::account_key
