// The token provider's input checks, key parsing and RS256 assertions.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "admin/client/api_client.h"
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
        "Invalid private key: the key is not an RSA key (it is EC).");
}

// Key files that must be refused before they are saved, each with the words
// of its reason; the key Google issues (and an emulator's short project id)
// passes.
TEST(CredentialTest, HostileKeyFilesAreRefusedWithTheirReason)
{
    const Json good = {{"type", "service_account"}, {"project_id", "demo"}, {"private_key_id", "k1"},
        {"private_key", test::testPrivateKeyPem().toStdString()}, {"client_email", "sa@demo.iam.gserviceaccount.com"},
        {"client_id", "1"}, {"auth_uri", "https://accounts.google.com/o/oauth2/auth"},
        {"token_uri", "https://oauth2.googleapis.com/token"}};
    const std::string ec = test::privateKeyPem(EVP_EC_gen("P-256")).toStdString();
    const std::string ed25519 = test::privateKeyPem(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")).toStdString();
    const struct {
        const char* name;
        const char* field;
        Json value;
        const char* reason; // empty: accepted
    } cases[] = {
        {"the key Google issues", "project_id", "demo", ""},
        {"a real project id", "project_id", "my-project-123456", ""},
        {"a domain-scoped project id", "project_id", "example.com:my-project", ""},
        {"an EC key", "private_key", ec, "the key is not an RSA key (it is EC)"},
        {"an Ed25519 key", "private_key", ed25519, "the key is not an RSA key (it is ED25519)"},
        {"junk PEM", "private_key", test::armouredJunk("AAAA\n"), "not a PEM RSA private key"},
        {"an OAuth user's file", "type", "authorized_user", "\"type\" is \"authorized_user\", not \"service_account\""},
        {"no client e-mail", "client_email", "", "\"client_email\" is empty"},
        {"no project id", "project_id", " ", "\"project_id\" is empty"},
        {"a slash", "project_id", "demo/x", "\"project_id\" \"demo/x\" is not a Google Cloud project id"},
        {"parent folders", "project_id", "../../etc", "is not a Google Cloud project id"},
        {"a path, a query and a fragment", "project_id", "demo/../x?y#z", "is not a Google Cloud project id"},
        {"a question mark", "project_id", "demo?alt=media", "is not a Google Cloud project id"},
        {"a hash", "project_id", "demo#x", "is not a Google Cloud project id"},
        {"upper case", "project_id", "Demo", "is not a Google Cloud project id"},
        {"a line break after the id", "project_id", "demo\n", "is not a Google Cloud project id"},
        {"a percent sign", "project_id", "demo%2F..", "is not a Google Cloud project id"},
    };
    for (const auto& c : cases) {
        Json key = good;
        key[c.field] = c.value;
        const std::optional<QString> problem = serviceAccountKeyProblem(key);
        if (!*c.reason) {
            EXPECT_FALSE(problem) << c.name << ": " << problem.value_or(QString()).toStdString();
            continue;
        }
        ASSERT_TRUE(problem) << c.name << " was accepted";
        EXPECT_TRUE(problem->contains(QLatin1String(c.reason))) << c.name << ": " << problem->toStdString();
        EXPECT_FALSE(problem->contains(QLatin1String("BEGIN"))) << c.name << ": the key itself is never echoed";
    }
}

// A project id is a single path segment of every request: one that is not a
// project id is refused when the app is made, and the one writer of path
// segments keeps "/", "?", "#" and "%" from ever changing a path or a query.
TEST(CredentialTest, ProjectIdsNeverChangeTheRequestPath)
{
    const Credential credential = Credential::cert("a@b", test::testPrivateKeyPem(), "1");
    for (const char* hostile : {"../../etc", "demo/../x?y#z", "demo?x", "demo#x", "", "demo-"}) {
        EXPECT_THROW(
            FirebaseAdminApp::initializeApp(QString::fromUtf8(hostile), credential, AdminSettings()), ArgumentError)
            << hostile;
    }
    EXPECT_NO_THROW(FirebaseAdminApp::initializeApp(QStringLiteral("demo"), credential, AdminSettings()));

    EXPECT_EQ(encodePathSegment("demo/../x?y#z"), "demo%2F..%2Fx%3Fy%23z");
    const QUrl url = apiUrl(QUrl(QStringLiteral("https://firestore.example/")),
        QStringLiteral("v1/projects/") + encodePathSegment("demo/../x?y#z")
            + QStringLiteral("/databases/(default)/documents:listCollectionIds"),
        {});
    EXPECT_EQ(url.path(QUrl::FullyEncoded),
        QStringLiteral("/v1/projects/demo%2F..%2Fx%3Fy%23z/databases/(default)/documents:listCollectionIds"));
    EXPECT_EQ(url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded), url.path(QUrl::FullyEncoded));
    EXPECT_EQ(url.query(), QStringLiteral("alt=json"));
    EXPECT_FALSE(url.hasFragment());
    // "." and ".." cannot be written into a URL path at all (they are
    // resolved, encoded or not), so a resource name holding one is refused.
    for (const char* name : {"projects/../../etc/databases/(default)", "projects/demo/databases/(default)/documents/."})
        EXPECT_THROW(encodeFullUri(QString::fromUtf8(name)), ArgumentError) << name;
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
