#include "admin/client/api_client.h"

#include <cstring>

#include "admin/client/admin_log.h"

namespace vantrel {

namespace {

QString encodeExcept(const QString& text, const char* keep)
{
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.' || c == '~' || c == '!' || c == '*' || c == '\'' || c == '(' || c == ')';
        if (unreserved || (c < 0x80 && c != 0 && std::strchr(keep, c))) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    return out;
}

} // namespace

QString encodePathSegment(const QString& segment)
{
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        throw ArgumentError::withText(QStringLiteral("path"),
            QStringLiteral("a segment of a resource path cannot be \".\" or \"..\""), segment);
    return encodeExcept(segment, ":;,@&=$");
}

QString encodeFullUri(const QString& text)
{
    QStringList segments = text.split(QLatin1Char('/'));
    for (QString& segment : segments) segment = encodePathSegment(segment);
    return segments.join(QLatin1Char('/'));
}

QString encodeUriComponent(const QString& text)
{
    return encodeExcept(text, "");
}

QUrl apiUrl(const QUrl& root, const QString& path, const QueryParameters& query)
{
    QString url = root.toString(QUrl::FullyEncoded);
    if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
    url += path;
    QStringList parts;
    for (const auto& [name, value] : query)
        parts.append(encodeUriComponent(name) + QLatin1Char('=') + encodeUriComponent(value));
    parts.append(QStringLiteral("alt=json"));
    url += QLatin1Char('?') + parts.join(QLatin1Char('&'));
    return QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode);
}

HttpHeaders identificationHeaders()
{
    return {{"User-Agent", "Vantrel-Admin/0.1.0 (gzip)"}, {"X-Goog-Api-Client", "gl-cpp/20 vantrel-admin/0.1.0"}};
}

namespace {

// The service's exception for an answer outside 200..399.
[[noreturn]] void throwServiceError(AdminService service, const rest::Response& response)
{
    const ServerError error = ServerError::fromErrorBody(*response.error);
    if (service == AdminService::auth) throw FirebaseAuthAdminException::fromServerError(error);
    throw FirebaseFirestoreAdminException(error);
}

} // namespace

ApiHttpClient::ApiHttpClient(FirebaseAdminApp app, AdminService service)
    : app(std::move(app)),
      service_(service),
      root_(service == AdminService::auth ? this->app.authApiHost : this->app.firestoreApiHost),
      http_(rest::standardClient(lcAdmin(), this->app.networkAccessManager()))
{ }

QCoro::Task<QByteArray> ApiHttpClient::requestBytes(QByteArray method, QString path, QueryParameters query,
    std::optional<nlohmann::ordered_json> body, async::CancelToken cancel)
{
    rest::Request request;
    request.cancel = std::move(cancel);
    request.method = std::move(method);
    request.url = apiUrl(root_, path, query);
    request.headers = identificationHeaders();
    if (body) {
        request.headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
        request.body = QByteArray::fromStdString(body->dump());
    }
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    const AdminService service = service_;
    const std::shared_ptr<rest::Client> http = http_;
    auto pendingClient = getClient();
    request.credentials = co_await pendingClient;
    auto sending = http->send(std::move(request));
    const rest::Response response = co_await sending;
    throwIfUnanswered(response);
    if (response.error) throwServiceError(service, response);
    co_return response.body();
}

QCoro::Task<std::optional<nlohmann::ordered_json>> ApiHttpClient::request(QByteArray method, QString path,
    QueryParameters query, std::optional<nlohmann::ordered_json> body, async::CancelToken cancel)
{
    auto pending = requestBytes(method, path, query, body, std::move(cancel));
    const QByteArray bytes = co_await pending;
    if (bytes.isEmpty()) co_return std::nullopt;
    auto json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded()) throw ResponseFormatError(QStringLiteral("the reply is not JSON"));
    co_return std::optional<nlohmann::ordered_json>(std::move(json));
}

QCoro::Task<std::shared_ptr<AuthClient>> ApiHttpClient::getClient()
{
    // co_return moves from what it is given: hand out a copy of the member.
    if (authClient) {
        std::shared_ptr<AuthClient> existing = authClient;
        co_return existing;
    }
    const FirebaseAdminApp current = app;
    QStringList scopes;
    scopes << kCloudPlatformScope << kFirebaseScope;
    QNetworkAccessManager* nam = current.networkAccessManager();
    auto pending = current.credential.getAuthClient(scopes, nam);
    auto client = co_await pending;
    authClient = client;
    co_return client;
}

} // namespace vantrel
