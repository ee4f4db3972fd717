#pragma once
// Listing the Firebase Authentication users of a project, one page at a time.
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "admin/auth/user_record.h"
#include "admin/client/api_client.h"
#include "admin/client/firebase_admin_app.h"

namespace vantrel {

struct ListUsersResult {
    QList<UserRecord> users;
    std::optional<QString> pageToken; // none on the last page
};

class AbstractAuthRequestHandler : public std::enable_shared_from_this<AbstractAuthRequestHandler> {
public:
    explicit AbstractAuthRequestHandler(FirebaseAdminApp app);

    // GET v1/projects/P/accounts:batchGet; argument errors (empty page token,
    // maxResults outside 1..1000) are raised before any request.
    QCoro::Task<std::optional<nlohmann::ordered_json>> downloadAccount(
        int maxResults, std::optional<QString> pageToken);

    FirebaseAdminApp app;
    std::shared_ptr<AuthHttpClient> httpClient;
};

class BaseAuth {
public:
    explicit BaseAuth(FirebaseAdminApp app);
    virtual ~BaseAuth() = default;

    // A new handler (and so a new authorised client) every time.
    std::shared_ptr<AbstractAuthRequestHandler> authRequestHandler() const;

    QCoro::Task<ListUsersResult> listUsers(
        int maxResults = 1000, std::optional<QString> pageToken = std::nullopt) const;

    FirebaseAdminApp app;
};

class Auth : public BaseAuth {
public:
    using BaseAuth::BaseAuth;
};

// The page of a batchGet reply (none: an empty reply).
ListUsersResult decodeListUsersReply(const std::optional<nlohmann::ordered_json>& reply);

} // namespace vantrel
