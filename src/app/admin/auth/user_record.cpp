/*
 * Converts account objects of the Identity Toolkit into UserRecord and its parts, and those into
 * JSON for output. UserRecord::fromResponse drives the reading: it takes plain members through
 * small typed readers, then hands the same account object to UserMetadata and MultiFactorSettings,
 * and the provider entries to UserInfo. A bad member or provider entry fails the whole record,
 * whereas a bad second factor is kept as an UnreadablePart beside the good ones. The toJson
 * methods write their own member names, such as "uid" for "localId", so their output cannot be fed
 * back to fromResponse.
 */
#include "admin/auth/user_record.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "admin/client/admin_error.h"
#include "admin/firestore/timestamp.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void malformed(const QString& detail)
{
    throw ResponseFormatError(QStringLiteral("account: ") + detail);
}

// Missing and null both give nullopt, while an empty string is kept as a value. Any other type is
// an error rather than being converted, so a number never turns into text here.
std::optional<QString> text(const Json& object, const char* member)
{
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) malformed(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(member)));
    return QString::fromStdString(it->get_ref<const std::string&>());
}

// Absence and null count as false, so a caller cannot tell them from an explicit false.
bool flag(const Json& object, const char* member)
{
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return false;
    if (!it->is_boolean()) malformed(QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(member)));
    return it->get<bool>();
}

// A whole decimal number given as text (or as a JSON integer).
std::optional<qint64> wholeNumber(const Json& object, const char* member)
{
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    // toLongLong ignores surrounding spaces, so " 12" would convert; the pattern refuses it. The
    // conversion in turn catches what the pattern cannot, a run of digits too long for 64 bits.
    // Both must agree before the number is used.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (it->is_string()) {
        const QString value = QString::fromStdString(it->get<std::string>());
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        if (ok && digits.match(value).hasMatch()) return n;
    }
    malformed(QStringLiteral("\"%1\" is not a whole decimal number").arg(QLatin1String(member)));
}

// The number counts milliseconds since 1970, so "1500" becomes 1970-01-01 00:00:01.500. Zero is a
// real time, the epoch itself, and is not treated as absent.
std::optional<QDateTime> millisTime(const Json& object, const char* member, Qt::TimeSpec spec)
{
    const auto ms = wholeNumber(object, member);
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, spec);
}

Json textOrNull(const std::optional<QString>& value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json timeOrNull(const std::optional<QDateTime>& value)
{
    return value ? Json(userDateTimeText(*value).toStdString()) : Json(nullptr);
}

// A placeholder that can arrive in "passwordHash" instead of a real hash. UserRecord::fromResponse
// compares against this encoded form, because the member holds base64 text.
const QString kRedacted = QString::fromLatin1(QByteArray("REDACTED").toBase64());

} // namespace

// A time that is not in UTC gets no suffix, so its text does not tell which zone it is in. Callers
// that need an unambiguous text must convert to UTC first, as UserMetadata::toJson does.
QString userDateTimeText(const QDateTime& dateTime)
{
    QString out = dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (dateTime.timeSpec() == Qt::UTC) out += QLatin1Char('Z');
    return out;
}

// The two required members fail in two ways: missing or null gives internalError here, while a
// wrong type has already thrown ResponseFormatError inside text. Either one leaves
// UserRecord::fromResponse and costs the whole record.
UserInfo UserInfo::fromResponse(const Json& provider)
{
    if (!provider.is_object()) throw FirebaseAuthAdminException(AuthClientErrorCode::internalError);
    UserInfo info;
    const auto rawId = text(provider, "rawId");
    const auto providerId = text(provider, "providerId");
    if (!rawId || !providerId) throw FirebaseAuthAdminException(AuthClientErrorCode::internalError);
    info.uid = *rawId;
    info.displayName = text(provider, "displayName");
    info.email = text(provider, "email");
    info.photoURL = text(provider, "photoUrl");
    info.providerId = *providerId;
    info.phoneNumber = text(provider, "phoneNumber");
    return info;
}

Json UserInfo::toJson() const
{
    Json out = Json::object();
    out["uid"] = uid.toStdString();
    out["displayName"] = textOrNull(displayName);
    out["email"] = textOrNull(email);
    out["photoURL"] = textOrNull(photoURL);
    out["providerId"] = providerId.toStdString();
    out["phoneNumber"] = textOrNull(phoneNumber);
    return out;
}

UserMetadata UserMetadata::fromResponse(const Json& account)
{
    UserMetadata metadata;
    metadata.creationTime = millisTime(account, "createdAt", Qt::UTC);
    metadata.lastSignInTime = millisTime(account, "lastLoginAt", Qt::UTC);
    if (const auto refresh = text(account, "lastRefreshAt")) {
        // A parse failure arrives as ArgumentError, which blames a caller's argument. It is turned
        // into a format error because the bad value came from the server.
        try {
            metadata.lastRefreshTime = Timestamp::fromString(*refresh).toDateTime();
        } catch (const ArgumentError&) {
            malformed(QStringLiteral("\"lastRefreshAt\" is not a date-time"));
        }
    }
    return metadata;
}

Json UserMetadata::toJson() const
{
    // Converting first makes the three texts end in "Z", whatever time zone the fields were set
    // in.
    const auto utc
        = [](const std::optional<QDateTime>& t) { return t ? std::optional<QDateTime>(t->toUTC()) : std::nullopt; };
    Json out = Json::object();
    out["creationTime"] = timeOrNull(utc(creationTime));
    out["lastSignInTime"] = timeOrNull(utc(lastSignInTime));
    out["lastRefreshTime"] = timeOrNull(utc(lastRefreshTime));
    return out;
}

Json MultiFactorInfo::toJson() const
{
    Json out = Json::object();
    out["uid"] = uid.toStdString();
    out["displayName"] = textOrNull(displayName);
    // The text is fixed because MultiFactorId has a single value. Adding another kind means
    // deriving this from factorId.
    out["factorId"] = "phone";
    out["enrollmentTime"] = timeOrNull(enrollmentTime);
    return out;
}

// "phoneInfo" is checked before "mfaEnrollmentId", so an entry lacking both reports the plain
// internalError without the uid text. MultiFactorSettings::fromResponse catches these errors and
// stores their text as the reason.
PhoneMultiFactorInfo PhoneMultiFactorInfo::fromResponse(const Json& enrollment)
{
    PhoneMultiFactorInfo info;
    const auto phone = text(enrollment, "phoneInfo");
    if (!phone) throw FirebaseAuthAdminException(AuthClientErrorCode::internalError);
    info.phoneNumber = *phone;
    const auto uid = text(enrollment, "mfaEnrollmentId");
    if (!uid)
        throw FirebaseAuthAdminException(
            AuthClientErrorCode::internalError, QStringLiteral("INTERNAL ASSERT FAILED: No uid found for MFA info."));
    info.uid = *uid;
    info.displayName = text(enrollment, "displayName");
    if (const auto enrolledAt = text(enrollment, "enrolledAt")) {
        try {
            // Local time is kept here, unlike the UTC times of UserMetadata, and toJson does not
            // convert it back. Outside a UTC setting the printed enrollment time therefore has no
            // "Z".
            info.enrollmentTime = Timestamp::fromString(*enrolledAt).toDateTime().toLocalTime();
        } catch (const ArgumentError&) {
            malformed(QStringLiteral("\"enrolledAt\" is not an RFC 3339 time: ") + *enrolledAt);
        }
    }
    info.factorId = MultiFactorId::phone;
    return info;
}

// Extends the base object, so "phoneNumber" comes after the common members. MultiFactorSettings
// reaches this override through a pointer to the base class.
Json PhoneMultiFactorInfo::toJson() const
{
    Json out = MultiFactorInfo::toJson();
    out["phoneNumber"] = phoneNumber.toStdString();
    return out;
}

Json UnreadablePart::toJson() const
{
    Json out = Json::object();
    out["unreadable"] = reason.toStdString();
    out["received"] = received;
    return out;
}

// Keeps going past bad entries so that one of them does not hide the rest of the account. A value
// that is not a list becomes a single unreadable part holding that value.
std::optional<MultiFactorSettings> MultiFactorSettings::fromResponse(const Json& account)
{
    auto it = account.find("mfaInfo");
    if (it == account.end() || it->is_null()) return std::nullopt;
    MultiFactorSettings settings;
    if (!it->is_array()) {
        settings.unreadableFactors.append(UnreadablePart{*it, QStringLiteral("\"mfaInfo\" is not a list")});
        return settings;
    }
    for (const auto& enrollment : *it) {
        // Only the presence of "phoneInfo" is tested here. An entry with "phoneInfo": null passes,
        // then fails in PhoneMultiFactorInfo::fromResponse and is recorded by the catch below.
        if (!enrollment.is_object() || !enrollment.contains("phoneInfo")) {
            settings.unreadableFactors.append(UnreadablePart{
                enrollment, QStringLiteral("not a phone (SMS) second factor, the only kind this version reads")});
            continue;
        }
        try {
            // Factors are held by pointer to the base class, because storing them by value would
            // slice off the phone number.
            settings.enrolledFactors.append(
                std::make_shared<const PhoneMultiFactorInfo>(PhoneMultiFactorInfo::fromResponse(enrollment)));
        } catch (const std::exception& e) {
            settings.unreadableFactors.append(UnreadablePart{enrollment, QString::fromUtf8(e.what())});
        }
    }
    // An empty "mfaInfo" list is reported like a missing one, so UserRecord::toJson leaves out
    // "multiFactor" in both cases.
    if (settings.enrolledFactors.isEmpty() && settings.unreadableFactors.isEmpty()) return std::nullopt;
    return settings;
}

Json MultiFactorSettings::toJson() const
{
    Json factors = Json::array();
    for (const auto& f : enrolledFactors) factors.push_back(f->toJson());
    Json out = Json::object();
    out["enrolledFactors"] = std::move(factors);
    if (!unreadableFactors.isEmpty()) {
        Json unreadable = Json::array();
        for (const auto& part : unreadableFactors) unreadable.push_back(part.toJson());
        out["unreadableFactors"] = std::move(unreadable);
    }
    return out;
}

// A "localId" that is missing, null or not a string is refused before anything else is read, so a
// returned record has had its uid set from the reply.
UserRecord UserRecord::fromResponse(const Json& account)
{
    const auto localIdIt = account.is_object() ? account.find("localId") : account.end();
    if (!account.is_object() || localIdIt == account.end() || !localIdIt->is_string())
        throw FirebaseAuthAdminException(
            AuthClientErrorCode::internalError, QStringLiteral("INTERNAL ASSERT FAILED: Invalid user response"));
    UserRecord user;
    user.uid = QString::fromStdString(localIdIt->get<std::string>());
    user.email = text(account, "email");
    user.emailVerified = flag(account, "emailVerified");
    user.displayName = text(account, "displayName");
    user.photoUrl = text(account, "photoUrl");
    user.phoneNumber = text(account, "phoneNumber");
    user.disabled = flag(account, "disabled");
    user.metadata = UserMetadata::fromResponse(account);
    if (auto providers = account.find("providerUserInfo"); providers != account.end() && !providers->is_null()) {
        if (!providers->is_array()) malformed(QStringLiteral("\"providerUserInfo\" is not a list"));
        for (const auto& provider : *providers) user.providerData.append(UserInfo::fromResponse(provider));
    }
    user.passwordHash = text(account, "passwordHash");
    // An absent hash compares unequal to the placeholder and stays absent.
    if (user.passwordHash == kRedacted) user.passwordHash.reset();
    user.passwordSalt = text(account, "salt");
    // The claims are a JSON document stored inside a string, so they need a second parse. With
    // "{\"admin\":true}" customClaims becomes an object with one member; the texts "[1]" and
    // "null" parse but are refused as not being objects.
    if (const auto claims = text(account, "customAttributes")) {
        const QByteArray bytes = claims->toUtf8();
        // The last argument turns exceptions off, so bad input comes back as a discarded value
        // that must be tested before use.
        auto decoded = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (decoded.is_discarded()) malformed(QStringLiteral("\"customAttributes\" is not JSON"));
        if (!decoded.is_object()) malformed(QStringLiteral("\"customAttributes\" is not a JSON object"));
        user.customClaims = std::move(decoded);
    }
    user.tenantId = text(account, "tenantId");
    // This member counts seconds, while "createdAt" and "lastLoginAt" count milliseconds.
    // "1700000000" means 2023-11-14 22:13:20 UTC.
    if (const auto validSince = wholeNumber(account, "validSince"))
        user.tokensValidAfterTime = QDateTime::fromSecsSinceEpoch(*validSince, Qt::UTC);
    user.multiFactor = MultiFactorSettings::fromResponse(account);
    return user;
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the output. Absent values are written as null, except "multiFactor", which is left out.
Json UserRecord::toJson() const
{
    Json out = Json::object();
    out["uid"] = uid.toStdString();
    out["email"] = textOrNull(email);
    out["emailVerified"] = emailVerified;
    out["displayName"] = textOrNull(displayName);
    out["photoUrl"] = textOrNull(photoUrl);
    out["phoneNumber"] = textOrNull(phoneNumber);
    out["disabled"] = disabled;
    out["metadata"] = metadata.toJson();
    out["passwordHash"] = textOrNull(passwordHash);
    out["passwordSalt"] = textOrNull(passwordSalt);
    out["customClaims"] = customClaims ? *customClaims : Json(nullptr);
    out["tokensValidAfterTime"] = timeOrNull(tokensValidAfterTime);
    out["tenantId"] = textOrNull(tenantId);
    Json providers = Json::array();
    for (const auto& p : providerData) providers.push_back(p.toJson());
    out["providerData"] = std::move(providers);
    if (multiFactor) out["multiFactor"] = multiFactor->toJson();
    return out;
}

} // namespace vantrel
