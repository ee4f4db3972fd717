#include "admin/auth/auth.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

// The handler is held by value in the coroutine frame, so it lives until the reply is decoded even
// if the BaseAuth is gone by then. An argument error thrown by downloadAccount ends up in this
// task and surfaces when the task is awaited.
QCoro::Task<ListUsersResult> listUsersWith(
    std::shared_ptr<AbstractAuthRequestHandler> handler, int maxResults, std::optional<QString> pageToken)
{
    auto pending = handler->downloadAccount(maxResults, pageToken);
    const auto reply = co_await pending;
    co_return decodeListUsersReply(reply);
}

QCoro::Task<std::optional<Json>> download(
    std::shared_ptr<AbstractAuthRequestHandler> handler, int maxResults, std::optional<QString> pageToken)
{
    const QString path
        = QStringLiteral("v1/projects/") + encodePathSegment(handler->app.projectId) + QStringLiteral("/accounts:batchGet");
    QueryParameters query{{QStringLiteral("maxResults"), QString::number(maxResults)}};
    if (pageToken) query.append({QStringLiteral("nextPageToken"), *pageToken});
    const std::shared_ptr<AuthHttpClient> client = handler->httpClient;
    auto pending = client->request("GET", path, query);
    auto reply = co_await pending;
    co_return reply;
}

} // namespace

AbstractAuthRequestHandler::AbstractAuthRequestHandler(FirebaseAdminApp app)
    : app(app), httpClient(std::make_shared<AuthHttpClient>(app))
{ }

// Not a coroutine itself, so a direct caller gets argument errors at the call, not at the await.
// Both 1 and 1000 are accepted; 0 and 1001 are refused.
QCoro::Task<std::optional<Json>> AbstractAuthRequestHandler::downloadAccount(
    int maxResults, std::optional<QString> pageToken)
{
    if (pageToken && pageToken->isEmpty()) throw FirebaseAuthAdminException(AuthClientErrorCode::invalidPageToken);
    if (maxResults < 1 || maxResults > 1000)
        throw FirebaseAuthAdminException(AuthClientErrorCode::invalidArgument,
            QStringLiteral("Required \"maxResults\" must be a positive integer that does not exceed 1000."));
    // The request keeps its handler alive when the handler is shared; a
    // handler on the stack must outlive the request itself.
    auto self = weak_from_this().lock();
    // This aliases an empty shared_ptr: it points at this object but owns nothing and never
    // deletes it.
    if (!self) self = std::shared_ptr<AbstractAuthRequestHandler>(std::shared_ptr<void>(), this);
    return download(std::move(self), maxResults, std::move(pageToken));
}

BaseAuth::BaseAuth(FirebaseAdminApp app) : app(std::move(app))
{ }

std::shared_ptr<AbstractAuthRequestHandler> BaseAuth::authRequestHandler() const
{
    return std::make_shared<AbstractAuthRequestHandler>(app);
}

QCoro::Task<ListUsersResult> BaseAuth::listUsers(int maxResults, std::optional<QString> pageToken) const
{
    return listUsersWith(authRequestHandler(), maxResults, std::move(pageToken));
}

// A page is read whole or not at all: one account that UserRecord::fromResponse refuses fails the
// call. A missing or null "users" gives an empty list, which may still come with a page token.
ListUsersResult decodeListUsersReply(const std::optional<Json>& reply)
{
    ListUsersResult result;
    if (!reply) return result;
    if (!reply->is_object()) throw ResponseFormatError(QStringLiteral("batchGet: the reply is not an object"));
    if (auto users = reply->find("users"); users != reply->end() && !users->is_null()) {
        if (!users->is_array()) throw ResponseFormatError(QStringLiteral("batchGet: \"users\" is not a list"));
        result.users.reserve(qsizetype(users->size()));
        for (const auto& account : *users) result.users.append(UserRecord::fromResponse(account));
    }
    if (auto token = reply->find("nextPageToken"); token != reply->end() && !token->is_null()) {
        if (!token->is_string()) throw ResponseFormatError(QStringLiteral("batchGet: \"nextPageToken\" is not a text"));
        // An empty token means the same as none: there is no next page.
        if (!token->get_ref<const std::string&>().empty())
            result.pageToken = QString::fromStdString(token->get<std::string>());
    }
    return result;
}

} // namespace vantrel
