#pragma once
// Firebase Authentication accounts as the Identity Toolkit returns them.
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantrel {

// yyyy-MM-dd HH:mm:ss.mmm[uuu] with a final "Z" for a UTC date-time.
QString userDateTimeText(const QDateTime& dateTime);

class UserInfo {
public:
    // Fails with internalError without "rawId" or "providerId".
    static UserInfo fromResponse(const nlohmann::ordered_json& provider);
    nlohmann::ordered_json toJson() const;

    QString uid;
    std::optional<QString> displayName;
    std::optional<QString> email;
    std::optional<QString> photoURL;
    QString providerId;
    std::optional<QString> phoneNumber;
};

class UserMetadata {
public:
    static UserMetadata fromResponse(const nlohmann::ordered_json& account);
    nlohmann::ordered_json toJson() const;

    std::optional<QDateTime> creationTime;
    std::optional<QDateTime> lastSignInTime;
    std::optional<QDateTime> lastRefreshTime;
};

// A part of an account that could not be read (a second factor of a kind
// this client does not know, a member of the wrong type): kept exactly as
// received, with the reason, so that it is shown rather than dropped.
struct UnreadablePart {
    nlohmann::ordered_json received;
    QString reason;

    // {"unreadable": reason, "received": the part as received}
    nlohmann::ordered_json toJson() const;
};

enum class MultiFactorId { phone };

class MultiFactorInfo {
public:
    virtual ~MultiFactorInfo() = default;
    virtual nlohmann::ordered_json toJson() const;

    QString uid;
    std::optional<QString> displayName;
    std::optional<QDateTime> enrollmentTime; // "enrolledAt" (RFC 3339), in local time
    MultiFactorId factorId = MultiFactorId::phone;
};

class PhoneMultiFactorInfo : public MultiFactorInfo {
public:
    // Fails with internalError without "phoneInfo" or "mfaEnrollmentId", with
    // ResponseFormatError on a member of the wrong type or an "enrolledAt"
    // that is not an RFC 3339 time.
    static PhoneMultiFactorInfo fromResponse(const nlohmann::ordered_json& enrollment);
    nlohmann::ordered_json toJson() const override;

    QString phoneNumber;
};

class MultiFactorSettings {
public:
    // Every "mfaInfo" entry becomes an enrolled factor or an unreadable
    // part; none when the account has no "mfaInfo".
    static std::optional<MultiFactorSettings> fromResponse(const nlohmann::ordered_json& account);
    // {"enrolledFactors": [...]} and, when there are any,
    // "unreadableFactors": [...].
    nlohmann::ordered_json toJson() const;

    QList<std::shared_ptr<const MultiFactorInfo>> enrolledFactors;
    QList<UnreadablePart> unreadableFactors;
};

class UserRecord {
public:
    // Fails with internalError ("INTERNAL ASSERT FAILED: Invalid user
    // response") without "localId"; malformed members fail with
    // ResponseFormatError.
    static UserRecord fromResponse(const nlohmann::ordered_json& account);
    nlohmann::ordered_json toJson() const;

    QString uid;
    std::optional<QString> email;
    bool emailVerified = false;
    std::optional<QString> displayName;
    std::optional<QString> photoUrl;
    std::optional<QString> phoneNumber;
    bool disabled = false;
    UserMetadata metadata;
    QList<UserInfo> providerData;
    std::optional<QString> passwordHash;
    std::optional<QString> passwordSalt;
    std::optional<nlohmann::ordered_json> customClaims; // an object
    std::optional<QString> tenantId;
    std::optional<QDateTime> tokensValidAfterTime; // UTC
    std::optional<MultiFactorSettings> multiFactor;
};

} // namespace vantrel
