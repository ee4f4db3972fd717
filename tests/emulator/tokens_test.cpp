// The OAuth 2.0 token endpoint (JWT-bearer grant) and the authorisation of
// admin calls, over real HTTP.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <chrono>

#include "emulator_client.h"
#include "support/await.h"

using namespace vantrel::test;

namespace {

const char* kGoogleTokenUri = "https://oauth2.googleapis.com/token";
const char* kCloudScope = "https://www.googleapis.com/auth/cloud-platform https://www.googleapis.com/auth/firebase";

struct Key {
    EVP_PKEY* key = nullptr;
    Key() { key = EVP_RSA_gen(2048); }
    ~Key() { EVP_PKEY_free(key); }
    std::string privatePem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        std::string out(data, n);
        BIO_free(bio);
        return out;
    }
    std::string publicPem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        std::string out(data, n);
        BIO_free(bio);
        return out;
    }
};

std::string b64url(const std::string& in)
{
    return QByteArray::fromStdString(in)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string sign(const Key& key, const json& header, const json& claims)
{
    const std::string signedPart = b64url(header.dump()) + "." + b64url(claims.dump());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.key);
    EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size());
    std::string signature(length, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
        reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size());
    EVP_MD_CTX_free(ctx);
    signature.resize(length);
    return signedPart + "." + b64url(signature);
}

int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* kEmail = "svc@p1.iam.gserviceaccount.com";

class TokensTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        trusted = new Key;
        trustedPem = new Key;
        stranger = new Key;
        const json keyFile = {{"type", "service_account"}, {"project_id", "p1"}, {"private_key_id", "k1"},
            {"private_key", trusted->privatePem()}, {"client_email", kEmail}, {"client_id", "1"},
            {"token_uri", kGoogleTokenUri}};
        QFile f(dir->filePath("key.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(keyFile.dump()));
        f.close();
        QFile pem(dir->filePath("public.pem"));
        ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
        pem.write(QByteArray::fromStdString(trustedPem->publicPem()));
        pem.close();
        emulator = new EmulatorProcess({"--project", "p1", "--trust-key", f.fileName(), "--trust-key", pem.fileName()});
        ASSERT_TRUE(emulator->start());
    }
    static void TearDownTestSuite()
    {
        delete emulator;
        delete trusted;
        delete trustedPem;
        delete stranger;
        delete dir;
    }

    static json claims(int64_t iat, int64_t exp, const std::string& aud = kGoogleTokenUri,
        const char* scope = kCloudScope, const char* iss = kEmail)
    {
        json c = {{"iss", iss}, {"aud", aud}, {"iat", iat}, {"exp", exp}};
        if (scope) c["scope"] = scope;
        return c;
    }
    static Reply exchange(const std::string& assertion, const QString& path = "/token",
        const QString& grant = "urn:ietf:params:oauth:grant-type:jwt-bearer")
    {
        QUrlQuery form;
        form.addQueryItem("grant_type", grant);
        form.addQueryItem("assertion", QString::fromStdString(assertion));
        return callRaw(*emulator, "POST", path, form.toString(QUrl::FullyEncoded).toUtf8(), "",
            "application/x-www-form-urlencoded");
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline Key* trusted = nullptr;
    static inline Key* trustedPem = nullptr;
    static inline Key* stranger = nullptr;
    static inline EmulatorProcess* emulator = nullptr;
};

} // namespace

TEST_F(TokensTest, AssertionTable)
{
    const json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "k1"}};
    const int64_t t = now();
    struct Case {
        const char* name;
        std::string assertion;
        const char* error; // nullptr: a token is issued
        const char* description; // part of error_description
        QString path = "/token";
    };
    const std::string ownAudience = emulator->baseUrl().toStdString() + "/token";
    const std::vector<Case> cases = {
        {"good assertion", sign(*trusted, header, claims(t, t + 3600)), nullptr, nullptr},
        {"good assertion on the long path", sign(*trusted, header, claims(t, t + 3600)), nullptr, nullptr,
            "/oauth2.googleapis.com/token"},
        {"own token URL as audience", sign(*trusted, header, claims(t, t + 600, ownAudience)), nullptr, nullptr},
        {"trusted PEM public key, any issuer",
            sign(*trustedPem, header, claims(t, t + 600, kGoogleTokenUri, kCloudScope, "x@y")), nullptr, nullptr},
        {"bad signature", sign(*stranger, header, claims(t, t + 3600)), "invalid_grant", "Invalid JWT Signature."},
        {"tampered claims",
            [&] {
                std::string a = sign(*trusted, header, claims(t, t + 3600));
                const auto dot = a.find('.');
                return a.substr(0, dot + 1)
                    + b64url(claims(t, t + 3600, kGoogleTokenUri, "https://www.googleapis.com/auth/firebase").dump())
                    + a.substr(a.rfind('.'));
            }(),
            "invalid_grant", "Invalid JWT Signature."},
        {"wrong audience", sign(*trusted, header, claims(t, t + 3600, "https://example.com/token")), "invalid_grant",
            "audience"},
        {"expired", sign(*trusted, header, claims(t - 7200, t - 3600)), "invalid_grant", "short-lived token"},
        {"too long-lived", sign(*trusted, header, claims(t, t + 3601)), "invalid_grant", "short-lived token"},
        {"issued in the future", sign(*trusted, header, claims(t + 600, t + 1200)), "invalid_grant",
            "short-lived token"},
        // The trusted PEM key accepts any issuer, so an unknown key fails on its signature.
        {"unknown key and issuer",
            sign(*stranger, header, claims(t, t + 3600, kGoogleTokenUri, kCloudScope, "else@x.com")), "invalid_grant",
            "Invalid JWT Signature."},
        {"no scope", sign(*trusted, header, claims(t, t + 3600, kGoogleTokenUri, nullptr)), "invalid_scope",
            "Empty or missing scope"},
        {"HS256 header", sign(*trusted, json{{"alg", "HS256"}, {"typ", "JWT"}}, claims(t, t + 3600)), "invalid_grant",
            "Invalid JWT Signature."},
        {"not a JWT", "abc", "invalid_grant", "Invalid JWT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = exchange(c.assertion, c.path);
        if (!c.error) {
            ASSERT_EQ(r.status, 200) << r.raw.toStdString();
            EXPECT_EQ(r.body["token_type"], "Bearer");
            EXPECT_EQ(r.body["expires_in"], 3600);
            const std::string token = r.body["access_token"];
            EXPECT_EQ(call(*emulator, "GET", "/v1/projects/p1/databases/(default)/documents/c/missing", nullptr,
                          QByteArray::fromStdString("Bearer " + token))
                          .status,
                404)
                << "the issued token authorises Firestore calls";
            continue;
        }
        EXPECT_EQ(r.status, 400) << r.raw.toStdString();
        EXPECT_EQ(r.body.value("error", ""), c.error);
        EXPECT_NE(r.body.value("error_description", "").find(c.description), std::string::npos) << r.raw.toStdString();
    }
    const Reply grant = exchange(sign(*trusted, header, claims(t, t + 60)), "/token", "client_credentials");
    EXPECT_EQ(grant.body.value("error", ""), "unsupported_grant_type");
}

TEST_F(TokensTest, AdminCallsNeedAValidBearer)
{
    const int64_t t = now();
    const json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    const std::string good = exchange(sign(*trusted, header, claims(t, t + 3600))).body["access_token"];
    const std::string narrow = exchange(
        sign(*trusted, header, claims(t, t + 3600, kGoogleTokenUri, "https://www.googleapis.com/auth/userinfo.email")))
                                   .body["access_token"];
    struct Case {
        QByteArray authorization;
        int status;
        const char* errorStatus;
    };
    const std::vector<Case> cases = {
        {"", 401, "UNAUTHENTICATED"},
        {"Bearer owner", 200, nullptr},
        {"Bearer " + QByteArray::fromStdString(good), 200, nullptr},
        {"Bearer ya29.made-up", 401, "UNAUTHENTICATED"},
        {"Basic b3duZXI6", 401, "UNAUTHENTICATED"},
        {"Bearer " + QByteArray::fromStdString(narrow), 403, "PERMISSION_DENIED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authorization.toStdString());
        for (const QString path : {QStringLiteral("/v1/projects/p1/databases/(default)/documents/c?pageSize=1"),
                 QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/p1/accounts:batchGet")}) {
            const Reply r = call(*emulator, "GET", path, nullptr, c.authorization);
            EXPECT_EQ(r.status, c.status) << path.toStdString() << " " << r.raw.toStdString();
            if (c.errorStatus) {
                EXPECT_EQ(errorOf(r).value("status", ""), c.errorStatus);
                EXPECT_EQ(errorOf(r).value("code", 0), c.status);
            }
        }
    }
}

TEST(TokenLifetime, ExpiredAccessTokenIsRefused)
{
    QTemporaryDir dir;
    Key key;
    const json keyFile = {{"type", "service_account"}, {"private_key", key.privatePem()}, {"client_email", kEmail}};
    QFile f(dir.filePath("key.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(keyFile.dump()));
    f.close();
    EmulatorProcess emulator({"--trust-key", f.fileName(), "--token-lifetime", "1"});
    ASSERT_TRUE(emulator.start());
    const int64_t t = now();
    QUrlQuery form;
    form.addQueryItem("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
    form.addQueryItem("assertion",
        QString::fromStdString(sign(key, json{{"alg", "RS256"}, {"typ", "JWT"}},
            json{{"iss", kEmail}, {"aud", kGoogleTokenUri}, {"iat", t}, {"exp", t + 3600}, {"scope", kCloudScope}})));
    const Reply issued = callRaw(emulator, "POST", "/token", form.toString(QUrl::FullyEncoded).toUtf8(), "",
        "application/x-www-form-urlencoded");
    ASSERT_EQ(issued.status, 200) << issued.raw.toStdString();
    EXPECT_EQ(issued.body["expires_in"], 1);
    const QByteArray bearer = "Bearer " + QByteArray::fromStdString(issued.body["access_token"].get<std::string>());
    // Only the key file is trusted here: an unknown issuer has no account.
    QUrlQuery stranger;
    stranger.addQueryItem("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
    stranger.addQueryItem("assertion",
        QString::fromStdString(sign(key, json{{"alg", "RS256"}},
            json{{"iss", "else@x.com"}, {"aud", kGoogleTokenUri}, {"iat", t}, {"exp", t + 60},
                {"scope", kCloudScope}})));
    const Reply unknown = callRaw(emulator, "POST", "/token", stranger.toString(QUrl::FullyEncoded).toUtf8(), "",
        "application/x-www-form-urlencoded");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body.value("error_description", ""), "Invalid grant: account not found");

    // The token lives one second (counted in whole seconds): ask until it has expired.
    Reply r;
    EXPECT_TRUE(waitFor([&] {
        r = call(emulator, "GET", "/v1/projects/p1/databases/(default)/documents/c", nullptr, bearer);
        return r.status != 200;
    }));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(errorOf(r).value("status", ""), "UNAUTHENTICATED");
}
