#include "backend/local_secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "backend/backend.h"

namespace vantrel::local_secrets {
namespace {

const char* const kCollection = "firebase_creds";
const char* const kField = "bytes";
const char* const kPrefix = "vantrel-sealed:1:";
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray associatedData(const QString& collection, const QString& id)
{
    return QStringLiteral("vantrel:%1/%2:%3").arg(collection, id, QLatin1String(kField)).toUtf8();
}

BackendException cryptoFailure(const char* what)
{
    return BackendException(std::string("Vantrel could not ") + what
        + " a saved project's secrets (the encryption library failed). Nothing was changed.");
}

} // namespace

QByteArray sealBytes(const QByteArray& key, const QByteArray& plain, const QByteArray& aad)
{
    if (key.size() != kDataKeySize) throw cryptoFailure("encrypt");
    QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(bytes, kNonceSize) != 1) throw cryptoFailure("encrypt");
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, bytes) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
               static_cast<int>(aad.size()))
            != 1
        || EVP_EncryptUpdate(ctx.get(), bytes + kNonceSize, &len,
               reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<int>(plain.size()))
            != 1)
        throw cryptoFailure("encrypt");
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceSize + total, &len) != 1) throw cryptoFailure("encrypt");
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes + kNonceSize + total) != 1)
        throw cryptoFailure("encrypt");
    return out;
}

std::optional<QByteArray> openBytes(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad)
{
    if (key.size() != kDataKeySize || sealed.size() < kNonceSize + kTagSize) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.constData());
    const int cipherSize = static_cast<int>(sealed.size()) - kNonceSize - kTagSize;
    QByteArray plain(cipherSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    QByteArray tag = sealed.right(kTagSize);
    if (!ctx
        || EVP_DecryptInit_ex(
               ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()), bytes)
            != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
               static_cast<int>(aad.size()))
            != 1
        || EVP_DecryptUpdate(ctx.get(), out, &len, bytes + kNonceSize, cipherSize) != 1)
        return std::nullopt;
    total = len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) return std::nullopt;
    // The tag check: a wrong key or a changed byte fails here.
    if (EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1) return std::nullopt;
    total += len;
    plain.truncate(total);
    return plain;
}

bool holdsSecrets(const QString& collection)
{
    return collection == QLatin1String(kCollection);
}

SecretState stateOf(const nlohmann::ordered_json& document)
{
    if (!document.is_object()) return SecretState::None;
    const auto it = document.find(kField);
    if (it == document.end() || it->is_null()) return SecretState::None;
    if (it->is_string()) {
        if (it->get_ref<const std::string&>().rfind(kPrefix, 0) == 0) return SecretState::Sealed;
        // No secret is a text (a key file is a list of bytes, a MySQL
        // connection a map): other text is damage, for instance to a sealed
        // value's prefix, and is left as it is rather than sealed over.
        return SecretState::None;
    }
    return SecretState::Clear;
}

QByteArray newDataKey()
{
    QByteArray key(kDataKeySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kDataKeySize) != 1)
        throw BackendException("Vantrel could not make a new encryption key (the system's random source failed).");
    return key;
}

void seal(nlohmann::ordered_json& document, const QByteArray& key, const QString& collection, const QString& id)
{
    if (stateOf(document) != SecretState::Clear) return;
    const std::string clear = document[kField].dump();
    const QByteArray sealed = sealBytes(key, QByteArray::fromStdString(clear), associatedData(collection, id));
    document[kField] = kPrefix + sealed.toBase64().toStdString();
}

void open(nlohmann::ordered_json& document, const QByteArray& key, const QString& collection, const QString& id)
{
    if (stateOf(document) != SecretState::Sealed) return;
    const std::string& text = document[kField].get_ref<const std::string&>();
    const auto base64 = QByteArray::fromStdString(text.substr(std::char_traits<char>::length(kPrefix)));
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    std::optional<QByteArray> plain;
    if (decoded) plain = openBytes(key, *decoded, associatedData(collection, id));
    nlohmann::ordered_json value;
    if (plain) value = nlohmann::ordered_json::parse(plain->toStdString(), nullptr, false);
    if (!plain || value.is_discarded())
        throw BackendException(QStringLiteral("The saved project %1 cannot be decrypted with the key in the system "
                                              "keyring: the keyring holds another key than the one it was saved "
                                              "with, or the record is damaged. The record has not been changed; "
                                              "put back the keyring entry it was saved with to use it again.")
                                   .arg(id)
                                   .toStdString());
    document[kField] = std::move(value);
}

} // namespace vantrel::local_secrets
