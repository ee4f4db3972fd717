#pragma once
// The OAuth 2.0 token endpoint (JWT-bearer grant) and the access tokens it
// issues; the trusted service-account keys.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace emulator {

class TokenService {
public:
    TokenService();
    ~TokenService();

    // Trusts a service-account key file (JSON with private_key and
    // client_email) or a PEM public key / certificate / private key.
    // Throws std::runtime_error with a message naming the problem.
    void trustKeyFile(const std::string& path);

    void setLifetime(int64_t seconds) { lifetime_ = seconds; }
    int64_t lifetime() const { return lifetime_; }
    // Audiences accepted besides Google's token URIs (this emulator's own URLs).
    void addAudience(const std::string& audience) { audiences_.insert(audience); }

    // Handles a token request (form or JSON body). Throws ApiError (OAuth shape).
    json exchange(const std::string& contentType, const std::string& body);

    enum class Check { Valid, Unknown, Expired };
    // Checks an access token; `scopes` receives its scopes when valid.
    Check checkAccessToken(const std::string& token, std::set<std::string>* scopes) const;

private:
    struct TrustedKey {
        std::string clientEmail; // empty for a bare public key
        std::string keyId;
        std::shared_ptr<EVP_PKEY> key;
    };
    struct AccessToken {
        int64_t expiresAt; // seconds
        std::set<std::string> scopes;
    };

    std::vector<TrustedKey> keys_;
    std::set<std::string> audiences_;
    int64_t lifetime_ = 3600;
    mutable std::mutex mutex_;
    std::map<std::string, AccessToken> tokens_;
};

} // namespace emulator
