/*
 * Trades signed JWT assertions for opaque bearer tokens and later tells whether such a token still
 * holds. RSA keys enter through trustKeyFile; exchange then takes a request through its fields,
 * JWT parsing, the choice of keys by issuer, signature, audience, times and scopes, and a failed
 * check throws before a token exists. Issued tokens go into an in-memory table, which
 * checkAccessToken reads. The mutex covers that table alone, so keys, audiences and lifetime have
 * to be set before requests run in parallel.
 */
#include "tokens.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "api_error.h"

namespace emulator {

namespace {

constexpr int64_t kClockSkewSeconds = 60;

int64_t nowSeconds()
{
    return nowMicros() / 1000000;
}

// The deleter travels inside the shared_ptr, so the header gets by with a forward declaration of
// EVP_PKEY, and copies of a TrustedKey share one key.
std::shared_ptr<EVP_PKEY> wrap(EVP_PKEY* key)
{
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// Tries the text as a public key, then a private key, then a certificate, and gives null when none
// of them parses. The caller turns null into an error that names the file.
std::shared_ptr<EVP_PKEY> readPem(const std::string& pem)
{
    auto readWith = [&](auto reader) -> EVP_PKEY* {
        // Reading consumes the BIO, so each attempt opens a new one at the first byte. It reads
        // pem in place without copying it.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        EVP_PKEY* key = reader(bio);
        BIO_free(bio);
        return key;
    };
    if (EVP_PKEY* k = readWith([](BIO* b) { return PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr); }))
        return wrap(k);
    if (EVP_PKEY* k = readWith([](BIO* b) { return PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr); }))
        return wrap(k);
    if (EVP_PKEY* k = readWith([](BIO* b) -> EVP_PKEY* {
            X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
            if (!cert) return nullptr;
            EVP_PKEY* key = X509_get_pubkey(cert);
            // X509_get_pubkey hands out a reference of its own, so the key stays valid after the
            // certificate is freed.
            X509_free(cert);
            return key;
        }))
        return wrap(k);
    return nullptr;
}

bool verifyRs256(EVP_PKEY* key, const std::string& signedPart, const std::string& signature)
{
    if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // OpenSSL gives 1 for success and 0 or a negative number otherwise, so a plain truth test
    // would take an error for a match. The result is kept in ok so that the context is freed on
    // both outcomes.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
               reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size())
            == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

ApiError badGrant(const std::string& description)
{
    return oauthError("invalid_grant", description);
}

const char* kBadTime = "Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. "
                       "Check your iat and exp values in the JWT claim.";

} // namespace

TokenService::TokenService()
{
    // The audience check compares whole strings, so another URL for the same endpoint has to be
    // added through addAudience.
    audiences_ = {"https://oauth2.googleapis.com/token", "https://www.googleapis.com/oauth2/v4/token",
        "https://accounts.google.com/o/oauth2/token"};
}

TokenService::~TokenService() = default;

void TokenService::trustKeyFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the key file " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    TrustedKey trusted;
    // The first character that is not white space decides the format: "{" means a JSON key file,
    // anything else is read as PEM. An empty file takes the PEM path and ends in the "no readable
    // PEM key" error.
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && text[start] == '{') {
        json key;
        try {
            key = json::parse(text);
        } catch (const json::exception& e) {
            throw std::runtime_error("the key file " + path + " is not valid JSON: " + e.what());
        }
        if (!key.is_object() || !key.contains("private_key") || !key["private_key"].is_string()
            || !key.contains("client_email") || !key["client_email"].is_string())
            throw std::runtime_error("the key file " + path + " lacks \"private_key\" or \"client_email\"");
        trusted.clientEmail = key["client_email"].get<std::string>();
        trusted.keyId = key.value("private_key_id", "");
        trusted.key = readPem(key["private_key"].get<std::string>());
    } else {
        trusted.key = readPem(text);
    }
    if (!trusted.key) throw std::runtime_error("the key file " + path + " holds no readable PEM key");
    // Refusing other key types here makes a wrong file fail at load time instead of as a signature
    // error on each request.
    if (EVP_PKEY_base_id(trusted.key.get()) != EVP_PKEY_RSA)
        throw std::runtime_error("the key in " + path + " is not an RSA key");
    keys_.push_back(std::move(trusted));
}

json TokenService::exchange(const std::string& contentType, const std::string& body)
{
    std::map<std::string, std::string> form;
    // A substring search, so "application/json; charset=utf-8" matches too. Other content types
    // are parsed as a form.
    if (contentType.find("application/json") != std::string::npos) {
        try {
            const json j = json::parse(body);
            // Members that are not strings are dropped, so a numeric "assertion" is reported as
            // missing.
            for (auto it = j.begin(); it != j.end(); ++it)
                if (it.value().is_string()) form[it.key()] = it.value().get<std::string>();
        } catch (const json::exception&) {
            throw oauthError("invalid_request", "Invalid JSON body.");
        }
    } else {
        // When a name is repeated, the last value wins.
        for (auto& [name, value] : parseForm(body)) form[name] = value;
    }
    const std::string grantType = form["grant_type"];
    if (grantType.empty()) throw oauthError("invalid_request", "Missing required parameter: grant_type");
    if (grantType != "urn:ietf:params:oauth:grant-type:jwt-bearer")
        throw oauthError("unsupported_grant_type", "Invalid grant_type: " + grantType);
    const std::string assertion = form["assertion"];
    if (assertion.empty()) throw oauthError("invalid_request", "Missing required parameter: assertion");

    const auto parts = splitString(assertion, '.');
    if (parts.size() != 3) throw badGrant("Invalid JWT: the assertion must have three dot-separated parts.");
    json header, claims;
    try {
        // A part that is not base64url becomes "?", which is not JSON either, so both failures end
        // in the same catch.
        header = json::parse(base64UrlDecode(parts[0]).value_or("?"));
        claims = json::parse(base64UrlDecode(parts[1]).value_or("?"));
    } catch (const json::exception&) {
        throw badGrant("Invalid JWT: the header or the claim set is not base64url-encoded JSON.");
    }
    if (!header.is_object() || !claims.is_object())
        throw badGrant("Invalid JWT: the header or the claim set is not a JSON object.");
    if (header.value("alg", "") != "RS256") throw badGrant("Invalid JWT Signature.");
    const auto signature = base64UrlDecode(parts[2]);
    if (!signature) throw badGrant("Invalid JWT Signature.");
    const std::string iss = claims.value("iss", "");
    std::vector<const TrustedKey*> candidates;
    // Keys loaded from JSON serve only their own client_email, while a bare PEM key has no email
    // and is a candidate for whatever issuer the claims name. An empty iss is refused below even
    // when a bare key is loaded.
    for (const auto& k : keys_)
        if (k.clientEmail.empty() || k.clientEmail == iss) candidates.push_back(&k);
    if (iss.empty() || candidates.empty()) throw badGrant("Invalid grant: account not found");
    // The signature covers the encoded text as it was sent; dumping the parsed JSON again could
    // give different bytes.
    const std::string signedPart = parts[0] + "." + parts[1];
    bool verified = false;
    for (const auto* k : candidates) verified = verified || verifyRs256(k->key.get(), signedPart, *signature);
    if (!verified) throw badGrant("Invalid JWT Signature.");
    if (!claims.contains("aud") || !claims["aud"].is_string() || !audiences_.count(claims["aud"].get<std::string>()))
        throw badGrant("Invalid JWT: Failed audience check. The expected value was "
                       "https://oauth2.googleapis.com/token but the actual value was "
            + (claims.contains("aud") ? preview(claims["aud"]) : std::string("missing")) + ".");
    if (!claims.contains("iat") || !claims["iat"].is_number() || !claims.contains("exp") || !claims["exp"].is_number())
        throw badGrant(kBadTime);
    // Fractional times pass the number check and lose their fraction here.
    const int64_t iat = claims["iat"].get<int64_t>(), exp = claims["exp"].get<int64_t>();
    const int64_t now = nowSeconds();
    // The skew applies to the comparisons with the clock, not to the span between the claims. With
    // now = 10000, iat may be at most 10060 and exp at least 9940, and exp - iat may be 3600 but
    // not 3601.
    if (exp <= iat || exp - iat > 3600 || iat > now + kClockSkewSeconds || exp < now - kClockSkewSeconds)
        throw badGrant(kBadTime);
    std::set<std::string> scopes;
    // Doubled spaces give empty pieces, which are skipped, and the set merges repeated scopes. A
    // scope that is not a string counts as missing.
    if (claims.contains("scope") && claims["scope"].is_string())
        for (const auto& s : splitString(claims["scope"].get<std::string>(), ' '))
            if (!s.empty()) scopes.insert(s);
    if (scopes.empty()) throw oauthError("invalid_scope", "Empty or missing scope not allowed.");

    const std::string token = "ya29.emulator-" + randomAlnum(40);
    {
        std::lock_guard lock(mutex_);
        // Forget expired tokens now and then so the table stays small.
        for (auto it = tokens_.begin(); it != tokens_.end();)
            it = it->second.expiresAt < now ? tokens_.erase(it) : std::next(it);
        tokens_[token] = AccessToken{now + lifetime_, scopes};
    }
    return json{{"access_token", token}, {"expires_in", lifetime_}, {"token_type", "Bearer"}};
}

TokenService::Check TokenService::checkAccessToken(const std::string& token, std::set<std::string>* scopes) const
{
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return Check::Unknown;
    // The end is exclusive: a token issued at 1000 with a lifetime of 3600 is valid up to 4599 and
    // expired from 4600. `scopes` may be null, and it is left untouched unless the result is
    // Valid.
    if (it->second.expiresAt <= nowSeconds()) return Check::Expired;
    if (scopes) *scopes = it->second.scopes;
    return Check::Valid;
}

} // namespace emulator
