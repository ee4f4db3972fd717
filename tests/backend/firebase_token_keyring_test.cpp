// Where the Firebase backend keeps its sign-in between runs, chosen as the
// app chooses at start: the real keyring of scripts/test-servers/keyring.sh
// where there is one, else an owner-only file of the data folder. A helper
// program runs each start under the session bus of the case.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/firebase_database.h"
#include "backend/firebase_rest_backend.h"
#include "backend/keyring.h"
#include "backend/keyring_refresh_token_store.h"
#include "backend_test_util.h"
#include "keyring_test_util.h"
#include "support/emulator_process.h"
#include "support/qstring_printer.h"
#include "support/test_support.h"

namespace vantrel::test {
namespace {

const char* const kProject = "vantrel-token-test";
const char* const kSlot = "firebase-session";

class SignInKept : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Keyring::available()) {
            VANTREL_NEEDS_SERVER(
                "keyring", "no Secret Service on the session bus; scripts/test-servers/keyring.sh starts one");
        }
        ASSERT_TRUE(emulator_.start()) << "the emulator did not start";
    }

    QString folder(const char* name) const { return tmp_.filePath(QLatin1String(name)); }

    // One start of the app on `dataFolder`; `bus` empty: the test's own keyring.
    ChildRun start(const QString& dataFolder, const QString& bus, const QStringList& args)
    {
        QMap<QString, QString> env{{QStringLiteral("VANTREL_BACKEND"), QStringLiteral("firebase")},
            {QStringLiteral("VANTREL_FIREBASE_API_KEY"), QStringLiteral("test-api-key")},
            {QStringLiteral("VANTREL_FIREBASE_PROJECT_ID"), QLatin1String(kProject)},
            {QStringLiteral("VANTREL_FIREBASE_EMULATOR_HOST"), emulator_.hostPort()},
            {QStringLiteral("VANTREL_DATA_DIR"), dataFolder},
            {QStringLiteral("XDG_CONFIG_HOME"), tmp_.filePath(QStringLiteral("config"))}};
        if (!bus.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        return runProgram(QStringLiteral(VANTREL_TOKEN_CHILD), env, args);
    }
    ChildRun signUp(const QString& dataFolder, const QString& bus, const QString& email)
    {
        return start(dataFolder, bus, {QStringLiteral("signup"), email, QStringLiteral("secret-1")});
    }
    ChildRun restart(const QString& dataFolder, const QString& bus)
    {
        return start(dataFolder, bus, {QStringLiteral("restore")});
    }

    static QString tokenFile(const QString& dataFolder)
    {
        return QDir(dataFolder).filePath(QStringLiteral("tokens/") + QLatin1String(kSlot));
    }
    // The token of `dataFolder` in the test's own keyring; empty when none.
    static QByteArray keyringToken(const QString& dataFolder)
    {
        const KeyringRead read
            = await(Keyring().read(KeyringRefreshTokenStore::entryName(dataFolder, QLatin1String(kSlot))));
        return read.status == KeyringStatus::Ok ? read.secret : QByteArray();
    }

    QTemporaryDir tmp_;
    EmulatorProcess emulator_{QStringList{QStringLiteral("--project"), QLatin1String(kProject)}};
};

TEST_F(SignInKept, ASignInSurvivesARestartInTheKeyringOrElseInTheOwnerOnlyFile)
{
    struct Case {
        const char* name;
        QString bus;
        bool keyring;
    } cases[] = {{"keyring", QString(), true}, {"no-keyring", QLatin1String(kNoSessionBus), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = folder(c.name);
        const QString email = QStringLiteral("%1@example.com").arg(QLatin1String(c.name));
        const ChildRun first = signUp(dir, c.bus, email);
        ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
        EXPECT_EQ(first.out.trimmed(), QStringLiteral("user ") + email);

        const ChildRun second = restart(dir, c.bus);
        ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
        EXPECT_EQ(second.out.trimmed(), QStringLiteral("user ") + email);
        EXPECT_EQ(QFile::exists(tokenFile(dir)), !c.keyring);
        EXPECT_EQ(keyringToken(dir).isEmpty(), !c.keyring);
    }
    // Entries are per data folder: another installation on the same keyring
    // is not signed in by them.
    const ChildRun other = restart(folder("other"), QString());
    ASSERT_EQ(other.exitCode, 0) << other.err.toStdString();
    EXPECT_EQ(other.out.trimmed(), QStringLiteral("user none"));
}

TEST_F(SignInKept, ATokenOfARunWithoutAKeyringMovesIntoTheKeyring)
{
    const QString dir = folder("moved");
    ASSERT_EQ(signUp(dir, QLatin1String(kNoSessionBus), QStringLiteral("mo@example.com")).exitCode, 0);
    QFile file(tokenFile(dir));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray token = file.readAll().trimmed();
    file.close();
    ASSERT_FALSE(token.isEmpty());

    for (int run = 0; run < 2; ++run) {
        const ChildRun restarted = restart(dir, QString());
        ASSERT_EQ(restarted.exitCode, 0) << restarted.err.toStdString();
        EXPECT_EQ(restarted.out.trimmed(), QStringLiteral("user mo@example.com"));
        EXPECT_FALSE(QFile::exists(tokenFile(dir)));
        EXPECT_EQ(keyringToken(dir), token);
    }
}

TEST_F(SignInKept, ALockedKeyringIsReportedNeitherSigningOutNorWritingTheTokenElsewhere)
{
    PrivateKeyring keyring;
    const QString dir = folder("locked");
    ASSERT_EQ(signUp(dir, keyring.bus(), QStringLiteral("lo@example.com")).exitCode, 0);
    keyring.lock();

    const ChildRun locked = restart(dir, keyring.bus());
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_TRUE(locked.err.contains(QLatin1String("Unlock the keyring"))) << locked.err.toStdString();
    EXPECT_FALSE(QFile::exists(tokenFile(dir)));
    // Still the signed-in user of the data folder, for when the keyring is unlocked.
    EXPECT_TRUE(QFile::exists(QDir(dir).filePath(QStringLiteral("firebase/user.json"))));
}

// With a keyring, the offline copy of the saved projects holds their secret
// parts sealed, never in the clear.
TEST_F(SignInKept, TheOfflineCopyIsSealedWhileAKeyringIsThere)
{
    const QString dir = folder("sealed");
    FirebaseRestSettings settings;
    settings.apiKey = QStringLiteral("test-api-key");
    settings.projectId = QLatin1String(kProject);
    settings.emulatorHost = emulator_.hostPort();
    FirebaseRestBackend backend(settings, dir, std::make_unique<KeyringRefreshTokenStore>(dir));
    backend.setPollInterval(100);
    await(backend.open());
    const BackendUser user = await(
        backend.createUserWithEmailAndPassword(QStringLiteral("sealed@example.com"), QStringLiteral("secret-1")));
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["name"] = "shop";
    record["userId"] = user.uid.toStdString();
    record["bytes"] = {{"host", "db.example.com"}, {"port", 3306}, {"userName", "app"},
        {"password", "Very-Secret-Pw-42"}, {"databaseName", "shop"}, {"name", "shop"}};
    record["projectType"] = "SQL";
    await(backend.add(QStringLiteral("firebase_creds"), record));
    QObject owner;
    SnapshotRecorder live(FirebaseDatabase(&backend).fetchUserCreds(&owner));
    ASSERT_TRUE(waitFor([&] { return live.count > 0 && !live.last.empty(); }));
    const QString cache = QDir(dir).filePath(QStringLiteral("firebase/cache-%1.json").arg(user.uid));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(cache); }));
    QFile file(cache);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains("Very-Secret-Pw-42"));
    EXPECT_TRUE(bytes.contains("vantrel-sealed:1:")) << bytes.toStdString();
    // The records on screen are the clear ones.
    EXPECT_EQ(live.last.front().data["bytes"]["password"], "Very-Secret-Pw-42");
}

} // namespace
} // namespace vantrel::test
