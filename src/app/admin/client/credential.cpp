#include "admin/client/credential.h"

#include "admin/client/admin_log.h"
#include "admin/client/firebase_admin_app.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vantrel {

QDateTime systemNow()
{
    return QDateTime::currentDateTimeUtc();
}

QByteArray base64Url(const QByteArray& data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

struct ServiceAccountCredentials::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key()
    {
        if (pkey) EVP_PKEY_free(pkey);
    }
};

ServiceAccountCredentials::~ServiceAccountCredentials() = default;

namespace {

QString openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code) return QStringLiteral("unknown error");
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

std::optional<QString> textMember(const nlohmann::ordered_json& json, const char* name)
{
    if (!json.is_object()) return std::nullopt;
    auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The RSA key of a PEM block; null, and `problem` saying why, for anything
// else (text that is not PEM, an EC or Ed25519 key).
EVP_PKEY* readRsaPrivateKey(const QString& text, QString* problem)
{
    ERR_clear_error();
    const QByteArray pem = text.toUtf8();
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>("")) : nullptr;
    if (bio) BIO_free(bio);
    if (!pkey) {
        *problem = QStringLiteral("Invalid private key: not a PEM RSA private key (%1).").arg(openSslError());
        return nullptr;
    }
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
        const char* kind = EVP_PKEY_get0_type_name(pkey);
        *problem = kind ? QStringLiteral("Invalid private key: the key is not an RSA key (it is %1).")
                              .arg(QString::fromLatin1(kind))
                        : QStringLiteral("Invalid private key: the key is not an RSA key.");
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

} // namespace

std::shared_ptr<const ServiceAccountCredentials> ServiceAccountCredentials::fromJson(
    const nlohmann::ordered_json& json, CredentialOptions options)
{
    const auto clientId = textMember(json, "client_id");
    const auto privateKey = textMember(json, "private_key");
    const auto clientEmail = textMember(json, "client_email");
    if (!clientId || !privateKey || !clientEmail)
        throw CredentialError(QStringLiteral(
            "The given credentials do not contain all the fields: client_id, private_key and client_email."));
    const QString type = textMember(json, "type").value_or(QStringLiteral("null"));
    if (type != QLatin1String("service_account"))
        throw CredentialError(
            QStringLiteral("The given credentials are not of type service_account (was: %1).").arg(type));

    std::shared_ptr<ServiceAccountCredentials> out(new ServiceAccountCredentials());
    out->clientEmail = *clientEmail;
    out->clientId = *clientId;
    out->options = std::move(options);
    out->key_ = std::make_unique<Key>();

    QString problem;
    out->key_->pkey = readRsaPrivateKey(*privateKey, &problem);
    if (!out->key_->pkey) throw CredentialError(problem);
    return out;
}

std::optional<QString> serviceAccountKeyProblem(const nlohmann::ordered_json& keyFile)
{
    const QString type = textMember(keyFile, "type").value_or(QString());
    if (type != QLatin1String("service_account"))
        return QStringLiteral("the key file's \"type\" is \"%1\", not \"service_account\"")
            .arg(type);
    for (const char* name : {"client_email", "project_id", "private_key"})
        if (textMember(keyFile, name).value_or(QString()).trimmed().isEmpty())
            return QStringLiteral("the key file's \"%1\" is empty").arg(QLatin1String(name));
    const QString projectId = *textMember(keyFile, "project_id");
    if (!isValidProjectId(projectId))
        return QStringLiteral("the key file's \"project_id\" \"%1\" is not a Google Cloud project id (lowercase letters, "
                              "digits and hyphens, starting with a letter, optionally after a domain and a colon)")
            .arg(projectId.left(80));
    QString problem;
    EVP_PKEY* key = readRsaPrivateKey(*textMember(keyFile, "private_key"), &problem);
    if (!key) return QStringLiteral("the key file's \"private_key\" cannot be used (%1)").arg(problem);
    EVP_PKEY_free(key);
    return std::nullopt;
}

QDateTime ServiceAccountCredentials::now() const
{
    return options.clock ? options.clock() : systemNow();
}

QByteArray ServiceAccountCredentials::sign(const QByteArray& data) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) throw CredentialError(QStringLiteral("Signing failed: out of memory."));
    QByteArray signature;
    size_t length = 0;
    bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1
        && EVP_DigestSign(
               ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
            == 1;
    if (ok) {
        signature.resize(qsizetype(length));
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
            == 1;
        signature.resize(qsizetype(length));
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) throw CredentialError(QStringLiteral("Signing failed (%1).").arg(openSslError()));
    return signature;
}

QByteArray ServiceAccountCredentials::signedAssertion(const QStringList& scopes) const
{
    const qint64 iat = now().toSecsSinceEpoch();
    nlohmann::ordered_json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    nlohmann::ordered_json claims = nlohmann::ordered_json::object();
    claims["iss"] = clientEmail.toStdString();
    claims["scope"] = scopes.join(QLatin1Char(' ')).toStdString();
    claims["aud"] = options.tokenUri.toString(QUrl::FullyEncoded).toStdString();
    claims["exp"] = iat + 3600;
    claims["iat"] = iat;
    const QByteArray input = base64Url(QByteArray::fromStdString(header.dump())) + '.'
        + base64Url(QByteArray::fromStdString(claims.dump()));
    return input + '.' + base64Url(sign(input));
}

void throwIfUnanswered(const rest::Response& response)
{
    const HttpExchange& exchange = response.exchange;
    if (exchange.failure == HttpExchange::Failure::tooDeep) throw ResponseFormatError(exchange.error);
    if (!exchange.answered()) throw NetworkError(exchange.error);
}

AuthClient::AuthClient(
    std::shared_ptr<const ServiceAccountCredentials> credentials, QStringList scopes, QNetworkAccessManager* nam)
    : scopes(std::move(scopes)),
      credentials_(std::move(credentials)),
      http_(rest::standardClient(lcAdmin(), nam))
{ }

bool AuthClient::hasExpired() const
{
    if (!credentials_) return token_.isEmpty();
    return token_.isEmpty() || !expiry_.isValid() || credentials_->now() >= expiry_;
}

QCoro::Task<void> AuthClient::refresh()
{
    if (!credentials_) {
        token_ = QStringLiteral("owner");
        co_return;
    }
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:jwt-bearer"));
    form.addQueryItem(QStringLiteral("assertion"), QString::fromLatin1(credentials_->signedAssertion(scopes)));
    const QDateTime requested = credentials_->now();
    ++tokenRequests_;
    rest::Request request;
    request.method = "POST";
    request.url = credentials_->options.tokenUri;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    request.body = form.toString(QUrl::FullyEncoded).toUtf8();
    const std::shared_ptr<rest::Client> http = http_;
    auto pending = http->send(std::move(request));
    const rest::Response response = co_await pending;
    throwIfUnanswered(response);
    const HttpExchange& reply = response.exchange;
    auto json = nlohmann::ordered_json::parse(reply.body.constBegin(), reply.body.constEnd(), nullptr, false);
    if (reply.status < 200 || reply.status > 299) {
        // The token service answers in the OAuth form: {"error", "error_description"}.
        const rest::ErrorBody error = rest::parseErrorBody(reply.status, json);
        QString detail = error.oauthError;
        if (!error.oauthError.isEmpty() && !error.message.value_or(QString()).isEmpty())
            detail += QStringLiteral(": ") + *error.message;
        if (detail.isEmpty()) detail = QStringLiteral("no error details");
        throw TokenError(
            QStringLiteral("Failed to obtain access credentials (HTTP %1): %2").arg(reply.status).arg(detail));
    }
    if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string()
        || json["access_token"].get_ref<const std::string&>().empty())
        throw TokenError(QStringLiteral("Failed to obtain access credentials: the token reply holds no access token."));
    qint64 lifetime = 3600;
    auto expires = json.find("expires_in");
    if (expires != json.end()) {
        if (expires->is_number()) {
            lifetime = expires->get<qint64>();
        } else if (expires->is_string()) {
            bool ok = false;
            lifetime = QString::fromStdString(expires->get<std::string>()).toLongLong(&ok);
            if (!ok) lifetime = 0;
        } else {
            lifetime = 0;
        }
    }
    if (lifetime < 0) lifetime = 0;
    // Renew a little before the server would refuse the token.
    const qint64 margin = std::min<qint64>(10, lifetime / 2);
    token_ = QString::fromStdString(json["access_token"].get<std::string>());
    expiry_ = requested.addSecs(lifetime - margin);
}

QCoro::Task<QString> AuthClient::accessToken()
{
    if (hasExpired()) {
        auto pending = refresh();
        co_await pending;
    }
    QString token = token_; // co_return moves from what it is given
    co_return token;
}

Credential Credential::cert(QString clientEmail, QString privateKey, QString clientId, CredentialOptions options)
{
    nlohmann::ordered_json subset = nlohmann::ordered_json::object();
    subset["client_id"] = clientId.toStdString();
    subset["client_email"] = clientEmail.toStdString();
    subset["private_key"] = privateKey.toStdString();
    subset["type"] = "service_account";
    return Credential(ServiceAccountCredentials::fromJson(subset, std::move(options)));
}

Credential Credential::emulatorOwner()
{
    return Credential(nullptr);
}

QCoro::Task<std::shared_ptr<AuthClient>> Credential::getAuthClient(QStringList scopes, QNetworkAccessManager* nam) const
{
    auto client = std::make_shared<AuthClient>(d_, std::move(scopes), nam ? nam : sharedNetworkAccessManager());
    auto pending = client->refresh();
    co_await pending;
    co_return client;
}

} // namespace vantrel

namespace vantrel {

CredentialOptions CredentialOptions::fromEnvironment()
{
    CredentialOptions options;
    QString host = qEnvironmentVariable("FIRESTORE_EMULATOR_HOST").trimmed();
    if (host.isEmpty()) host = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST").trimmed();
    if (!host.isEmpty()) options.tokenUri = QUrl(QStringLiteral("http://") + host + QStringLiteral("/token"));
    return options;
}

} // namespace vantrel
