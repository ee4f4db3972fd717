#include "admin/client/api_client.h"

#include <cstring>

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

RestClient::RestClient(std::shared_ptr<AuthClient> client, QUrl rootUrl, QString servicePath)
    : client_(std::move(client))
{
    root_ = rootUrl.toString(QUrl::FullyEncoded);
    if (!root_.endsWith(QLatin1Char('/'))) root_ += QLatin1Char('/');
    root_ += servicePath;
}

QList<QPair<QByteArray, QByteArray>> RestClient::identificationHeaders()
{
    return {{"User-Agent", "Vantrel-Admin/0.1.0 (gzip)"}, {"X-Goog-Api-Client", "gl-cpp/20 vantrel-admin/0.1.0"}};
}

QUrl RestClient::urlFor(const QString& path, const QueryParameters& query) const
{
    QString url = root_ + path;
    QStringList parts;
    for (const auto& [name, value] : query)
        parts.append(encodeUriComponent(name) + QLatin1Char('=') + encodeUriComponent(value));
    parts.append(QStringLiteral("alt=json"));
    url += QLatin1Char('?') + parts.join(QLatin1Char('&'));
    return QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode);
}

QCoro::Task<QByteArray> RestClient::requestBytes(
    QByteArray method, QString path, QueryParameters query, std::optional<nlohmann::ordered_json> body)
{
    auto headers = identificationHeaders();
    QByteArray payload;
    if (body) {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
        payload = QByteArray::fromStdString(body->dump());
    }
    headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    auto client = client_; // keep the authorised client alive across the request
    const QUrl url = urlFor(path, query);
    auto pending = client->send(method, url, headers, payload);
    const HttpReply reply = co_await pending;
    if (reply.status < 200 || reply.status > 399) throw ServerError::fromReply(reply.status, reply.body);
    co_return reply.body;
}

QCoro::Task<std::optional<nlohmann::ordered_json>> RestClient::request(
    QByteArray method, QString path, QueryParameters query, std::optional<nlohmann::ordered_json> body)
{
    auto pending = requestBytes(method, path, query, body);
    const QByteArray bytes = co_await pending;
    if (bytes.isEmpty()) co_return std::nullopt;
    auto json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded()) throw ResponseFormatError(QStringLiteral("the reply is not JSON"));
    co_return std::optional<nlohmann::ordered_json>(std::move(json));
}

void handleException(std::exception_ptr failure, AdminService service)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ServerError& error) {
        if (service == AdminService::auth) throw FirebaseAuthAdminException::fromServerError(error);
        throw FirebaseFirestoreAdminException(error);
    }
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
