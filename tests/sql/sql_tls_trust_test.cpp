// A project's CA file: refused at once when it cannot be one, and trusted
// for the connection besides the system's certificates when it can.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "mysql_test_env.h"
#include "sql/connect_failure.h"
#include "sql/sql_helper.h"
#include "sql/tls_peer_check.h"
#include "sql/tls_trust.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

QString written(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(SQLTLSTrust, CAFileIsRefusedWithItsReasonUnlessItHoldsACertificate)
{
    VANTREL_REQUIRE_MYSQL(env);
    QTemporaryDir dir;
    const QByteArray ca = contentsOf(env.ca);
    ASSERT_TRUE(ca.startsWith("-----BEGIN CERTIFICATE-----"));
    // The key beside the CA's certificate: PEM, but no certificate.
    const QByteArray key = contentsOf(QFileInfo(env.ca).dir().filePath(QStringLiteral("ca-key.pem")));
    ASSERT_FALSE(key.isEmpty());
    const struct {
        const char* what;
        QString path;
        const char* says; // empty: accepted
    } cases[] = {
        {"the test CA", env.ca, ""},
        {"a bundle of two with text around them", written(dir, "bundle.pem", "issuer: test\n" + ca + "\n" + ca), ""},
        {"missing", dir.filePath(QStringLiteral("none.pem")), "does not exist"},
        {"a folder", dir.path(), "is not a file"},
        {"empty", written(dir, "empty.pem", {}), "holds no PEM certificate"},
        {"a private key", written(dir, "key.pem", key), "holds no PEM certificate"},
        {"a key file of another kind", written(dir, "key.json", R"({"type": "service_account"})"),
            "holds no PEM certificate"},
        {"a certificate cut short", written(dir, "cut.pem", ca.left(ca.size() / 2)), "holds no PEM certificate"},
    };
    for (const auto& c : cases) {
        const std::optional<QString> problem = caFileProblem(c.path);
        if (!*c.says) {
            EXPECT_FALSE(problem) << c.what << ": " << problem.value_or(QString()).toStdString();
            continue;
        }
        ASSERT_TRUE(problem) << c.what;
        EXPECT_TRUE(problem->contains(QString::fromUtf8(c.says)) && problem->contains(c.path))
            << c.what << ": " << problem->toStdString();
    }
}

// With a trust store that lacks the test CA, the project's CA file is what
// verifies the server; the host name is still checked with it.
TEST(SQLTLSTrust, TheProjectsCAFileVerifiesTheServerWithoutTheSystemHavingIt)
{
    VANTREL_REQUIRE_MYSQL(env);
    QTemporaryDir dir;
    const QString emptyTrust = written(dir, "no-ca.pem", {});
    ScopedEnv trust("SSL_CERT_FILE", emptyTrust.toLocal8Bit());
    ScopedEnv trustDir("SSL_CERT_DIR", dir.path().toLocal8Bit());
    auto with = [&](int port, const QString& caFile) {
        SQLCreds c = env.creds();
        c.port = port;
        c.caFile = caFile;
        return c;
    };
    const struct {
        const char* what;
        SQLCreds creds;
        SQLConnectReason reason; // none: connects
    } cases[] = {
        {"no CA file", with(env.port, {}), SQLConnectReason::certificateRejected},
        {"the test CA as the CA file", with(env.port, env.ca), SQLConnectReason::none},
        {"a certificate for another host", with(env.wrongNamePort, env.ca), SQLConnectReason::nameMismatch},
    };
    for (const auto& c : cases) {
        auto opened = awaitOutcome(SQLHelper::open(c.creds));
        ASSERT_TRUE(opened.value) << c.what;
        EXPECT_EQ(opened.value->helper != nullptr, c.reason == SQLConnectReason::none)
            << c.what << ": " << opened.value->refusal.value_or(QString()).toStdString();
        EXPECT_STREQ(connectReasonName(opened.value->reason), connectReasonName(c.reason)) << c.what;
        if (opened.value->helper) {
            auto n = awaitOutcome(opened.value->helper->count(std::nullopt, "authors", QStringLiteral("id")));
            EXPECT_EQ(n.value, 4) << c.what;
        }
    }
}

// A certificate nobody vouches for is shown with what the user needs to judge
// it; trusted by its fingerprint it lets the connection through, and another
// certificate at the pinned project's server is refused naming both.
TEST(SQLTLSTrust, APinnedCertificateIsRequiredAndAnotherOneRefused)
{
    VANTREL_REQUIRE_MYSQL(env);
    QTemporaryDir dir;
    const QString emptyTrust = written(dir, "no-ca.pem", {});
    SQLCreds creds = env.creds();

    std::optional<ServerCertificate> shown;
    {
        ScopedEnv trust("SSL_CERT_FILE", emptyTrust.toLocal8Bit());
        ScopedEnv trustDir("SSL_CERT_DIR", dir.path().toLocal8Bit());
        auto untrusted = awaitOutcome(SQLHelper::open(creds));
        ASSERT_TRUE(untrusted.value && !untrusted.value->helper);
        EXPECT_STREQ(connectReasonName(untrusted.value->reason), "certificateRejected");
        ASSERT_TRUE(untrusted.value->certificate);
        shown = untrusted.value->certificate;
        EXPECT_EQ(shown->sha256.size(), 64);
        EXPECT_TRUE(shown->subject.contains("CN=localhost")) << shown->subject.toStdString();
        EXPECT_TRUE(shown->issuer.contains("CN=Vantrel test CA")) << shown->issuer.toStdString();
        EXPECT_FALSE(shown->notBefore.isEmpty() || shown->notAfter.isEmpty());
        const QString message = untrusted.value->refusal.value_or(QString());
        for (const QString& part : {shown->sha256, shown->subject, shown->issuer, shown->notAfter,
                 QStringLiteral("trust it for this project")})
            EXPECT_TRUE(message.contains(part)) << message.toStdString();

        creds.pinnedCertificate = shown->sha256.toUpper(); // as a user may paste it
        auto pinned = awaitOutcome(SQLHelper::open(creds));
        ASSERT_TRUE(pinned.value);
        ASSERT_TRUE(pinned.value->helper) << pinned.value->refusal.value_or(QString()).toStdString();
        auto n = awaitOutcome(pinned.value->helper->count(std::nullopt, "authors", QStringLiteral("id")));
        EXPECT_EQ(n.value, 4);
    }

    // A certificate for another host, trusted by pin: the connection gets
    // past TLS (and that server, which holds no test users, turns the login
    // down).
    SQLCreds other = env.creds();
    other.port = env.wrongNamePort;
    auto mismatch = awaitOutcome(SQLHelper::open(other));
    ASSERT_TRUE(mismatch.value && mismatch.value->certificate);
    EXPECT_STREQ(connectReasonName(mismatch.value->reason), "nameMismatch");
    EXPECT_TRUE(mismatch.value->refusal->contains("is for db.example.invalid, not for " + env.host))
        << mismatch.value->refusal->toStdString();
    const QString otherFingerprint = mismatch.value->certificate->sha256;
    other.pinnedCertificate = otherFingerprint;
    auto pinnedOther = awaitOutcome(SQLHelper::open(other));
    ASSERT_TRUE(pinnedOther.value);
    EXPECT_STREQ(connectReasonName(pinnedOther.value->reason), "accessDenied");

    // The pin of one server's certificate where the other's is shown.
    other.pinnedCertificate = shown->sha256;
    auto changed = awaitOutcome(SQLHelper::open(other));
    ASSERT_TRUE(changed.value && !changed.value->helper);
    EXPECT_STREQ(connectReasonName(changed.value->reason), "certificateChanged");
    ASSERT_TRUE(changed.value->failure);
    EXPECT_EQ(changed.value->failure->kind, Failure::Kind::refused);
    const QString refusal = changed.value->refusal.value_or(QString());
    EXPECT_TRUE(refusal.contains("Trusted: SHA-256 " + shown->sha256) && refusal.contains("Shown: SHA-256 " + otherFingerprint))
        << refusal.toStdString();
}
