// Error codes, their messages, and the text forms of the library's exceptions.
#include <gtest/gtest.h>

#include <QSet>

#include "admin/client/admin_error.h"
#include "admin/client/auth_client_error_code.h"

using namespace vantrel;

TEST(AuthClientErrorCodeTest, NamesAndStandardMessages)
{
    const auto& all = allAuthClientErrorCodes();
    EXPECT_EQ(all.size(), 55);
    QSet<QString> names;
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_EQ(int(all[i]), i); // the table follows the enumeration
        names.insert(authClientErrorCodeName(all[i]));
        EXPECT_EQ(authClientErrorCodeMessage(all[i]).has_value(), all[i] != AuthClientErrorCode::unknown);
    }
    EXPECT_EQ(names.size(), all.size());
    EXPECT_EQ(authClientErrorCodeName(AuthClientErrorCode::userNotFound), "userNotFound");
    EXPECT_EQ(authClientErrorCodeName(AuthClientErrorCode::missingIosBundleId), "missingIosBundleId");
    EXPECT_EQ(*authClientErrorCodeMessage(AuthClientErrorCode::invalidPageToken),
        "The page token must be a valid non-empty string.");
    EXPECT_EQ(*authClientErrorCodeMessage(AuthClientErrorCode::projectNotFound),
        "No Firebase project was found for the provided credential.");
    EXPECT_TRUE(authClientErrorCodeMessage(AuthClientErrorCode::insufficientPermission)
                    ->startsWith("Credential implementation provided to initializeApp() via the \"credential\" "
                                 "property  has insufficient permission to access the requested resource."));
}

TEST(AuthClientErrorCodeTest, ServerCodeMapping)
{
    const struct {
        const char* server;
        std::optional<AuthClientErrorCode> member;
    } cases[] = {
        {"BILLING_NOT_ENABLED", AuthClientErrorCode::billingNotEnabled},
        {"INVALID_OAUTH_CLIENT_ID", AuthClientErrorCode::invalidOauthClientId},
        {"MISSING_IOS_BUNDLE_ID", AuthClientErrorCode::missingIosBundleId},
        {"MISSING_SAML_RELYING_PARTY_CONFIG", AuthClientErrorCode::missingSamlRelyingPartyConfig},
        {"INSUFFICIENT_PERMISSION", AuthClientErrorCode::insufficientPermission},
        {"USER_NOT_FOUND", AuthClientErrorCode::userNotFound},
        {"INVALID_PAGE_SELECTION", AuthClientErrorCode::invalidPageToken},
        {"DUPLICATE_EMAIL", AuthClientErrorCode::emailAlreadyExists},
        {"EMAIL_EXISTS", AuthClientErrorCode::emailAlreadyExists},
        {"MISSING_LOCAL_ID", AuthClientErrorCode::missingUid},
        {"MISSING_USER_ACCOUNT", AuthClientErrorCode::missingUid},
        {"INVALID_CONFIG_ID", AuthClientErrorCode::invalidProviderId},
        {"DUPLICATE_LOCAL_ID", AuthClientErrorCode::uidAlreadyExists},
        {"DUPLICATE_MFA_ENROLLMENT_ID", AuthClientErrorCode::secondFactorUidAlreadyExists},
        {"INVALID_DURATION", AuthClientErrorCode::invalidSessionCookieDuration},
        {"MISSING_CONFIG_ID", AuthClientErrorCode::missingProviderId},
        {"PERMISSION_DENIED", AuthClientErrorCode::insufficientPermission},
        {"PHONE_NUMBER_EXISTS", AuthClientErrorCode::phoneNumberAlreadyExists},
        {"TENANT_ID_MISMATCH", AuthClientErrorCode::mismatchingTenantId},
        {"TOKEN_EXPIRED", AuthClientErrorCode::idTokenExpired},
        {"WEAK_PASSWORD", AuthClientErrorCode::invalidPassword},
        {"INVALID_SERVICE_ACCOUNT", AuthClientErrorCode::unknown},
        {"user_not_found", std::nullopt},
        {"USER_NOT_FOUND : extra", std::nullopt},
        {"WEAK_PASSWORD : Password should be at least 6 characters", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(authServerToClientCode(c.server), c.member) << c.server;

    // All 58 server codes are known.
    const char* codes[] = {"BILLING_NOT_ENABLED", "CLAIMS_TOO_LARGE", "CONFIGURATION_EXISTS", "CONFIGURATION_NOT_FOUND",
        "INSUFFICIENT_PERMISSION", "INVALID_CONFIG", "INVALID_CONFIG_ID", "INVALID_CONTINUE_URI",
        "INVALID_DYNAMIC_LINK_DOMAIN", "DUPLICATE_EMAIL", "DUPLICATE_LOCAL_ID", "DUPLICATE_MFA_ENROLLMENT_ID",
        "EMAIL_EXISTS", "EMAIL_NOT_FOUND", "FORBIDDEN_CLAIM", "INVALID_CLAIMS", "INVALID_DURATION", "INVALID_EMAIL",
        "INVALID_DISPLAY_NAME", "INVALID_ID_TOKEN", "INVALID_NAME", "INVALID_OAUTH_CLIENT_ID", "INVALID_PAGE_SELECTION",
        "INVALID_PHONE_NUMBER", "INVALID_PROJECT_ID", "INVALID_PROVIDER_ID", "INVALID_SERVICE_ACCOUNT",
        "INVALID_TESTING_PHONE_NUMBER", "INVALID_TENANT_TYPE", "MISSING_ANDROID_PACKAGE_NAME", "MISSING_CONFIG",
        "MISSING_CONFIG_ID", "MISSING_DISPLAY_NAME", "MISSING_EMAIL", "MISSING_IOS_BUNDLE_ID", "MISSING_ISSUER",
        "MISSING_LOCAL_ID", "MISSING_OAUTH_CLIENT_ID", "MISSING_PROVIDER_ID", "MISSING_SAML_RELYING_PARTY_CONFIG",
        "MISSING_USER_ACCOUNT", "OPERATION_NOT_ALLOWED", "PERMISSION_DENIED", "PHONE_NUMBER_EXISTS",
        "PROJECT_NOT_FOUND", "QUOTA_EXCEEDED", "SECOND_FACTOR_LIMIT_EXCEEDED", "TENANT_NOT_FOUND", "TENANT_ID_MISMATCH",
        "TOKEN_EXPIRED", "UNAUTHORIZED_DOMAIN", "UNSUPPORTED_FIRST_FACTOR", "UNSUPPORTED_SECOND_FACTOR",
        "UNSUPPORTED_TENANT_OPERATION", "UNVERIFIED_EMAIL", "USER_NOT_FOUND", "USER_DISABLED", "WEAK_PASSWORD"};
    EXPECT_EQ(std::size(codes), 58u);
    for (const char* code : codes) EXPECT_TRUE(authServerToClientCode(code).has_value()) << code;
}

TEST(PlatformErrorCodeTest, MessagesAndFallback)
{
    EXPECT_EQ(platformErrorCodeMessage("NOT_FOUND"),
        "Specified resource not found, or the request is rejected due to undisclosed reasons such as whitelisting.");
    EXPECT_EQ(platformErrorCodeMessage("ABORTED"), "Concurrency conflict, such as read-modify-write conflict.");
    EXPECT_TRUE(platformErrorCodeMessage("DEADLINE_EXCEEDED").contains(QString::fromUtf8("API\u2019s")));
    const QString unknown = platformErrorCodeMessage("unknown");
    EXPECT_TRUE(unknown.startsWith("Unknown server error. Typically a server bug."));
    EXPECT_EQ(platformErrorCodeMessage("not_found"), unknown); // exact, case-sensitive
    EXPECT_EQ(platformErrorCodeMessage("userNotFound"), unknown);
}

TEST(FirebaseAuthAdminExceptionTest, CodeMessageAndTextForm)
{
    const FirebaseAuthAdminException page(AuthClientErrorCode::invalidPageToken);
    EXPECT_EQ(page.code(), "auth/invalidpagetoken");
    EXPECT_EQ(page.message(), "The page token must be a valid non-empty string.");
    EXPECT_EQ(page.toString(),
        "FirebaseAuthAdminException: auth/invalidpagetoken: The page token must be a valid non-empty string.");

    const FirebaseAuthAdminException given(AuthClientErrorCode::userNotFound, QStringLiteral("custom"));
    EXPECT_EQ(given.message(), "custom");
    EXPECT_EQ(given.toString(), "FirebaseAuthAdminException: auth/usernotfound: custom");

    const auto fromServer = [](const char* message) {
        nlohmann::ordered_json body = {{"error", {{"code", 400}, {"message", message}}}};
        return FirebaseAuthAdminException::fromServerError(
            ServerError::fromReply(400, QByteArray::fromStdString(body.dump())));
    };
    const auto notFound = fromServer("USER_NOT_FOUND");
    EXPECT_EQ(notFound.code(), "auth/usernotfound");
    EXPECT_EQ(notFound.message(), "There is no user record corresponding to the provided identifier.");
    const auto other = fromServer("SOMETHING_ELSE");
    EXPECT_EQ(other.code(), "auth/unknown");
    EXPECT_FALSE(other.storedMessage.has_value());
    EXPECT_EQ(other.message(), platformErrorCodeMessage("unknown"));
    EXPECT_EQ(fromServer("INVALID_PAGE_SELECTION").code(), "auth/invalidpagetoken");
}

TEST(ServerErrorTest, ReadsErrorBodies)
{
    const struct {
        int status;
        QByteArray body;
        int expectedStatus;
        std::optional<QString> message;
        QString bodyText;
    } cases[] = {
        {404, "", 404, "No error details. HTTP status was: 404.", "null"},
        {502, "<html>Bad gateway</html>", 502, "No error details. HTTP status was: 502.", "null"},
        {404, R"({"error":{"code":404,"message":"Document \"x\" not found.","status":"NOT_FOUND"}})", 404,
            "Document \"x\" not found.", "{error: {code: 404, message: Document \"x\" not found., status: NOT_FOUND}}"},
        {400, R"([{"error":{"code":"400","message":"bad","status":"INVALID_ARGUMENT"}}])", 400, "bad",
            "[{error: {code: 400, message: bad, status: INVALID_ARGUMENT}}]"},
        {500, R"({"error":{"code":500}})", 500, std::nullopt, "{error: {code: 500}}"},
        {400, R"({"error":"invalid_grant"})", 400, "No error details. HTTP status was: 400.", "{error: invalid_grant}"},
        {403, R"([1,2])", 403, "No error details. HTTP status was: 403.", "[1, 2]"},
        {409, R"({"error":{"code":409,"message":7}})", 409, std::nullopt, "{error: {code: 409, message: 7}}"},
    };
    for (const auto& c : cases) {
        const ServerError e = ServerError::fromReply(c.status, c.body);
        EXPECT_EQ(e.status, c.expectedStatus) << c.body.constData();
        EXPECT_EQ(e.message, c.message) << c.body.constData();
        EXPECT_EQ(jsonTextForm(e.body), c.bodyText) << c.body.constData();
    }
}

TEST(FirebaseFirestoreAdminExceptionTest, TextForm)
{
    const FirebaseFirestoreAdminException notFound(
        ServerError::fromReply(404, R"({"error":{"code":404,"message":"Document not found.","status":"NOT_FOUND"}})"));
    EXPECT_EQ(notFound.code(), "firestore/unknown");
    EXPECT_EQ(notFound.message(), "Document not found.");
    EXPECT_EQ(notFound.toString(),
        "FirebaseFirestoreAdminException: firestore/unknown: Document not found. "
        "{error: {code: 404, message: Document not found., status: NOT_FOUND}} ");

    const FirebaseFirestoreAdminException empty(ServerError::fromReply(404, ""));
    EXPECT_EQ(empty.code(), "firestore/unknown");
    EXPECT_EQ(empty.toString(),
        "FirebaseFirestoreAdminException: firestore/unknown: No error details. HTTP status was: 404. null ");

    const FirebaseFirestoreAdminException noMessage(ServerError::fromReply(500, R"({"error":{"code":500}})"));
    EXPECT_EQ(noMessage.message(), platformErrorCodeMessage("unknown"));
    EXPECT_EQ(noMessage.serverError.status, 500);
}

TEST(FirebaseAdminExceptionTest, CodeRule)
{
    const FirebaseAdminException e("firestore", "NOT_FOUND", std::nullopt, "x");
    EXPECT_EQ(e.code(), "firestore/not-found");
    EXPECT_EQ(e.message(), platformErrorCodeMessage("NOT_FOUND"));
}

TEST(JsonTextFormTest, GenericForm)
{
    const auto json = nlohmann::ordered_json::parse(R"({"b":[1,2.5,"x",null,true],"a":{}})");
    EXPECT_EQ(jsonTextForm(json), "{b: [1, 2.5, x, null, true], a: {}}");
    EXPECT_EQ(jsonTextForm(std::optional<nlohmann::ordered_json>()), "null");
}
