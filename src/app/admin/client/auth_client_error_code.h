#pragma once
// The error vocabulary of the Auth side of the admin client.
#include <QString>
#include <optional>

namespace vantrel {

enum class AuthClientErrorCode {
    unknown,
    billingNotEnabled,
    claimsTooLarge,
    configurationExists,
    configurationNotFound,
    idTokenExpired,
    invalidArgument,
    invalidConfig,
    emailAlreadyExists,
    emailNotFound,
    forbiddenClaim,
    invalidIdToken,
    internalError,
    invalidClaims,
    invalidContinueUri,
    invalidDisplayName,
    invalidDynamicLinkDomain,
    invalidEmail,
    invalidName,
    invalidOauthClientId,
    invalidPageToken,
    invalidPassword,
    invalidPhoneNumber,
    invalidProjectId,
    invalidProviderId,
    invalidSessionCookieDuration,
    invalidTenantType,
    invalidTestingPhoneNumber,
    mismatchingTenantId,
    missingAndroidPackageName,
    missingConfig,
    missingDisplayName,
    missingEmail,
    missingIosBundleId,
    missingIssuer,
    missingOauthClientId,
    missingProviderId,
    missingSamlRelyingPartyConfig,
    missingUid,
    operationNotAllowed,
    phoneNumberAlreadyExists,
    projectNotFound,
    insufficientPermission,
    quotaExceeded,
    secondFactorLimitExceeded,
    secondFactorUidAlreadyExists,
    tenantNotFound,
    uidAlreadyExists,
    unauthorizedDomain,
    unsupportedFirstFactor,
    unsupportedSecondFactor,
    unsupportedTenantOperation,
    unverifiedEmail,
    userNotFound,
    userDisabled,
};

// Every member, in declaration order.
const QList<AuthClientErrorCode>& allAuthClientErrorCodes();

// The member's own name ("userNotFound"), the raw code of its exceptions.
QString authClientErrorCodeName(AuthClientErrorCode code);

// The standard message; none for `unknown`.
std::optional<QString> authClientErrorCodeMessage(AuthClientErrorCode code);

// The member a server error code of the Identity Toolkit maps to, compared
// exactly and as a whole; none for anything else.
std::optional<AuthClientErrorCode> authServerToClientCode(const QString& message);

} // namespace vantrel
