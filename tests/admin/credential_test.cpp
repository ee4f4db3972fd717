// The token provider's input checks, key parsing and RS256 assertions.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "admin/client/credential.h"
#include "admin/client/firebase_admin_app.h"
#include "test_keys.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

template <typename F> QString credentialError(F&& f)
{
    try {
        f();
    } catch (const CredentialError& e) {
        return e.message;
    }
    return QString();
}

bool verifyRs256(const QString& privatePem, const QByteArray& data, const QByteArray& signature)
{
    const QByteArray pem = privatePem.toLatin1();
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
            == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

} // namespace

TEST(CredentialTest, TokenProviderInputChecks)
{
    const QString missing
        = "The given credentials do not contain all the fields: client_id, private_key and client_email.";
    const std::string pem = test::testPrivateKeyPem().toStdString();
    const Json complete
        = {{"client_id", "1"}, {"client_email", "a@b"}, {"private_key", pem}, {"type", "service_account"}};
    for (const char* field : {"client_id", "client_email", "private_key"}) {
        Json key = complete;
        key.erase(field);
        EXPECT_EQ(credentialError([&] { ServiceAccountCredentials::fromJson(key); }), missing) << field;
        key = complete;
        key[field] = 5; // a value that is not a text counts as missing
        EXPECT_EQ(credentialError([&] { ServiceAccountCredentials::fromJson(key); }), missing) << field;
    }
    Json user = complete;
    user["type"] = "authorized_user";
    EXPECT_EQ(credentialError([&] { ServiceAccountCredentials::fromJson(user); }),
        "The given credentials are not of type service_account (was: authorized_user).");
    EXPECT_EQ(credentialError([&] { ServiceAccountCredentials::fromJson(complete); }), "");
}

TEST(CredentialTest, BadPrivateKeyFailsCertAtOnce)
{
    for (const QString& bad : {QString(""), QString("not a key"),
             QString("-----BEGIN "
                     "PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")}) {
        const QString error = credentialError([&] { Credential::cert("a@b", bad, "1"); });
        EXPECT_TRUE(error.startsWith("Invalid private key")) << error.toStdString();
        EXPECT_FALSE(error.contains("BEGIN")); // the key itself is never echoed
    }
    // An EC key is a valid PEM but not an RSA key.
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, ec, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    const QString ecPem = QString::fromLatin1(data, int(len));
    BIO_free(bio);
    EVP_PKEY_free(ec);
    EXPECT_EQ(credentialError([&] { Credential::cert("a@b", ecPem, "1"); }),
        "Invalid private key: the key is not an RSA key.");
}

TEST(CredentialTest, SignedAssertionIsAValidRs256Jwt)
{
    CredentialOptions options;
    options.tokenUri = QUrl("http://127.0.0.1:9/token");
    options.clock = [] { return QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC); };
    const Credential credential
        = Credential::cert("svc@p.iam.gserviceaccount.com", test::testPrivateKeyPem(), "42", options);
    EXPECT_EQ(credential.clientId(), "42");
    const QByteArray jwt = credential.serviceAccount()->signedAssertion({kCloudPlatformScope, kFirebaseScope});
    const QList<QByteArray> parts = jwt.split('.');
    ASSERT_EQ(parts.size(), 3);
    const auto decode = [](const QByteArray& part) {
        return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    EXPECT_EQ(decode(parts[0]).toStdString(), R"({"alg":"RS256","typ":"JWT"})");
    const Json claims = Json::parse(decode(parts[1]).toStdString());
    EXPECT_EQ(claims.dump(),
        R"({"iss":"svc@p.iam.gserviceaccount.com","scope":"https://www.googleapis.com/auth/cloud-platform https://www.googleapis.com/auth/firebase","aud":"http://127.0.0.1:9/token","exp":1700003600,"iat":1700000000})");
    EXPECT_FALSE(parts[2].contains('='));
    EXPECT_TRUE(verifyRs256(test::testPrivateKeyPem(), parts[0] + '.' + parts[1], decode(parts[2])));
    EXPECT_FALSE(verifyRs256(test::testPrivateKeyPem(), parts[0] + '.' + parts[1] + "x", decode(parts[2])));
}

TEST(AdminSettingsTest, EmulatorVariables)
{
    qunsetenv("FIRESTORE_EMULATOR_HOST");
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    AdminSettings defaults = AdminSettings::fromEnvironment();
    EXPECT_EQ(defaults.firestoreApiHost.toString(), "https://firestore.googleapis.com/");
    EXPECT_EQ(defaults.authApiHost.toString(), "https://identitytoolkit.googleapis.com/");
    qputenv("FIRESTORE_EMULATOR_HOST", "127.0.0.1:8080");
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", "localhost:9099");
    AdminSettings emu = AdminSettings::fromEnvironment();
    EXPECT_EQ(emu.firestoreApiHost.toString(), "http://127.0.0.1:8080/");
    EXPECT_EQ(emu.authApiHost.toString(), "http://localhost:9099/identitytoolkit.googleapis.com/");
    qunsetenv("FIRESTORE_EMULATOR_HOST");
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
}
