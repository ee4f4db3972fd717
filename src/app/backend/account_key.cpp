#include "backend/account_key.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

#include "backend/backend.h"
#include "backend/local_secrets.h"

namespace vantrel::account_key {
namespace {

using json = nlohmann::ordered_json;

constexpr int kSaltSize = 16;
// What a record from elsewhere may ask for: far above the defaults, below
// what would stall or exhaust a computer.
constexpr quint64 kMaxN = quint64(1) << 22;
constexpr quint32 kMaxR = 32;
constexpr quint32 kMaxP = 16;
constexpr quint64 kMaxMemory = quint64(1) << 30;

QByteArray boundTo(const QString& uid)
{
    return QStringLiteral("vantrel:account_keys/%1:key").arg(uid).toUtf8();
}

BackendException kdfFailure()
{
    return BackendException("Vantrel could not derive the key of the account from its password (the encryption "
                            "library failed). Nothing was changed.");
}

std::optional<KdfParams> paramsOf(const json& w)
{
    if (!w.is_object() || w.value("kdf", std::string()) != "scrypt") return std::nullopt;
    for (const char* name : {"n", "r", "p"})
        if (!w.contains(name) || !w[name].is_number_integer() || w[name].get<qint64>() < 1) return std::nullopt;
    const auto n = w["n"].get<quint64>();
    const auto r = w["r"].get<quint64>();
    const auto p = w["p"].get<quint64>();
    if (n > kMaxN || r > kMaxR || p > kMaxP) return std::nullopt;
    KdfParams params{n, quint32(r), quint32(p)};
    const bool powerOfTwo = params.n >= 2 && (params.n & (params.n - 1)) == 0;
    if (!powerOfTwo) return std::nullopt;
    return params;
}

std::optional<QByteArray> bytesOf(const json& w, const char* name)
{
    if (!w.contains(name) || !w[name].is_string()) return std::nullopt;
    return QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(w[name].get<std::string>()), QByteArray::AbortOnBase64DecodingErrors)
        .decoded;
}

} // namespace

KdfParams defaultParams()
{
    return KdfParams{};
}

QByteArray derive(const QString& password, const QByteArray& salt, const KdfParams& params)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr), &EVP_KDF_free);
    if (!kdf) throw kdfFailure();
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!ctx) throw kdfFailure();
    QByteArray secret = password.toUtf8();
    QByteArray saltCopy = salt;
    uint64_t n = params.n;
    uint32_t r = params.r;
    uint32_t p = params.p;
    uint64_t maxMemory = kMaxMemory;
    const OSSL_PARAM list[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, secret.data(), size_t(secret.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), size_t(saltCopy.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMemory),
        OSSL_PARAM_construct_end(),
    };
    QByteArray key(local_secrets::kDataKeySize, Qt::Uninitialized);
    const int derived
        = EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), size_t(key.size()), list);
    secret.fill('\0');
    if (derived != 1) throw kdfFailure();
    return key;
}

json wrap(const QByteArray& dataKey, const QString& password, const QString& uid, const KdfParams& params)
{
    QByteArray salt(kSaltSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltSize) != 1)
        throw BackendException("Vantrel could not make a new encryption key (the system's random source failed).");
    const QByteArray wrapping = derive(password, salt, params);
    const QByteArray sealed = local_secrets::sealBytes(wrapping, dataKey, boundTo(uid));
    json w = json::object();
    w["kdf"] = "scrypt";
    w["n"] = params.n;
    w["r"] = params.r;
    w["p"] = params.p;
    w["salt"] = salt.toBase64().toStdString();
    w["key"] = sealed.toBase64().toStdString();
    return w;
}

std::optional<QByteArray> unwrap(const json& record, const QString& password, const QString& uid)
{
    if (!record.is_object() || !record.contains("wraps") || !record["wraps"].is_array()) return std::nullopt;
    for (const json& w : record["wraps"]) {
        const auto params = paramsOf(w);
        const auto salt = bytesOf(w, "salt");
        const auto sealed = bytesOf(w, "key");
        if (!params || !salt || !sealed) continue;
        const QByteArray wrapping = derive(password, *salt, *params);
        auto key = local_secrets::openBytes(wrapping, *sealed, boundTo(uid));
        if (key && key->size() == local_secrets::kDataKeySize) return key;
    }
    return std::nullopt;
}

json record(const QString& uid, json wraps)
{
    json r = json::object();
    r["userId"] = uid.toStdString();
    r["wraps"] = std::move(wraps);
    return r;
}

} // namespace vantrel::account_key
