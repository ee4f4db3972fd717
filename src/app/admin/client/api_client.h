#pragma once
// The authorised API clients of the two services, and the addresses and
// headers of their requests.
//
// The coroutine rules of core/async.h hold here too (named tasks and
// arguments before `co_await`, no data member in `co_return`).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "admin/client/admin_error.h"
#include "admin/client/firebase_admin_app.h"
#include "core/json_http.h"
#include "rest/rest_client.h"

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

// The address of `path` (already percent-encoded) under a service's root:
// the operation's parameters, then "alt=json".
QUrl apiUrl(const QUrl& root, const QString& path, const QueryParameters& query);
// Identification headers sent with every request.
HttpHeaders identificationHeaders();

enum class AdminService { auth, firestore };

// The authorised client of one service's v1 interface: every request of the
// admin client goes through request() or requestBytes(), with the service
// account's token, through the app's REST chain (rest/rest_client.h). A reply
// outside 200..399 raises the service's exception (FirebaseAuthAdminException
// or FirebaseFirestoreAdminException); no reply, NetworkError.
class ApiHttpClient {
public:
    ApiHttpClient(FirebaseAdminApp app, AdminService service);

    FirebaseAdminApp app;
    std::shared_ptr<AuthClient> authClient; // empty until the first request

    // The client of the Cloud Platform and Firebase scopes, made (and its
    // first token obtained) on the first request.
    QCoro::Task<std::shared_ptr<AuthClient>> getClient();

    // `path` is already percent-encoded. An empty reply body gives none; a
    // body that is not JSON raises ResponseFormatError. Once `cancel` is
    // cancelled the request is aborted and the task ends with Cancelled.
    QCoro::Task<std::optional<nlohmann::ordered_json>> request(QByteArray method, QString path,
        QueryParameters query = {}, std::optional<nlohmann::ordered_json> body = std::nullopt,
        async::CancelToken cancel = {});
    // The same without decoding: the raw body of a successful reply.
    QCoro::Task<QByteArray> requestBytes(QByteArray method, QString path, QueryParameters query = {},
        std::optional<nlohmann::ordered_json> body = std::nullopt, async::CancelToken cancel = {});

private:
    const AdminService service_;
    const QUrl root_;
    const std::shared_ptr<rest::Client> http_;
};

class AuthHttpClient : public ApiHttpClient {
public:
    explicit AuthHttpClient(FirebaseAdminApp app) : ApiHttpClient(std::move(app), AdminService::auth) { }
};

class FirestoreHttpClient : public ApiHttpClient {
public:
    explicit FirestoreHttpClient(FirebaseAdminApp app) : ApiHttpClient(std::move(app), AdminService::firestore) { }
};

} // namespace vantrel
