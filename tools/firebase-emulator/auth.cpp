#include "auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "api_error.h"

namespace emulator {

namespace {

constexpr int kPbkdf2Iterations = 10000;
const char* kRedacted = "UkVEQUNURUQ="; // base64 of "REDACTED"

int64_t nowMs()
{
    return nowMicros() / 1000;
}

std::string hmacSha256(const std::string& key, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
        data.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string pbkdf2(const std::string& password, const std::string& salt)
{
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), kPbkdf2Iterations,
        EVP_sha256(), sizeof out, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

bool validEmail(const std::string& email)
{
    static const std::regex pattern(R"(^[^@\s]+@[^@\s.]+(\.[^@\s.]+)*$)");
    return email.size() <= 256 && std::regex_match(email, pattern);
}

std::string text(const json& body, const char* member)
{
    auto it = body.find(member);
    if (it == body.end() || it->is_null()) return "";
    if (!it->is_string())
        throw ApiError(
            400, "INVALID_ARGUMENT", std::string("Invalid value at '") + member + "' (TYPE_STRING), " + preview(*it));
    return it->get<std::string>();
}

void checkKnown(const json& body, std::initializer_list<const char*> allowed)
{
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool ok = false;
        for (const char* a : allowed) ok = ok || it.key() == a;
        if (!ok)
            throw ApiError(400, "INVALID_ARGUMENT",
                "Invalid JSON payload received. Unknown name \"" + it.key() + "\": Cannot find field.");
    }
}

} // namespace

Auth::Auth()
{
    secret_ = randomHex(32);
}

void Auth::checkPassword(const json& body, const char* member, std::string& out)
{
    out = text(body, member);
    if (out.empty()) throw identityError("MISSING_PASSWORD");
    if (out.size() < 6) throw identityError("WEAK_PASSWORD : Password should be at least 6 characters");
}

void Auth::setPassword(User& user, const std::string& password)
{
    user.salt = randomHex(16);
    user.passwordHash = pbkdf2(password, user.salt);
    user.importedHash.clear();
    user.importedSalt.clear();
    user.passwordUpdatedAt = nowMs();
}

void Auth::revokeSessions(const std::string& project, User& user)
{
    for (auto& [token, owner] : refreshTokens_)
        if (owner.project == project && owner.localId == user.localId) owner.revoked = true;
    user.validSince = nowMs() / 1000;
}

json Auth::userJson(const User& u) const
{
    json j = json::object();
    j["localId"] = u.localId;
    if (!u.email.empty()) j["email"] = u.email;
    if (!u.displayName.empty()) j["displayName"] = u.displayName;
    if (!u.photoUrl.empty()) j["photoUrl"] = u.photoUrl;
    if (!u.phoneNumber.empty()) j["phoneNumber"] = u.phoneNumber;
    if (!u.importedHash.empty()) {
        j["passwordHash"] = u.importedHash;
        if (!u.importedSalt.empty()) j["salt"] = u.importedSalt;
    } else if (!u.passwordHash.empty()) {
        j["passwordHash"] = kRedacted;
    }
    j["emailVerified"] = u.emailVerified;
    if (u.passwordUpdatedAt) j["passwordUpdatedAt"] = *u.passwordUpdatedAt;
    if (!u.providerUserInfo.empty()) j["providerUserInfo"] = u.providerUserInfo;
    j["validSince"] = std::to_string(u.validSince);
    if (u.disabled) j["disabled"] = true;
    if (u.lastLoginAt) j["lastLoginAt"] = std::to_string(*u.lastLoginAt);
    j["createdAt"] = std::to_string(u.createdAt);
    if (!u.customAttributes.empty()) j["customAttributes"] = u.customAttributes;
    if (!u.tenantId.empty()) j["tenantId"] = u.tenantId;
    if (!u.mfaInfo.empty()) j["mfaInfo"] = u.mfaInfo;
    if (u.lastRefreshAt)
        j["lastRefreshAt"]
            = formatTimestamp(*u.lastRefreshAt / 1000000, int32_t(*u.lastRefreshAt % 1000000 / 1000 * 1000000), false);
    return j;
}

std::string Auth::idToken(const std::string& project, const User& u, const std::string& provider)
{
    const int64_t now = nowMicros() / 1000000;
    json claims = json::object();
    claims["iss"] = "https://securetoken.google.com/" + project;
    claims["aud"] = project;
    claims["auth_time"] = now;
    claims["user_id"] = u.localId;
    claims["sub"] = u.localId;
    claims["iat"] = now;
    claims["exp"] = now + lifetime_;
    if (!u.email.empty()) {
        claims["email"] = u.email;
        claims["email_verified"] = u.emailVerified;
    }
    json identities = json::object();
    if (!u.email.empty()) identities["email"] = json::array({u.email});
    claims["firebase"] = json{{"identities", identities}, {"sign_in_provider", provider}};
    const std::string signedPart
        = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64UrlEncode(dumpJson(claims));
    return signedPart + "." + base64UrlEncode(hmacSha256(secret_, signedPart));
}

std::optional<Auth::IdClaims> Auth::decodeIdToken(const std::string& token) const
{
    const auto parts = splitString(token, '.');
    if (parts.size() != 3) return std::nullopt;
    const std::string expected = base64UrlEncode(hmacSha256(secret_, parts[0] + "." + parts[1]));
    if (expected.size() != parts[2].size() || CRYPTO_memcmp(expected.data(), parts[2].data(), expected.size()) != 0)
        return std::nullopt;
    try {
        const json claims = json::parse(base64UrlDecode(parts[1]).value_or("?"));
        return IdClaims{claims.at("aud").get<std::string>(), claims.at("user_id").get<std::string>(),
            claims.at("exp").get<int64_t>()};
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

Auth::TokenCheck Auth::checkIdToken(const std::string& token) const
{
    const auto claims = decodeIdToken(token);
    if (!claims) return TokenCheck::Invalid;
    return claims->exp <= nowMicros() / 1000000 ? TokenCheck::Expired : TokenCheck::Valid;
}

std::optional<std::string> Auth::idTokenUser(const std::string& token) const
{
    const auto claims = decodeIdToken(token);
    if (!claims || claims->exp <= nowMicros() / 1000000) return std::nullopt;
    return claims->localId;
}

json Auth::tokens(const std::string& project, User& user, const std::string& provider)
{
    const std::string refresh = randomAlnum(64);
    refreshTokens_[refresh] = RefreshToken{project, user.localId};
    user.lastRefreshAt = nowMicros();
    return json{{"idToken", idToken(project, user, provider)}, {"refreshToken", refresh},
        {"expiresIn", std::to_string(lifetime_)}};
}

Auth::User& Auth::userForIdToken(Project& p, const std::string& project, const json& body)
{
    const std::string token = text(body, "idToken");
    if (token.empty()) throw identityError("MISSING_ID_TOKEN");
    const auto claims = decodeIdToken(token);
    if (!claims || claims->project != project) throw identityError("INVALID_ID_TOKEN");
    if (claims->exp <= nowMicros() / 1000000) throw identityError("TOKEN_EXPIRED");
    auto it = p.users.find(claims->localId);
    if (it == p.users.end()) throw identityError("USER_NOT_FOUND");
    if (it->second.disabled) throw identityError("USER_DISABLED");
    return it->second;
}

json Auth::endUser(const std::string& project, const std::string& method, const std::string& apiKey, const json& body)
{
    if (!body.is_object())
        throw ApiError(400, "INVALID_ARGUMENT", "Invalid JSON payload received. Expected an object at the top level.");
    for (const char* member : {"returnSecureToken", "canHandleCodeInApp", "returnOobLink", "emailVerified", "disabled"})
        if (body.contains(member) && !body[member].is_boolean())
            throw ApiError(400, "INVALID_ARGUMENT",
                std::string("Invalid JSON payload received. Invalid value at '") + member + "' (TYPE_BOOL), "
                    + preview(body[member]));
    std::lock_guard lock(mutex_);
    Project& p = projects_[project];
    if (method == "signUp") return signUp(project, p, body);
    if (method == "signInWithPassword") return signInWithPassword(project, p, body);
    if (method == "sendOobCode") return sendOobCode(project, p, apiKey, body);
    if (method == "lookup") {
        checkKnown(body, {"idToken", "localId", "email", "targetProjectId", "tenantId"});
        const User& u = userForIdToken(p, project, body);
        return json{{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", json::array({userJson(u)})}};
    }
    if (method == "update") return update(project, p, body);
    if (method == "delete") {
        checkKnown(body, {"idToken", "localId", "targetProjectId", "tenantId"});
        User& u = userForIdToken(p, project, body);
        if (!u.email.empty()) p.byEmail.erase(toLower(u.email));
        p.users.erase(u.localId);
        return json{{"kind", "identitytoolkit#DeleteAccountResponse"}};
    }
    if (method == "resetPassword") return resetPassword(project, p, body);
    throw ApiError(404, "NOT_FOUND", "The method accounts:" + method + " is not served by this emulator.");
}

json Auth::signUp(const std::string& project, Project& p, const json& body)
{
    checkKnown(body,
        {"email", "password", "displayName", "photoUrl", "returnSecureToken", "idToken", "tenantId", "targetProjectId",
            "captchaResponse", "clientType", "recaptchaVersion"});
    const std::string email = text(body, "email");
    const std::string rawPassword = text(body, "password");
    const std::string idTokenText = text(body, "idToken");
    const bool anonymous = email.empty() && rawPassword.empty();
    User* user = nullptr;
    User fresh;
    if (!idTokenText.empty())
        user = &userForIdToken(p, project, body); // links e-mail and password to the signed-in account
    if (!anonymous) {
        if (email.empty()) throw identityError("MISSING_EMAIL");
        if (!validEmail(email)) throw identityError("INVALID_EMAIL");
        std::string password;
        checkPassword(body, "password", password);
        if (p.byEmail.count(toLower(email))) throw identityError("EMAIL_EXISTS");
        User& target = user ? *user : fresh;
        target.email = email;
        setPassword(target, password);
        target.providerUserInfo = json::array(
            {json{{"providerId", "password"}, {"federatedId", email}, {"email", email}, {"rawId", email}}});
    }
    if (!user) {
        fresh.localId = randomAlnum(28);
        fresh.createdAt = nowMs();
        fresh.lastLoginAt = fresh.createdAt;
        fresh.validSince = fresh.createdAt / 1000;
        user = &p.users.emplace(fresh.localId, std::move(fresh)).first->second;
    }
    const std::string displayName = text(body, "displayName");
    if (!displayName.empty()) user->displayName = displayName;
    const std::string photoUrl = text(body, "photoUrl");
    if (!photoUrl.empty()) user->photoUrl = photoUrl;
    if (!user->email.empty()) p.byEmail[toLower(user->email)] = user->localId;
    json reply = json{{"kind", "identitytoolkit#SignupNewUserResponse"}};
    json t = tokens(project, *user, user->email.empty() ? "anonymous" : "password");
    reply["idToken"] = t["idToken"];
    if (!user->email.empty()) reply["email"] = user->email;
    if (!user->displayName.empty()) reply["displayName"] = user->displayName;
    reply["refreshToken"] = t["refreshToken"];
    reply["expiresIn"] = t["expiresIn"];
    reply["localId"] = user->localId;
    return reply;
}

json Auth::signInWithPassword(const std::string& project, Project& p, const json& body)
{
    checkKnown(body,
        {"email", "password", "returnSecureToken", "tenantId", "targetProjectId", "captchaResponse", "clientType",
            "recaptchaVersion", "pendingIdToken"});
    const std::string email = text(body, "email");
    const std::string password = text(body, "password");
    if (email.empty() || !validEmail(email)) throw identityError("INVALID_EMAIL");
    if (password.empty()) throw identityError("MISSING_PASSWORD");
    auto found = p.byEmail.find(toLower(email));
    User* user = found == p.byEmail.end() ? nullptr : &p.users.at(found->second);
    if (!user) throw identityError(p.enumerationProtection ? "INVALID_LOGIN_CREDENTIALS" : "EMAIL_NOT_FOUND");
    bool matches = false;
    if (!user->passwordHash.empty()) {
        const std::string hash = pbkdf2(password, user->salt);
        matches = CRYPTO_memcmp(hash.data(), user->passwordHash.data(), hash.size()) == 0;
    }
    if (!matches) throw identityError(p.enumerationProtection ? "INVALID_LOGIN_CREDENTIALS" : "INVALID_PASSWORD");
    if (user->disabled) throw identityError("USER_DISABLED");
    user->lastLoginAt = nowMs();
    json t = tokens(project, *user, "password");
    json reply = json{{"kind", "identitytoolkit#VerifyPasswordResponse"}, {"localId", user->localId},
        {"email", user->email}, {"displayName", user->displayName}, {"idToken", t["idToken"]}, {"registered", true},
        {"refreshToken", t["refreshToken"]}, {"expiresIn", t["expiresIn"]}};
    return reply;
}

json Auth::sendOobCode(const std::string& project, Project& p, const std::string& apiKey, const json& body)
{
    checkKnown(body,
        {"requestType", "email", "idToken", "continueUrl", "canHandleCodeInApp", "tenantId", "targetProjectId",
            "captchaResp", "clientType", "recaptchaVersion", "iOSBundleId", "androidPackageName", "androidInstallApp",
            "androidMinimumVersionCode", "dynamicLinkDomain", "linkDomain", "returnOobLink", "userIp", "newEmail"});
    const std::string type = text(body, "requestType");
    if (type.empty()) throw identityError("MISSING_REQ_TYPE");
    const User* user = nullptr;
    std::string email;
    std::string mode;
    if (type == "PASSWORD_RESET") {
        email = text(body, "email");
        if (email.empty()) throw identityError("MISSING_EMAIL");
        if (!validEmail(email)) throw identityError("INVALID_EMAIL");
        auto found = p.byEmail.find(toLower(email));
        if (found == p.byEmail.end()) {
            if (p.enumerationProtection)
                return json{{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", email}};
            throw identityError("EMAIL_NOT_FOUND");
        }
        user = &p.users.at(found->second);
        mode = "resetPassword";
    } else if (type == "VERIFY_EMAIL") {
        user = &userForIdToken(p, project, body);
        if (user->email.empty()) throw identityError("MISSING_EMAIL");
        email = user->email;
        mode = "verifyEmail";
    } else {
        throw identityError("INVALID_REQ_TYPE : " + type + " is not served by this emulator");
    }
    const std::string code = randomAlnum(40);
    const std::string link = baseUrl_ + "/emulator/action?mode=" + mode + "&lang=en&oobCode=" + code
        + "&apiKey=" + (apiKey.empty() ? "fake-api-key" : apiKey);
    p.oobCodes.push_back(OobCode{email, code, link, type, user->localId});
    return json{{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", email}};
}

json Auth::update(const std::string& project, Project& p, const json& body)
{
    checkKnown(body,
        {"idToken", "oobCode", "email", "password", "displayName", "photoUrl", "deleteAttribute", "deleteProvider",
            "returnSecureToken", "tenantId", "targetProjectId", "localId"});
    const std::string oob = text(body, "oobCode");
    if (!oob.empty()) {
        auto it = std::find_if(p.oobCodes.begin(), p.oobCodes.end(),
            [&](const OobCode& c) { return c.code == oob && c.requestType == "VERIFY_EMAIL"; });
        if (it == p.oobCodes.end()) throw identityError("INVALID_OOB_CODE");
        auto user = p.users.find(it->localId);
        if (user == p.users.end()) throw identityError("USER_NOT_FOUND");
        user->second.emailVerified = true;
        p.oobCodes.erase(it);
        return json{{"kind", "identitytoolkit#SetAccountInfoResponse"}, {"localId", user->second.localId},
            {"email", user->second.email}, {"emailVerified", true}};
    }
    User& u = userForIdToken(p, project, body);
    // Every member is checked before the account changes: a refused request
    // leaves it as it was.
    const std::string email = text(body, "email");
    const bool emailChanged = !email.empty() && toLower(email) != toLower(u.email);
    if (emailChanged) {
        if (!validEmail(email)) throw identityError("INVALID_EMAIL");
        if (p.byEmail.count(toLower(email))) throw identityError("EMAIL_EXISTS");
    }
    const bool passwordChanged = body.contains("password");
    std::string password;
    if (passwordChanged) checkPassword(body, "password", password);
    const std::string displayName = text(body, "displayName");
    const std::string photoUrl = text(body, "photoUrl");
    bool deleteDisplayName = false, deletePhotoUrl = false;
    if (body.contains("deleteAttribute")) {
        if (!body["deleteAttribute"].is_array())
            throw ApiError(400, "INVALID_ARGUMENT", "Invalid value at 'delete_attribute': expected a list.");
        for (const auto& a : body["deleteAttribute"]) {
            if (a == "DISPLAY_NAME")
                deleteDisplayName = true;
            else if (a == "PHOTO_URL")
                deletePhotoUrl = true;
            else
                throw ApiError(400, "INVALID_ARGUMENT",
                    "Invalid value at 'delete_attribute' "
                    "(type.googleapis.com/google.cloud.identitytoolkit.v1.SetAccountInfoRequest.UserAttributeName), "
                        + preview(a));
        }
    }

    if (emailChanged) {
        if (!u.email.empty()) p.byEmail.erase(toLower(u.email));
        u.email = email;
        u.emailVerified = false;
        p.byEmail[toLower(email)] = u.localId;
        for (auto& info : u.providerUserInfo)
            if (info.value("providerId", "") == "password") info["email"] = info["federatedId"] = info["rawId"] = email;
    }
    // A new password or a new address ends the account's other sessions.
    const bool sessionsEnd = passwordChanged || emailChanged;
    if (sessionsEnd) revokeSessions(project, u);
    if (passwordChanged) {
        setPassword(u, password);
        if (!u.email.empty() && u.providerUserInfo.empty())
            u.providerUserInfo = json::array(
                {json{{"providerId", "password"}, {"federatedId", u.email}, {"email", u.email}, {"rawId", u.email}}});
    }
    if (body.contains("displayName")) u.displayName = displayName;
    if (body.contains("photoUrl")) u.photoUrl = photoUrl;
    if (deleteDisplayName) u.displayName.clear();
    if (deletePhotoUrl) u.photoUrl.clear();
    json reply = json{{"kind", "identitytoolkit#SetAccountInfoResponse"}, {"localId", u.localId}};
    if (!u.email.empty()) reply["email"] = u.email;
    if (!u.displayName.empty()) reply["displayName"] = u.displayName;
    if (!u.photoUrl.empty()) reply["photoUrl"] = u.photoUrl;
    if (!u.providerUserInfo.empty()) reply["providerUserInfo"] = u.providerUserInfo;
    if (!u.passwordHash.empty()) reply["passwordHash"] = kRedacted;
    reply["emailVerified"] = u.emailVerified;
    // The caller's session goes on with the tokens of this reply.
    if (sessionsEnd || body.value("returnSecureToken", false)) {
        json t = tokens(project, u, u.email.empty() ? "anonymous" : "password");
        reply["idToken"] = t["idToken"];
        reply["refreshToken"] = t["refreshToken"];
        reply["expiresIn"] = t["expiresIn"];
    }
    return reply;
}

json Auth::resetPassword(const std::string& project, Project& p, const json& body)
{
    checkKnown(body, {"oobCode", "newPassword", "email", "oldPassword", "tenantId", "targetProjectId"});
    const std::string oob = text(body, "oobCode");
    auto it = std::find_if(p.oobCodes.begin(), p.oobCodes.end(),
        [&](const OobCode& c) { return c.code == oob && c.requestType == "PASSWORD_RESET"; });
    if (oob.empty() || it == p.oobCodes.end()) throw identityError("INVALID_OOB_CODE");
    auto user = p.users.find(it->localId);
    if (user == p.users.end()) throw identityError("USER_NOT_FOUND");
    if (user->second.disabled) throw identityError("USER_DISABLED");
    const std::string email = user->second.email;
    if (body.contains("newPassword")) {
        std::string password;
        checkPassword(body, "newPassword", password);
        setPassword(user->second, password);
        revokeSessions(project, user->second);
        p.oobCodes.erase(it);
    }
    return json{{"kind", "identitytoolkit#ResetPasswordResponse"}, {"email", email}, {"requestType", "PASSWORD_RESET"}};
}

json Auth::refresh(const std::string& contentType, const std::string& body)
{
    std::map<std::string, std::string> form;
    if (contentType.find("application/json") != std::string::npos) {
        try {
            const json j = json::parse(body);
            for (auto it = j.begin(); it != j.end(); ++it)
                if (it.value().is_string()) form[toLower(it.key())] = it.value().get<std::string>();
            if (form.count("granttype")) form["grant_type"] = form["granttype"];
            if (form.count("refreshtoken")) form["refresh_token"] = form["refreshtoken"];
        } catch (const json::exception&) {
            throw ApiError(400, "INVALID_ARGUMENT", "Invalid JSON payload received.");
        }
    } else {
        for (auto& [name, value] : parseForm(body)) form[name] = value;
    }
    if (form["grant_type"].empty()) throw identityError("MISSING_GRANT_TYPE");
    if (form["grant_type"] != "refresh_token") throw identityError("INVALID_GRANT_TYPE");
    const std::string token = form["refresh_token"];
    if (token.empty()) throw identityError("MISSING_REFRESH_TOKEN");
    std::lock_guard lock(mutex_);
    auto it = refreshTokens_.find(token);
    if (it == refreshTokens_.end()) throw identityError("INVALID_REFRESH_TOKEN");
    if (it->second.revoked) throw identityError("TOKEN_EXPIRED");
    const std::string project = it->second.project, localId = it->second.localId;
    Project& p = projects_[project];
    auto user = p.users.find(localId);
    if (user == p.users.end()) throw identityError("USER_NOT_FOUND");
    if (user->second.disabled) throw identityError("USER_DISABLED");
    user->second.lastRefreshAt = nowMicros();
    const std::string id = idToken(project, user->second, user->second.email.empty() ? "anonymous" : "password");
    return json{{"access_token", id}, {"expires_in", std::to_string(lifetime_)}, {"token_type", "Bearer"},
        {"refresh_token", token}, {"id_token", id}, {"user_id", localId}, {"project_id", project}};
}

json Auth::batchGet(const std::string& project, const std::string& maxResultsText, const std::string& pageToken)
{
    int64_t maxResults = 20;
    if (!maxResultsText.empty()) {
        char* end = nullptr;
        const long long n = std::strtoll(maxResultsText.c_str(), &end, 10);
        if (end != maxResultsText.c_str() + maxResultsText.size())
            throw ApiError(400, "INVALID_ARGUMENT",
                "Invalid value at 'max_results' (TYPE_INT32), \"" + maxResultsText + "\"", ErrorShape::Identity);
        if (n < 1 || n > 1000) throw identityError("INVALID_ARGUMENT : maxResults must be between 1 and 1000");
        maxResults = n;
    }
    std::string after;
    if (!pageToken.empty()) {
        const auto decoded = base64UrlDecode(pageToken);
        if (!decoded || decoded->rfind("u:", 0) != 0) throw identityError("INVALID_PAGE_SELECTION");
        after = decoded->substr(2);
    }
    std::lock_guard lock(mutex_);
    json users = json::array();
    auto found = projects_.find(project);
    json reply = json::object();
    if (found != projects_.end()) {
        const auto& all = found->second.users;
        auto it = after.empty() ? all.begin() : all.upper_bound(after);
        for (; it != all.end() && int64_t(users.size()) < maxResults; ++it) users.push_back(userJson(it->second));
        if (!users.empty()) reply["users"] = users;
        if (it != all.end())
            reply["nextPageToken"] = base64UrlEncode("u:" + users.back()["localId"].get<std::string>());
    }
    return reply;
}

void Auth::addSeedUser(const std::string& project, const json& j, const std::string& where)
{
    auto fail = [&](const std::string& why) { return std::runtime_error(where + ": " + why); };
    if (!j.is_object()) throw fail("an account must be a JSON object");
    static const std::set<std::string> known = {"localId", "email", "password", "displayName", "photoUrl",
        "phoneNumber", "emailVerified", "disabled", "passwordHash", "salt", "createdAt", "lastLoginAt", "lastRefreshAt",
        "validSince", "customAttributes", "tenantId", "providerUserInfo", "mfaInfo"};
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!known.count(it.key())) throw fail("unknown member \"" + it.key() + "\"");
    auto str = [&](const char* member) -> std::string {
        if (!j.contains(member)) return "";
        if (!j[member].is_string()) throw fail(std::string("\"") + member + "\" must be a string");
        return j[member].get<std::string>();
    };
    auto boolean = [&](const char* member) {
        if (!j.contains(member)) return false;
        if (!j[member].is_boolean()) throw fail(std::string("\"") + member + "\" must be true or false");
        return j[member].get<bool>();
    };
    auto millis = [&](const char* member) -> std::optional<int64_t> {
        if (!j.contains(member)) return std::nullopt;
        const json& v = j[member];
        if (v.is_number_integer()) return v.get<int64_t>();
        if (v.is_string()) {
            const std::string s = v.get<std::string>();
            char* end = nullptr;
            const long long n = std::strtoll(s.c_str(), &end, 10);
            if (!s.empty() && end == s.c_str() + s.size()) return n;
        }
        throw fail(std::string("\"") + member + "\" must be a whole number (or its decimal text)");
    };
    User u;
    u.localId = str("localId");
    if (u.localId.empty()) u.localId = randomAlnum(28);
    if (u.localId.size() > 128) throw fail("\"localId\" is longer than 128 characters");
    u.email = str("email");
    if (!u.email.empty() && !validEmail(u.email)) throw fail("\"email\" is not a valid e-mail address");
    u.displayName = str("displayName");
    u.photoUrl = str("photoUrl");
    u.phoneNumber = str("phoneNumber");
    u.tenantId = str("tenantId");
    u.emailVerified = boolean("emailVerified");
    u.disabled = boolean("disabled");
    u.importedHash = str("passwordHash");
    u.importedSalt = str("salt");
    u.createdAt = millis("createdAt").value_or(nowMs());
    u.lastLoginAt = millis("lastLoginAt");
    u.validSince = millis("validSince").value_or(u.createdAt / 1000);
    if (j.contains("lastRefreshAt")) {
        int64_t s;
        int32_t n;
        if (!j["lastRefreshAt"].is_string() || !parseTimestamp(j["lastRefreshAt"].get<std::string>(), s, n))
            throw fail("\"lastRefreshAt\" must be an RFC 3339 time");
        u.lastRefreshAt = s * 1000000 + n / 1000;
    }
    if (j.contains("customAttributes")) {
        if (j["customAttributes"].is_object())
            u.customAttributes = dumpJson(j["customAttributes"]);
        else if (j["customAttributes"].is_string()) {
            u.customAttributes = j["customAttributes"].get<std::string>();
            json parsed;
            try {
                parsed = json::parse(u.customAttributes);
            } catch (const json::exception&) { }
            if (!parsed.is_object()) throw fail("\"customAttributes\" must be a JSON object or its text");
        } else {
            throw fail("\"customAttributes\" must be a JSON object or its text");
        }
    }
    for (const char* member : {"providerUserInfo", "mfaInfo"}) {
        if (!j.contains(member)) continue;
        if (!j[member].is_array()) throw fail(std::string("\"") + member + "\" must be a list of objects");
        for (const auto& entry : j[member])
            if (!entry.is_object()) throw fail(std::string("\"") + member + "\" must be a list of objects");
        (std::string(member) == "mfaInfo" ? u.mfaInfo : u.providerUserInfo) = j[member];
    }
    // A second factor as the service lists it: mfaEnrollmentId, displayName,
    // phoneInfo (the number of an SMS factor) and enrolledAt (RFC 3339).
    for (size_t i = 0; i < u.mfaInfo.size(); ++i) {
        const json& factor = u.mfaInfo[i];
        const std::string at = "\"mfaInfo\"[" + std::to_string(i) + "]";
        for (const char* member : {"mfaEnrollmentId", "displayName", "phoneInfo", "enrolledAt"})
            if (factor.contains(member) && !factor[member].is_string())
                throw fail(at + "." + member + " must be a string");
        if (!factor.contains("mfaEnrollmentId")) throw fail(at + " needs \"mfaEnrollmentId\"");
        int64_t seconds = 0;
        int32_t nanos = 0;
        if (factor.contains("enrolledAt") && !parseTimestamp(factor["enrolledAt"].get<std::string>(), seconds, nanos))
            throw fail(at + ".enrolledAt must be an RFC 3339 time (2024-01-02T03:04:05Z)");
    }
    if (j.contains("password")) {
        const std::string password = str("password");
        if (password.size() < 6) throw fail("\"password\" must have at least 6 characters");
        setPassword(u, password);
        if (!u.email.empty() && !j.contains("providerUserInfo"))
            u.providerUserInfo = json::array(
                {json{{"providerId", "password"}, {"federatedId", u.email}, {"email", u.email}, {"rawId", u.email}}});
    }
    std::lock_guard lock(mutex_);
    Project& p = projects_[project];
    if (p.users.count(u.localId)) throw fail("the localId \"" + u.localId + "\" is used twice");
    if (!u.email.empty()) {
        if (p.byEmail.count(toLower(u.email))) throw fail("the e-mail address \"" + u.email + "\" is used twice");
        p.byEmail[toLower(u.email)] = u.localId;
    }
    p.users[u.localId] = std::move(u);
}

void Auth::clearAccounts(const std::string& project)
{
    std::lock_guard lock(mutex_);
    auto it = projects_.find(project);
    if (it == projects_.end()) return;
    it->second.users.clear();
    it->second.byEmail.clear();
    it->second.oobCodes.clear();
    for (auto t = refreshTokens_.begin(); t != refreshTokens_.end();)
        t = t->second.project == project ? refreshTokens_.erase(t) : std::next(t);
}

json Auth::oobCodes(const std::string& project) const
{
    std::lock_guard lock(mutex_);
    json codes = json::array();
    auto it = projects_.find(project);
    if (it != projects_.end())
        for (const auto& c : it->second.oobCodes)
            codes.push_back(
                json{{"email", c.email}, {"oobCode", c.code}, {"oobLink", c.link}, {"requestType", c.requestType}});
    return json{{"oobCodes", codes}};
}

std::string Auth::openOobLink(const std::string& code)
{
    std::lock_guard lock(mutex_);
    for (auto& [project, p] : projects_) {
        auto it = std::find_if(p.oobCodes.begin(), p.oobCodes.end(), [&](const OobCode& c) { return c.code == code; });
        if (it == p.oobCodes.end()) continue;
        if (it->requestType == "VERIFY_EMAIL") {
            auto user = p.users.find(it->localId);
            if (user == p.users.end()) return "The account of this link no longer exists.";
            user->second.emailVerified = true;
            const std::string email = it->email;
            p.oobCodes.erase(it);
            return "The address " + email + " is verified.";
        }
        return "Set the new password with accounts:resetPassword and the code " + code + ".";
    }
    return "This link is not valid (unknown or already used code).";
}

void Auth::setEmailEnumerationProtection(const std::string& project, bool on)
{
    std::lock_guard lock(mutex_);
    projects_[project].enumerationProtection = on;
}

bool Auth::emailEnumerationProtection(const std::string& project) const
{
    std::lock_guard lock(mutex_);
    auto it = projects_.find(project);
    return it == projects_.end() ? true : it->second.enumerationProtection;
}

} // namespace emulator
