#include "admin/client/auth_client_error_code.h"

#include <QHash>
#include <QList>

namespace vantrel {

namespace {

struct CodeInfo {
    AuthClientErrorCode code;
    const char* name;
    const char* message; // nullptr: no standard message
};

const CodeInfo kCodes[] = {
    {AuthClientErrorCode::unknown, "unknown", nullptr},
    {AuthClientErrorCode::billingNotEnabled, "billingNotEnabled", "Feature requires billing to be enabled."},
    {AuthClientErrorCode::claimsTooLarge, "claimsTooLarge", "Developer claims maximum payload size exceeded."},
    {AuthClientErrorCode::configurationExists, "configurationExists",
        "A configuration already exists with the provided identifier."},
    {AuthClientErrorCode::configurationNotFound, "configurationNotFound",
        "There is no configuration corresponding to the provided identifier."},
    {AuthClientErrorCode::idTokenExpired, "idTokenExpired", "The provided Firebase ID token is expired."},
    {AuthClientErrorCode::invalidArgument, "invalidArgument", "Invalid argument provided."},
    {AuthClientErrorCode::invalidConfig, "invalidConfig", "The provided configuration is invalid."},
    {AuthClientErrorCode::emailAlreadyExists, "emailAlreadyExists",
        "The email address is already in use by another account."},
    {AuthClientErrorCode::emailNotFound, "emailNotFound",
        "There is no user record corresponding to the provided email."},
    {AuthClientErrorCode::forbiddenClaim, "forbiddenClaim",
        "The specified developer claim is reserved and cannot be specified."},
    {AuthClientErrorCode::invalidIdToken, "invalidIdToken", "The provided ID token is not a valid Firebase ID token."},
    {AuthClientErrorCode::internalError, "internalError", "An internal error has occurred."},
    {AuthClientErrorCode::invalidClaims, "invalidClaims", "The provided custom claim attributes are invalid."},
    {AuthClientErrorCode::invalidContinueUri, "invalidContinueUri", "The continue URL must be a valid URL string."},
    {AuthClientErrorCode::invalidDisplayName, "invalidDisplayName", "The displayName field must be a valid string."},
    {AuthClientErrorCode::invalidDynamicLinkDomain, "invalidDynamicLinkDomain",
        "The provided dynamic link domain is not configured or authorized for the current project."},
    {AuthClientErrorCode::invalidEmail, "invalidEmail", "The email address is improperly formatted."},
    {AuthClientErrorCode::invalidName, "invalidName", "The resource name provided is invalid."},
    {AuthClientErrorCode::invalidOauthClientId, "invalidOauthClientId", "The provided OAuth client ID is invalid."},
    {AuthClientErrorCode::invalidPageToken, "invalidPageToken", "The page token must be a valid non-empty string."},
    {AuthClientErrorCode::invalidPassword, "invalidPassword",
        "The password must be a string with at least 6 characters."},
    {AuthClientErrorCode::invalidPhoneNumber, "invalidPhoneNumber",
        "The phone number must be a non-empty E.164 standard compliant identifier string."},
    {AuthClientErrorCode::invalidProjectId, "invalidProjectId",
        "Invalid parent project. Either parent project doesn't exist or didn't enable multi-tenancy."},
    {AuthClientErrorCode::invalidProviderId, "invalidProviderId", "The provider ID must be a valid non-empty string."},
    {AuthClientErrorCode::invalidSessionCookieDuration, "invalidSessionCookieDuration",
        "The session cookie duration must be a valid number in milliseconds between 5 minutes and 2 weeks."},
    {AuthClientErrorCode::invalidTenantType, "invalidTenantType", "The tenant type is invalid."},
    {AuthClientErrorCode::invalidTestingPhoneNumber, "invalidTestingPhoneNumber",
        "Invalid testing phone number or invalid test code provided."},
    {AuthClientErrorCode::mismatchingTenantId, "mismatchingTenantId",
        "The user's tenant ID does not match the tenant ID of the request."},
    {AuthClientErrorCode::missingAndroidPackageName, "missingAndroidPackageName",
        "An Android package name must be provided if the Android app is required to be installed."},
    {AuthClientErrorCode::missingConfig, "missingConfig", "The provided configuration is missing required attributes."},
    {AuthClientErrorCode::missingDisplayName, "missingDisplayName",
        "The resource being created or edited is missing a valid display name."},
    {AuthClientErrorCode::missingEmail, "missingEmail", "The email address is required."},
    {AuthClientErrorCode::missingIosBundleId, "missingIosBundleId", "The request is missing an iOS bundle ID."},
    {AuthClientErrorCode::missingIssuer, "missingIssuer", "The configuration must provide a valid issuer URL."},
    {AuthClientErrorCode::missingOauthClientId, "missingOauthClientId", "The OAuth client ID is required."},
    {AuthClientErrorCode::missingProviderId, "missingProviderId",
        "A valid provider ID must be provided in the request."},
    {AuthClientErrorCode::missingSamlRelyingPartyConfig, "missingSamlRelyingPartyConfig",
        "The SAML configuration provided is missing a relying party configuration."},
    {AuthClientErrorCode::missingUid, "missingUid", "A uid identifier is required for the current operation."},
    {AuthClientErrorCode::operationNotAllowed, "operationNotAllowed",
        "The given sign-in provider is disabled for this Firebase project. Enable it in the Firebase console, "
        "under the sign-in method tab of the Auth section."},
    {AuthClientErrorCode::phoneNumberAlreadyExists, "phoneNumberAlreadyExists",
        "The user with the provided phone number already exists."},
    {AuthClientErrorCode::projectNotFound, "projectNotFound",
        "No Firebase project was found for the provided credential."},
    {AuthClientErrorCode::insufficientPermission, "insufficientPermission",
        "Credential implementation provided to initializeApp() via the \"credential\" property  has insufficient "
        "permission to access the requested resource. See the setup documentation on authenticating the admin "
        "client with a service account that has the appropriate permissions."},
    {AuthClientErrorCode::quotaExceeded, "quotaExceeded",
        "The project quota for the specified operation has been exceeded."},
    {AuthClientErrorCode::secondFactorLimitExceeded, "secondFactorLimitExceeded",
        "The maximum number of allowed second factors on a user has been exceeded."},
    {AuthClientErrorCode::secondFactorUidAlreadyExists, "secondFactorUidAlreadyExists",
        "The specified second factor \"uid\" already exists."},
    {AuthClientErrorCode::tenantNotFound, "tenantNotFound",
        "There is no tenant corresponding to the provided identifier."},
    {AuthClientErrorCode::uidAlreadyExists, "uidAlreadyExists", "The user with the provided uid already exists."},
    {AuthClientErrorCode::unauthorizedDomain, "unauthorizedDomain",
        "The domain of the continue URL is not whitelisted. Whitelist the domain in the Firebase console."},
    {AuthClientErrorCode::unsupportedFirstFactor, "unsupportedFirstFactor",
        "A multi-factor user requires a supported first factor."},
    {AuthClientErrorCode::unsupportedSecondFactor, "unsupportedSecondFactor",
        "The request specified an unsupported type of second factor."},
    {AuthClientErrorCode::unsupportedTenantOperation, "unsupportedTenantOperation",
        "This operation is not supported in a multi-tenant context."},
    {AuthClientErrorCode::unverifiedEmail, "unverifiedEmail",
        "A verified email is required for the specified operation."},
    {AuthClientErrorCode::userNotFound, "userNotFound",
        "There is no user record corresponding to the provided identifier."},
    {AuthClientErrorCode::userDisabled, "userDisabled", "The user record is disabled."},
};

const CodeInfo& infoOf(AuthClientErrorCode code)
{
    return kCodes[static_cast<int>(code)];
}

// Server codes whose member is not simply the code in lower camel case.
const QHash<QString, AuthClientErrorCode>& exceptions()
{
    static const QHash<QString, AuthClientErrorCode> map = {
        {QStringLiteral("INVALID_CONFIG_ID"), AuthClientErrorCode::invalidProviderId},
        {QStringLiteral("DUPLICATE_EMAIL"), AuthClientErrorCode::emailAlreadyExists},
        {QStringLiteral("EMAIL_EXISTS"), AuthClientErrorCode::emailAlreadyExists},
        {QStringLiteral("DUPLICATE_LOCAL_ID"), AuthClientErrorCode::uidAlreadyExists},
        {QStringLiteral("DUPLICATE_MFA_ENROLLMENT_ID"), AuthClientErrorCode::secondFactorUidAlreadyExists},
        {QStringLiteral("INVALID_DURATION"), AuthClientErrorCode::invalidSessionCookieDuration},
        {QStringLiteral("INVALID_PAGE_SELECTION"), AuthClientErrorCode::invalidPageToken},
        {QStringLiteral("INVALID_SERVICE_ACCOUNT"), AuthClientErrorCode::unknown},
        {QStringLiteral("MISSING_CONFIG_ID"), AuthClientErrorCode::missingProviderId},
        {QStringLiteral("MISSING_LOCAL_ID"), AuthClientErrorCode::missingUid},
        {QStringLiteral("MISSING_USER_ACCOUNT"), AuthClientErrorCode::missingUid},
        {QStringLiteral("PERMISSION_DENIED"), AuthClientErrorCode::insufficientPermission},
        {QStringLiteral("PHONE_NUMBER_EXISTS"), AuthClientErrorCode::phoneNumberAlreadyExists},
        {QStringLiteral("TENANT_ID_MISMATCH"), AuthClientErrorCode::mismatchingTenantId},
        {QStringLiteral("TOKEN_EXPIRED"), AuthClientErrorCode::idTokenExpired},
        {QStringLiteral("WEAK_PASSWORD"), AuthClientErrorCode::invalidPassword},
    };
    return map;
}

// Server codes that map by name: BILLING_NOT_ENABLED -> billingNotEnabled.
const char* const kPlainServerCodes[] = {
    "BILLING_NOT_ENABLED",
    "CLAIMS_TOO_LARGE",
    "CONFIGURATION_EXISTS",
    "CONFIGURATION_NOT_FOUND",
    "INSUFFICIENT_PERMISSION",
    "INVALID_CONFIG",
    "INVALID_CONTINUE_URI",
    "INVALID_DYNAMIC_LINK_DOMAIN",
    "EMAIL_NOT_FOUND",
    "FORBIDDEN_CLAIM",
    "INVALID_CLAIMS",
    "INVALID_EMAIL",
    "INVALID_DISPLAY_NAME",
    "INVALID_ID_TOKEN",
    "INVALID_NAME",
    "INVALID_OAUTH_CLIENT_ID",
    "INVALID_PHONE_NUMBER",
    "INVALID_PROJECT_ID",
    "INVALID_PROVIDER_ID",
    "INVALID_TESTING_PHONE_NUMBER",
    "INVALID_TENANT_TYPE",
    "MISSING_ANDROID_PACKAGE_NAME",
    "MISSING_CONFIG",
    "MISSING_DISPLAY_NAME",
    "MISSING_EMAIL",
    "MISSING_IOS_BUNDLE_ID",
    "MISSING_ISSUER",
    "MISSING_OAUTH_CLIENT_ID",
    "MISSING_PROVIDER_ID",
    "MISSING_SAML_RELYING_PARTY_CONFIG",
    "OPERATION_NOT_ALLOWED",
    "PROJECT_NOT_FOUND",
    "QUOTA_EXCEEDED",
    "SECOND_FACTOR_LIMIT_EXCEEDED",
    "TENANT_NOT_FOUND",
    "UNAUTHORIZED_DOMAIN",
    "UNSUPPORTED_FIRST_FACTOR",
    "UNSUPPORTED_SECOND_FACTOR",
    "UNSUPPORTED_TENANT_OPERATION",
    "UNVERIFIED_EMAIL",
    "USER_NOT_FOUND",
    "USER_DISABLED",
};

QString lowerCamel(const QString& serverCode)
{
    const QStringList words = serverCode.toLower().split(QLatin1Char('_'));
    QString out = words.value(0);
    for (int i = 1; i < words.size(); ++i) {
        if (words[i].isEmpty()) continue;
        out += words[i].left(1).toUpper() + words[i].mid(1);
    }
    return out;
}

const QHash<QString, AuthClientErrorCode>& serverMap()
{
    static const QHash<QString, AuthClientErrorCode> map = [] {
        QHash<QString, AuthClientErrorCode> byName;
        for (const CodeInfo& info : kCodes) byName.insert(QString::fromLatin1(info.name), info.code);
        QHash<QString, AuthClientErrorCode> out = exceptions();
        for (const char* code : kPlainServerCodes) {
            const QString server = QString::fromLatin1(code);
            const auto it = byName.constFind(lowerCamel(server));
            Q_ASSERT(it != byName.constEnd());
            if (it != byName.constEnd()) out.insert(server, it.value());
        }
        return out;
    }();
    return map;
}

} // namespace

const QList<AuthClientErrorCode>& allAuthClientErrorCodes()
{
    static const QList<AuthClientErrorCode> all = [] {
        QList<AuthClientErrorCode> out;
        for (const CodeInfo& info : kCodes) out.append(info.code);
        return out;
    }();
    return all;
}

QString authClientErrorCodeName(AuthClientErrorCode code)
{
    return QString::fromLatin1(infoOf(code).name);
}

std::optional<QString> authClientErrorCodeMessage(AuthClientErrorCode code)
{
    const char* message = infoOf(code).message;
    if (!message) return std::nullopt;
    return QString::fromUtf8(message);
}

std::optional<AuthClientErrorCode> authServerToClientCode(const QString& message)
{
    const auto& map = serverMap();
    const auto it = map.constFind(message);
    if (it == map.constEnd()) return std::nullopt;
    return it.value();
}

} // namespace vantrel
