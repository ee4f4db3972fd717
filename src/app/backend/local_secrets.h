#pragma once
// The secret parts of the embedded store's documents, sealed at rest.
//
// Saved projects (collection `firebase_creds`) keep a key file's bytes, or a
// MySQL connection with its password, in their "bytes" field. When a data key
// is at hand, that field is stored as a text
//     "vantrel-sealed:1:" + base64(nonce[12] | AES-256-GCM ciphertext | tag[16])
// of the field's JSON text, bound to the document's collection and identifier.
// Any other value of the field that is not a text is a clear value (written
// without a keyring, or by a version before sealing) and is read as it is;
// other text is no secret (none is a text) and is left as it is.
#include <QByteArray>
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantrel::local_secrets {

constexpr int kDataKeySize = 32;

// Whether documents of `collection` have a secret field at all.
bool holdsSecrets(const QString& collection);

enum class SecretState { None, Clear, Sealed };
SecretState stateOf(const nlohmann::ordered_json& document);

// AES-256-GCM of `plain` under `key` (kDataKeySize bytes), bound to `aad`:
// nonce[12] | ciphertext | tag[16]. openBytes gives none when the key, the
// bound data or a byte differs.
QByteArray sealBytes(const QByteArray& key, const QByteArray& plain, const QByteArray& aad);
std::optional<QByteArray> openBytes(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad);

// A new random data key.
QByteArray newDataKey();

// Replaces the clear secret field of `document` by its sealed form.
void seal(nlohmann::ordered_json& document, const QByteArray& key, const QString& collection, const QString& id);

// Replaces the sealed secret field of `document` by its clear value. Throws
// BackendException when it does not open with `key` (another key, or
// damaged); `document` is then left as it was.
void open(nlohmann::ordered_json& document, const QByteArray& key, const QString& collection, const QString& id);

} // namespace vantrel::local_secrets
