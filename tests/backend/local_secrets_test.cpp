// Saved projects' secrets at rest: sealed with a data key kept in a real
// Secret Service keyring (scripts/test-servers/keyring.sh), kept in the clear
// without one, and never lost or rewritten when their key cannot be had: a key
// gone from the keyring leaves its records listed, marked, until each is
// entered again or deleted.
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "backend/keyring.h"
#include "backend/local_backend.h"
#include "backend_test_util.h"
#include "keyring_test_util.h"
#include "support/await.h"
#include "support/qstring_printer.h"
#include "support/test_support.h"

namespace vantrel::test {
namespace {

using json = nlohmann::ordered_json;

const char* const kCollection = "firebase_creds";
const char* const kOwner = "secrets-owner";
const char* const kKeyMarker = "TEST-ONLY-PRIVATE-KEY-MATERIAL";
const char* const kPassword = "Pa55-word-of-the-secrets-test";
const char* const kNoBus = kNoSessionBus;

json firebaseRecord()
{
    const std::string keyFile = std::string(R"({"type":"service_account","project_id":"secrets-test","private_key":")")
        + kKeyMarker + R"("})";
    json bytes = json::array();
    for (unsigned char c : keyFile) bytes.push_back(int(c));
    return {{"name", "secrets-test"}, {"userId", kOwner}, {"bytes", bytes}, {"projectType", "FIREBASE"}};
}

json sqlRecord()
{
    const json creds = {{"host", "db.secrets.test"}, {"name", "Shop"}, {"port", 3306}, {"userName", "shop"},
        {"password", kPassword}, {"databaseName", "shop"}};
    return {{"name", "Shop"}, {"userId", kOwner}, {"bytes", creds}, {"projectType", "SQL"}};
}

// The records as callers see them, in a fixed order.
std::vector<json> sortedData(const std::vector<StoredDocument>& documents)
{
    std::vector<json> data;
    for (const auto& d : documents) data.push_back(d.data);
    std::sort(data.begin(), data.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
    return data;
}

const std::vector<json> kExpected = [] {
    std::vector<json> records{firebaseRecord(), sqlRecord()};
    std::sort(records.begin(), records.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
    return records;
}();

// Texts that give a secret away when found in the data folder's files.
std::vector<QByteArray> secretTexts()
{
    return {QByteArray(kPassword), QByteArray::fromStdString(firebaseRecord()["bytes"].dump()), QByteArray(kKeyMarker)};
}

// The stored rows, read straight from the file: documents and the store's own entries.
QString storedRows(const QString& folder)
{
    static int counter = 0;
    const QString name = QStringLiteral("secrets-test-%1").arg(++counter);
    QString rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(folder).filePath(QLatin1String(LocalBackend::kFileName)));
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT collection || '/' || id || ' ' || data FROM documents ORDER BY 1")));
        while (q.next()) rows += q.value(0).toString() + QLatin1Char('\n');
        if (q.exec(QStringLiteral("SELECT name || '=' || value FROM store_meta ORDER BY 1")))
            while (q.next()) rows += q.value(0).toString() + QLatin1Char('\n');
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

void runSqlOn(const QString& folder, const QStringList& statements)
{
    const QString name = QStringLiteral("secrets-test-writer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(folder).filePath(QLatin1String(LocalBackend::kFileName)));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& sql : statements) ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The helper program on the given session bus.
ChildRun runChild(const QString& bus, const QStringList& args)
{
    return runProgram(QStringLiteral(VANTREL_SECRETS_CHILD), {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus}}, args);
}

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Keyring::available()) {
            VANTREL_NEEDS_SERVER("keyring",
                "no Secret Service on the session bus; scripts/test-servers/keyring.sh starts one");
        }
        ASSERT_TRUE(dir_.isValid());
    }
    QString folder() const { return dir_.path(); }
    QTemporaryDir dir_;
};

TEST_F(SecretsTest, SavedProjectsAreSealedWithAKeyInTheKeyringAndReadBackIntact)
{
    {
        auto backend = openBackend(folder());
        await(backend->add(QLatin1String(kCollection), firebaseRecord()));
        await(backend->add(QLatin1String(kCollection), sqlRecord()));
        EXPECT_EQ(backend->secretsMode(), LocalBackend::SecretsMode::Keyring);
        const auto read = await(backend->whereEqualOnce(QLatin1String(kCollection), QStringLiteral("userId"), kOwner));
        EXPECT_EQ(sortedData(read), kExpected);
    }
    // A new process has only the keyring's copy of the key.
    auto again = openBackend(folder());
    const auto read = await(again->whereEqualOnce(QLatin1String(kCollection), QStringLiteral("userId"), kOwner));
    EXPECT_EQ(sortedData(read), kExpected);
    again.reset();

    const QByteArray files = allBytesBelow(folder());
    for (const QByteArray& secret : secretTexts()) EXPECT_FALSE(files.contains(secret)) << secret.toStdString();
    EXPECT_EQ(storedRows(folder()).count(QLatin1String("vantrel-sealed:1:")), 2);
}

TEST_F(SecretsTest, WithoutAKeyringSecretsStayInTheOwnerOnlyFileAsBefore)
{
    const ChildRun add = runChild(
        QLatin1String(kNoBus), {folder(), QStringLiteral("add"), QString::fromStdString(sqlRecord().dump())});
    ASSERT_EQ(add.exitCode, 0) << add.err.toStdString();
    EXPECT_TRUE(add.out.endsWith(QLatin1String("mode file\n"))) << add.out.toStdString();
    const ChildRun read = runChild(QLatin1String(kNoBus), {folder(), QStringLiteral("read"), QLatin1String(kOwner)});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(read.out, QString::fromStdString(sqlRecord().dump()) + QStringLiteral("\nmode file\n"));

    EXPECT_TRUE(storedRows(folder()).contains(QLatin1String(kPassword)));
    const QFileInfo file(QDir(folder()).filePath(QLatin1String(LocalBackend::kFileName)));
    EXPECT_EQ(file.permissions() & 0x0077, 0) << "the data file is readable by others";
}

TEST_F(SecretsTest, RecordsOfAnEarlierVersionAreReadAndSealedOnFirstUse)
{
    for (const json& record : {firebaseRecord(), sqlRecord()}) {
        const ChildRun add
            = runChild(QLatin1String(kNoBus), {folder(), QStringLiteral("add"), QString::fromStdString(record.dump())});
        ASSERT_EQ(add.exitCode, 0) << add.err.toStdString();
    }
    // The layout an earlier version wrote.
    runSqlOn(folder(), {QStringLiteral("DROP TABLE store_meta"), QStringLiteral("PRAGMA user_version = 1")});
    ASSERT_TRUE(storedRows(folder()).contains(QLatin1String(kPassword)));

    {
        auto backend = openBackend(folder());
        const auto read = await(backend->whereEqualOnce(QLatin1String(kCollection), QStringLiteral("userId"), kOwner));
        EXPECT_EQ(sortedData(read), kExpected);
        EXPECT_EQ(backend->secretsMode(), LocalBackend::SecretsMode::Keyring);
        const auto second
            = await(backend->whereEqualOnce(QLatin1String(kCollection), QStringLiteral("userId"), kOwner));
        EXPECT_EQ(sortedData(second), kExpected);
    }
    EXPECT_EQ(storedRows(folder()).count(QLatin1String("vantrel-sealed:1:")), 2);
    const QByteArray files = allBytesBelow(folder());
    for (const QByteArray& secret : secretTexts()) EXPECT_FALSE(files.contains(secret)) << secret.toStdString();
}

// The bytes of the data file and of its write-ahead log, as they are on disk now.
QByteArray storeFiles(const QString& folder)
{
    QByteArray all;
    for (const char* suffix : {"", "-wal"}) {
        QFile file(QDir(folder).filePath(QLatin1String(LocalBackend::kFileName) + QLatin1String(suffix)));
        if (file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
}

TEST_F(SecretsTest, ADamagedRecordIsReadAsOneUnreadableRecordAndLeftAsItIs)
{
    // How one stored record is damaged: its stored text in, the damaged text out.
    struct Case {
        const char* name;
        std::function<QString(QString)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"16 bytes of the ciphertext changed",
            [](QString text) {
                const qsizetype at = text.indexOf(QLatin1String("vantrel-sealed:1:")) + 40;
                for (qsizetype i = at; i < at + 16; ++i) text[i] = text[i] == QLatin1Char('A') ? 'B' : 'A';
                return text;
            },
            "cannot be decrypted"},
        {"not JSON any more", [](QString text) { return text.replace(QLatin1String("\",\"bytes\""), "\"bytes\""); },
            "damaged (it is not valid JSON text)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        json other = sqlRecord();
        other["name"] = "Other";
        QString damagedId;
        {
            auto backend = openBackend(dir.path());
            await(backend->add(QLatin1String(kCollection), firebaseRecord()));
            damagedId = await(backend->add(QLatin1String(kCollection), sqlRecord()));
            await(backend->add(QLatin1String(kCollection), other));
        }
        const QString row = storedRows(dir.path()).split(QLatin1Char('\n')).filter(damagedId).first();
        const QString text = row.section(QLatin1Char(' '), 1);
        runSqlOn(dir.path(),
            {QStringLiteral("UPDATE documents SET data = '%1' WHERE id = '%2'").arg(c.damage(text), damagedId)});
        const QByteArray before = storeFiles(dir.path());

        auto backend = openBackend(dir.path());
        const auto read = await(backend->whereEqualOnce(QLatin1String(kCollection), QStringLiteral("userId"), kOwner));
        ASSERT_EQ(read.size(), 3u);
        std::vector<json> readable;
        for (const StoredDocument& document : read) {
            if (document.id != damagedId) {
                EXPECT_TRUE(document.error.isEmpty()) << document.error.toStdString();
                readable.push_back(document.data);
                continue;
            }
            EXPECT_TRUE(document.error.contains(QLatin1String(c.reason))) << document.error.toStdString();
            EXPECT_TRUE(document.error.contains(QLatin1String("not been changed"))) << document.error.toStdString();
        }
        std::sort(readable.begin(), readable.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
        EXPECT_EQ(readable, (std::vector<json>{other, firebaseRecord()}));
        // Read while the store is open: nothing was written back, not even to the log.
        EXPECT_EQ(storeFiles(dir.path()), before);
    }
}

TEST_F(SecretsTest, SealingLeavesNoClearTextInTheFilesWhileTheStoreIsStillOpen)
{
    for (const json& record : {firebaseRecord(), sqlRecord()}) {
        const ChildRun add
            = runChild(QLatin1String(kNoBus), {folder(), QStringLiteral("add"), QString::fromStdString(record.dump())});
        ASSERT_EQ(add.exitCode, 0) << add.err.toStdString();
    }
    QByteArray files = storeFiles(folder());
    ASSERT_TRUE(files.contains(kPassword));
    ASSERT_TRUE(files.contains(QByteArray::fromStdString(firebaseRecord()["bytes"].dump())));

    auto backend = openBackend(folder());
    const auto read = await(backend->whereEqualOnce(QLatin1String(kCollection), QStringLiteral("userId"), kOwner));
    EXPECT_EQ(sortedData(read), kExpected);
    ASSERT_EQ(storedRows(folder()).count(QLatin1String("vantrel-sealed:1:")), 2);
    // As a process killed now would leave them: no clean close has checkpointed anything.
    files = storeFiles(folder());
    for (const QByteArray& secret : secretTexts()) EXPECT_FALSE(files.contains(secret)) << secret.toStdString();
}

TEST_F(SecretsTest, SealedRecordsWhoseKeyCannotBeHadGiveAClearErrorAndStayUntouched)
{
    PrivateKeyring privateKeyring;
    struct Case {
        const char* name;
        QString bus; // where the records are sealed; empty: this process
        std::function<ChildRun(const QString& folder)> read;
        const char* expected;
    };
    const Case cases[] = {
        {"no keyring on the bus", {},
            [](const QString& dir) {
                return runChild(QLatin1String(kNoBus), {dir, QStringLiteral("read"), QLatin1String(kOwner)});
            },
            "no keyring can be reached now"},
        {"keyring locked", privateKeyring.bus(),
            [&](const QString& dir) {
                privateKeyring.lock();
                return runChild(privateKeyring.bus(), {dir, QStringLiteral("read"), QLatin1String(kOwner)});
            },
            "Unlock the keyring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const json& record : {firebaseRecord(), sqlRecord()}) {
            if (c.bus.isEmpty()) {
                auto backend = openBackend(dir.path());
                await(backend->add(QLatin1String(kCollection), record));
            } else {
                const ChildRun add
                    = runChild(c.bus, {dir.path(), QStringLiteral("add"), QString::fromStdString(record.dump())});
                ASSERT_EQ(add.exitCode, 0) << add.err.toStdString();
            }
        }
        const QString before = storedRows(dir.path());
        ASSERT_EQ(before.count(QLatin1String("vantrel-sealed:1:")), 2);

        const ChildRun read = c.read(dir.path());
        EXPECT_EQ(read.exitCode, 1);
        EXPECT_TRUE(read.err.contains(QLatin1String(c.expected))) << read.err.toStdString();
        EXPECT_TRUE(
            read.err.contains(QLatin1String("have not been changed")) || read.err.contains(QLatin1String("try again")))
            << read.err.toStdString();
        EXPECT_EQ(storedRows(dir.path()), before);
    }
}

TEST_F(SecretsTest, AKeyGoneFromTheKeyringLeavesEveryRecordListedAndNewSecretsGoUnderANewKey)
{
    QStringList ids;
    json kept = sqlRecord();
    kept["name"] = "Kept";
    {
        auto backend = openBackend(folder());
        ids << await(backend->add(QLatin1String(kCollection), firebaseRecord()));
        ids << await(backend->add(QLatin1String(kCollection), sqlRecord()));
        await(backend->add(QLatin1String(kCollection), kept));
    }
    const QString entry = storedRows(folder()).section(QLatin1String("data_key="), 1).section(QLatin1Char('\n'), 0, 0);
    const KeyringRead oldKey = await(Keyring().read(entry));
    ASSERT_EQ(oldKey.status, KeyringStatus::Ok);
    ASSERT_EQ(await(Keyring().remove(entry)), KeyringStatus::Ok);
    const QString sealedBefore = storedRows(folder());
    auto list = [](LocalBackend& backend) {
        std::map<std::string, StoredDocument> byName;
        for (auto& d : await(backend.whereEqualOnce(QLatin1String(kCollection), QStringLiteral("userId"), kOwner)))
            byName[d.data.value("name", std::string())] = d;
        return byName;
    };

    auto backend = openBackend(folder());
    {
        SCOPED_TRACE("every record listed, marked, and left as stored");
        const auto listed = list(*backend);
        ASSERT_EQ(listed.size(), 3u);
        for (const auto& [name, d] : listed) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(d.secretGone);
            EXPECT_TRUE(d.error.contains(QLatin1String("The key to read this project's secret is gone")))
                << d.error.toStdString();
            EXPECT_EQ(d.data.value("projectType", std::string()), name == "secrets-test" ? "FIREBASE" : "SQL");
        }
        EXPECT_EQ(storedRows(folder()), sealedBefore);
    }
    {
        SCOPED_TRACE("a new project goes under a new key; the old entry's name is kept");
        json added = sqlRecord();
        added["name"] = "Added later";
        await(backend->add(QLatin1String(kCollection), added));
        const QString rows = storedRows(folder());
        EXPECT_TRUE(rows.contains(QStringLiteral("retired_data_key:%1=%1").arg(entry))) << rows.toStdString();
        EXPECT_FALSE(rows.contains(QStringLiteral("data_key=%1\n").arg(entry))) << rows.toStdString();
        for (const QString& line : sealedBefore.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String(kCollection))) EXPECT_TRUE(rows.contains(line));
        const auto listed = list(*openBackend(folder()));
        ASSERT_EQ(listed.size(), 4u);
        EXPECT_TRUE(listed.at("Added later").error.isEmpty()) << listed.at("Added later").error.toStdString();
        EXPECT_EQ(listed.at("Added later").data["bytes"], added["bytes"]);
        EXPECT_TRUE(listed.at("Shop").secretGone);
    }
    {
        SCOPED_TRACE("the secret entered again opens; a deleted record goes");
        await(backend->update(QLatin1String(kCollection), ids[1], {{"bytes", sqlRecord()["bytes"]}}));
        await(backend->remove(QLatin1String(kCollection), ids[0]));
        const auto listed = list(*openBackend(folder()));
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_TRUE(listed.at("Kept").secretGone);
        EXPECT_FALSE(listed.at("Shop").secretGone);
        EXPECT_EQ(listed.at("Shop").data, sqlRecord());
        EXPECT_EQ(listed.count("secrets-test"), 0u);
    }
    backend.reset();
    {
        SCOPED_TRACE("a record still sealed with the old key opens again once its entry is put back");
        ASSERT_EQ(await(Keyring().write(entry, oldKey.secret)), KeyringStatus::Ok);
        const auto listed = list(*openBackend(folder()));
        EXPECT_TRUE(listed.at("Kept").error.isEmpty()) << listed.at("Kept").error.toStdString();
        EXPECT_EQ(listed.at("Kept").data, kept);
    }
}

TEST_F(SecretsTest, NoKeyringSetUpIsSaidPlainlyAndClearRecordsStayReadable)
{
    PrivateKeyring unset(PrivateKeyring::Unset);
    ASSERT_FALSE(unset.bus().isEmpty());
    const QString working = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString record = QString::fromStdString(sqlRecord().dump());
    struct Step {
        QString bus;
        QStringList args; // after the folder
        int exitCode;
        const char* output; // in its standard output, or error when it fails
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool sealedAtEnd;
    };
    const QString add = QStringLiteral("add");
    const QString read = QStringLiteral("read");
    const QString owner = QLatin1String(kOwner);
    const Case cases[] = {
        {"adding, with no keyring set up, says so and saves nothing",
            {{unset.bus(), {add, record}, 1, "No keyring is set up on this computer"}}, false},
        {"clear records stay readable there, and are sealed once a keyring works",
            {{QLatin1String(kNoBus), {add, record}, 0, "mode file"}, {unset.bus(), {read, owner}, 0, kPassword},
                {working, {read, owner}, 0, kPassword}},
            true},
        {"the owner-only file, once chosen, is kept even when a keyring works",
            {{unset.bus(), {QStringLiteral("keep-file"), QStringLiteral("-")}, 0, "mode file"},
                {unset.bus(), {add, record}, 0, "mode file"}, {working, {read, owner}, 0, kPassword},
                {working, {add, record}, 0, "mode file"}},
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.args.join(QLatin1Char(' ')).toStdString());
            const ChildRun run = runChild(step.bus, QStringList{dir.path()} + step.args);
            EXPECT_EQ(run.exitCode, step.exitCode) << run.err.toStdString();
            const QString& shown = step.exitCode == 0 ? run.out : run.err;
            EXPECT_TRUE(shown.contains(QLatin1String(step.output))) << shown.toStdString();
            EXPECT_FALSE(run.err.contains(QLatin1String("/org/freedesktop"))) << run.err.toStdString();
        }
        const QString rows = storedRows(dir.path());
        EXPECT_EQ(rows.contains(QLatin1String("vantrel-sealed:1:")), c.sealedAtEnd) << rows.toStdString();
        if (c.steps.size() == 1)
            EXPECT_FALSE(rows.contains(QLatin1String(kCollection))) << "nothing saved";
        else if (!c.sealedAtEnd)
            EXPECT_TRUE(rows.contains(QLatin1String(kPassword)));
    }
}

} // namespace
} // namespace vantrel::test
