#pragma once
// The authorised API clients of the two services, the REST client they hand
// to operations, and the guards that turn server errors into the library's
// exceptions.
//
// The coroutine rules of core/async.h hold here too (named tasks and
// arguments before `co_await`, no data member in `co_return`).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "admin/client/admin_error.h"
#include "admin/client/firebase_admin_app.h"

namespace vantrel {

// The one writer of a URL path segment: everything but letters, digits and
// -_.~!*'():;,@&=$ is percent-encoded ("/", "?", "#", "%", blanks and
// non-ASCII included), so a segment never changes the path or the query.
// "." and ".." cannot be written at all (URL handling resolves them, encoded
// or not): ArgumentError.
QString encodePathSegment(const QString& segment);
// A resource name ("projects/p/databases/(default)/documents/c/d") written
// into a URL path: each "/"-separated segment through encodePathSegment.
QString encodeFullUri(const QString& text);
// Percent-encoding of one query component; a blank is written as %20.
QString encodeUriComponent(const QString& text);

using QueryParameters = QList<QPair<QString, QString>>;

// A client of one service's v1 interface: root address plus resource path,
// the operation's parameters then "alt=json", identification headers, JSON
// in and out. Replies with a status outside 200..399 raise ServerError.
class RestClient {
public:
    RestClient(std::shared_ptr<AuthClient> client, QUrl rootUrl, QString servicePath = QString());

    // `path` is already percent-encoded. An empty reply body gives none;
    // a body that is not JSON raises ResponseFormatError.
    QCoro::Task<std::optional<nlohmann::ordered_json>> request(QByteArray method, QString path,
        QueryParameters query = {}, std::optional<nlohmann::ordered_json> body = std::nullopt);
    // The same without decoding: the raw body of a successful reply.
    QCoro::Task<QByteArray> requestBytes(QByteArray method, QString path, QueryParameters query = {},
        std::optional<nlohmann::ordered_json> body = std::nullopt);

    QUrl urlFor(const QString& path, const QueryParameters& query) const;

    // Identification headers sent with every request.
    static QList<QPair<QByteArray, QByteArray>> identificationHeaders();

private:
    std::shared_ptr<AuthClient> client_;
    QString root_;
};

enum class AdminService { auth, firestore };

// Rethrows `failure` converted: a ServerError becomes the service's exception;
// everything else passes unchanged.
[[noreturn]] void handleException(std::exception_ptr failure, AdminService service);

template <typename T> QCoro::Task<T> authGuard(std::function<QCoro::Task<T>()> operation)
{
    std::exception_ptr failure;
    try {
        auto pending = operation();
        T result = co_await pending;
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    handleException(failure, AdminService::auth);
}

template <typename T> QCoro::Task<T> firestoreGuard(std::function<QCoro::Task<T>()> operation)
{
    std::exception_ptr failure;
    try {
        auto pending = operation();
        T result = co_await pending;
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    handleException(failure, AdminService::firestore);
}

// Shared by both API clients: the app and the authorised client, made on the
// first request for the Cloud Platform and Firebase scopes.
class ApiHttpClient {
public:
    explicit ApiHttpClient(FirebaseAdminApp app) : app(std::move(app)) { }
    virtual ~ApiHttpClient() = default;

    FirebaseAdminApp app;
    std::shared_ptr<AuthClient> authClient; // empty until the first request

    QCoro::Task<std::shared_ptr<AuthClient>> getClient();

protected:
    // `operation` run with an authorised client for `host`, as a job for a guard.
    template <typename T>
    std::function<QCoro::Task<T>()> withClient(QUrl host, std::function<QCoro::Task<T>(RestClient)> operation)
    {
        return [this, host, operation]() -> QCoro::Task<T> {
            auto pendingClient = getClient();
            auto client = co_await pendingClient;
            RestClient api(client, host);
            auto pending = operation(api);
            T result = co_await pending;
            co_return result;
        };
    }
};

class AuthHttpClient : public ApiHttpClient {
public:
    using ApiHttpClient::ApiHttpClient;

    // Runs `operation` with the Identity Toolkit client under authGuard.
    template <typename T> QCoro::Task<T> v1(std::function<QCoro::Task<T>(RestClient)> operation)
    {
        return authGuard<T>(withClient<T>(app.authApiHost, std::move(operation)));
    }
};

class FirestoreHttpClient : public ApiHttpClient {
public:
    using ApiHttpClient::ApiHttpClient;

    // Runs `operation` with the Firestore client under firestoreGuard.
    template <typename T> QCoro::Task<T> v1(std::function<QCoro::Task<T>(RestClient)> operation)
    {
        return firestoreGuard<T>(withClient<T>(app.firestoreApiHost, std::move(operation)));
    }

    // POSTs `body` to `path` through v1 and gives the reply's bytes as
    // `decode` reads them.
    template <typename T>
    QCoro::Task<T> postDecoded(QString path, nlohmann::ordered_json body, std::function<T(const QByteArray&)> decode)
    {
        std::function<QCoro::Task<T>(RestClient)> operation = [path, body, decode](RestClient api) -> QCoro::Task<T> {
            const QByteArray method("POST");
            const QueryParameters none;
            auto pending = api.requestBytes(method, path, none, body);
            const QByteArray bytes = co_await pending;
            co_return decode(bytes);
        };
        return v1<T>(std::move(operation));
    }
};

} // namespace vantrel
