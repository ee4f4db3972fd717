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

enum class MultiFactorId { phone };

class MultiFactorInfo {
public:
    virtual ~MultiFactorInfo() = default;
    // The factor of one enrollment; none when it is not a supported kind or
    // cannot be read.
    static std::shared_ptr<const MultiFactorInfo> initMultiFactorInfo(const nlohmann::ordered_json& enrollment);
    virtual nlohmann::ordered_json toJson() const;

    QString uid;
    std::optional<QString> displayName;
    std::optional<QDateTime> enrollmentTime; // local time
    MultiFactorId factorId = MultiFactorId::phone;
};

class PhoneMultiFactorInfo : public MultiFactorInfo {
public:
    static PhoneMultiFactorInfo fromResponse(const nlohmann::ordered_json& enrollment);
    nlohmann::ordered_json toJson() const override;

    QString phoneNumber;
};

class MultiFactorSettings {
public:
    // None when no factor remains.
    static std::optional<MultiFactorSettings> fromResponse(const nlohmann::ordered_json& account);
    nlohmann::ordered_json toJson() const;

    QList<std::shared_ptr<const MultiFactorInfo>> enrolledFactors;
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
