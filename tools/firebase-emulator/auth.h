#pragma once
// In-memory Identity Toolkit v1 and Secure Token service: accounts of every
// project, the end-user methods, the admin accounts:batchGet and the ID and
// refresh tokens.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "util.h"

namespace emulator {

class Auth {
public:
    Auth();

    void setTokenLifetime(int64_t seconds) { lifetime_ = seconds; }
    // Base of the out-of-band links, e.g. "http://127.0.0.1:9099".
    void setBaseUrl(const std::string& url) { baseUrl_ = url; }

    // End-user methods: "signUp", "signInWithPassword", "sendOobCode",
    // "lookup", "update", "delete", "resetPassword". Throws ApiError.
    json endUser(const std::string& project, const std::string& method, const std::string& apiKey, const json& body);
    // Secure Token refresh (form or JSON body).
    json refresh(const std::string& contentType, const std::string& body);
    // Admin listing, ordered by localId.
    json batchGet(const std::string& project, const std::string& maxResults, const std::string& pageToken);

    enum class TokenCheck { Valid, Invalid, Expired };
    TokenCheck checkIdToken(const std::string& token) const;
    // The user (localId) of a valid, unexpired ID token.
    std::optional<std::string> idTokenUser(const std::string& token) const;

    // Seeding (throws std::runtime_error naming the problem) and reset.
    void addSeedUser(const std::string& project, const json& user, const std::string& where);
    void clearAccounts(const std::string& project);
    json oobCodes(const std::string& project) const;
    // Opening an out-of-band link: verifies the address of a VERIFY_EMAIL
    // code; gives a short text for the page.
    std::string openOobLink(const std::string& code);
    void setEmailEnumerationProtection(const std::string& project, bool on);
    bool emailEnumerationProtection(const std::string& project) const;

private:
    struct User {
        std::string localId, email, displayName, photoUrl, phoneNumber, tenantId, customAttributes;
        bool emailVerified = false, disabled = false;
        std::string passwordHash, salt; // own PBKDF2 hash (never shown)
        std::string importedHash, importedSalt; // hashes given by a seed, shown as given
        int64_t createdAt = 0; // ms
        std::optional<int64_t> lastLoginAt; // ms
        std::optional<int64_t> lastRefreshAt; // micros
        std::optional<int64_t> passwordUpdatedAt; // ms
        int64_t validSince = 0; // s
        json providerUserInfo = json::array();
        json mfaInfo = json::array();
    };
    struct OobCode {
        std::string email, code, link, requestType, localId;
    };
    struct Project {
        std::map<std::string, User> users; // by localId
        std::map<std::string, std::string> byEmail; // lower-cased e-mail -> localId
        std::vector<OobCode> oobCodes;
        bool enumerationProtection = true;
    };
    struct IdClaims {
        std::string project, localId;
        int64_t exp = 0;
    };
    struct RefreshToken {
        std::string project, localId;
        bool revoked = false; // by a password change or reset: refreshing it fails
    };

    json userJson(const User& user) const;
    json tokens(const std::string& project, User& user, const std::string& provider);
    std::string idToken(const std::string& project, const User& user, const std::string& provider);
    User& userForIdToken(Project& p, const std::string& project, const json& body);
    std::optional<IdClaims> decodeIdToken(const std::string& token) const;
    void setPassword(User& user, const std::string& password);
    // Ends every session of the account: its refresh tokens stop working and
    // validSince moves to now.
    void revokeSessions(const std::string& project, User& user);
    static void checkPassword(const json& body, const char* member, std::string& out);

    json signUp(const std::string& project, Project& p, const json& body);
    json signInWithPassword(const std::string& project, Project& p, const json& body);
    json sendOobCode(const std::string& project, Project& p, const std::string& apiKey, const json& body);
    json update(const std::string& project, Project& p, const json& body);
    json resetPassword(const std::string& project, Project& p, const json& body);

    mutable std::mutex mutex_;
    std::map<std::string, Project> projects_;
    std::map<std::string, RefreshToken> refreshTokens_;
    std::string secret_;
    int64_t lifetime_ = 3600;
    std::string baseUrl_;
};

} // namespace emulator
