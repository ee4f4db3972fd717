// Saved projects' secrets with the Firebase backend: what the service holds,
// read raw from the emulator as its administrator would, is ciphertext only;
// every installation signed in to the account reads the secrets, through
// password changes and resets.
#include <QTemporaryDir>

#include "admin/test_keys.h"
#include "backend/account_key.h"
#include "backend/firebase_database.h"
#include "backend_fixture.h"
#include "support/qstring_printer.h"

using namespace vantrel;
using namespace vantrel::test;
using json = nlohmann::ordered_json;

namespace {

const char* const kPassword = "p\u00e4ss"; // the MySQL password of sqlRecord
// A service-account key file with a key made at test time.
const QByteArray& keyFile()
{
    static const QByteArray file = QByteArray::fromStdString(
        serviceAccountJson(QStringLiteral("demo-project"), QStringLiteral("sa@demo-project.iam.gserviceaccount.com"),
            testPrivateKeyPem(), QStringLiteral("https://accounts.example.com/token"))
            .dump());
    return file;
}
// A line from the middle of that key, searched for in what the service holds.
std::string keyPiece()
{
    return testPrivateKeyPem().section(QLatin1Char('\n'), 2, 2).toStdString();
}

std::string failureOf(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

FirebaseRestBackend& rest(const std::unique_ptr<Backend>& backend)
{
    return static_cast<FirebaseRestBackend&>(*backend);
}

class SealedSecrets : public testing::Test {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<BackendFixture>(BackendKind::firebase);
        ASSERT_TRUE(fixture->started) << "the emulator did not start";
    }
    QString folder(const char* name) const { return tmp.filePath(QLatin1String(name)); }

    // Every document of `collection` as the service keeps it (admin view).
    json raw(const char* collection)
    {
        QByteArray body;
        const int status = fixture->emulator->request("GET",
            QStringLiteral("/v1/projects/%1/databases/(default)/documents/%2?pageSize=300")
                .arg(QLatin1String(kTestProject), QLatin1String(collection)),
            {}, &body);
        EXPECT_EQ(status, 200) << body.toStdString();
        const json listing = json::parse(body.toStdString(), nullptr, false);
        return listing.value("documents", json::array());
    }

    // What the service holds of the saved projects has no secret in it: each
    // "bytes" is a sealed text, and no field holds a password or key text.
    void expectOnlyCiphertext(const char* when)
    {
        SCOPED_TRACE(when);
        const json documents = raw("firebase_creds");
        EXPECT_FALSE(documents.empty());
        for (const json& d : documents) {
            const json& bytes = d["fields"]["bytes"];
            ASSERT_TRUE(bytes.contains("stringValue")) << d.dump();
            EXPECT_EQ(bytes["stringValue"].get<std::string>().rfind("vantrel-sealed:1:", 0), 0u) << d.dump();
        }
        const std::string all = documents.dump() + raw("account_keys").dump();
        const std::string piece = keyPiece();
        ASSERT_GE(piece.size(), 32u);
        for (const std::string& secret : {std::string(kPassword), std::string("private_key"),
                 std::string("PRIVATE KEY"), piece, std::string("\"password\""), std::string("userName")})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
    }

    // The secrets as `backend` reads them: name -> the record's bytes, or its error.
    std::map<std::string, json> secrets(Backend& backend)
    {
        std::map<std::string, json> out;
        const auto records
            = await(backend.whereEqualOnce("firebase_creds", "userId", backend.currentUser()->uid.toStdString()));
        for (const auto& r : records)
            out[r.data["name"].get<std::string>()] = r.error.isEmpty() ? r.data["bytes"] : json(r.error.toStdString());
        return out;
    }

    QTemporaryDir tmp;
    std::unique_ptr<BackendFixture> fixture;
};

TEST_F(SealedSecrets, TheServiceHoldsOnlyCiphertextAndEveryInstallationOfTheAccountReadsTheSecrets)
{
    auto first = fixture->open(folder("first"));
    const BackendUser user = await(first->createUserWithEmailAndPassword("sam@example.com", "secret-1"));
    await(first->add("firebase_creds", sqlRecord(user.uid, "Shop")));
    await(first->add("firebase_creds", firebaseRecord(user.uid, keyFile())));
    expectOnlyCiphertext("after adding");

    // A guest on another computer signs in: its projects move, sealed again.
    auto laptop = fixture->open(folder("laptop"));
    const BackendUser guest = await(laptop->signInAnonymously());
    await(laptop->add("firebase_creds", sqlRecord(guest.uid, "Guest's")));
    expectOnlyCiphertext("a guest's project");
    await(laptop->signInWithEmailAndPassword("sam@example.com", "secret-1"));
    expectOnlyCiphertext("after moving a guest's projects");

    await(rest(first).changePassword("secret-1", "secret-2"));
    expectOnlyCiphertext("after changing the password");

    // A second data folder signed in with the new password reads every secret.
    auto second = fixture->open(folder("second"));
    await(second->signInWithEmailAndPassword("sam@example.com", "secret-2"));
    const auto read = secrets(*second);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_TRUE(sameRecord(read.at("Shop"), sqlRecord(user.uid, "Shop")["bytes"])) << read.at("Shop").dump();
    EXPECT_TRUE(sameRecord(read.at("Guest's"), sqlRecord(user.uid, "Guest's")["bytes"])) << read.at("Guest's").dump();
    EXPECT_TRUE(sameRecord(read.at("demo-project"), firebaseRecord(user.uid, keyFile())["bytes"]));
    // The first computer still reads them: its key never changed.
    EXPECT_EQ(secrets(*first), read);

    // A copy of a record under another account (as an administrator could
    // make) opens for nobody there: it was sealed with another account's key.
    auto other = fixture->open(folder("other"));
    const BackendUser them = await(other->createUserWithEmailAndPassword("them@example.com", "secret-1"));
    json copy = raw("firebase_creds")[0];
    copy["fields"]["userId"]["stringValue"] = them.uid.toStdString();
    const QString copiedId = QString::fromStdString(copy["name"].get<std::string>()).section(QLatin1Char('/'), -1);
    ASSERT_EQ(fixture->emulator->request("PATCH",
                  QStringLiteral("/v1/projects/%1/databases/(default)/documents/firebase_creds/%2")
                      .arg(QLatin1String(kTestProject), copiedId),
                  QByteArray::fromStdString(json{{"fields", copy["fields"]}}.dump())),
        200);
    const auto theirs = await(other->whereEqualOnce("firebase_creds", "userId", them.uid.toStdString()));
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_FALSE(theirs[0].error.isEmpty());
    EXPECT_FALSE(theirs[0].data["bytes"].is_object() || theirs[0].data["bytes"].is_array());
}

TEST_F(SealedSecrets, ARecordFoundInTheClearIsSealedInTheServiceWhenFirstRead)
{
    auto backend = fixture->open(folder("pc"));
    const BackendUser user = await(backend->createUserWithEmailAndPassword("old@example.com", "secret-1"));
    // As an earlier version wrote it.
    const json clear = sqlRecord(user.uid, "Old");
    json fields = json::object();
    fields["name"] = json{{"stringValue", "Old"}};
    fields["userId"] = json{{"stringValue", user.uid.toStdString()}};
    fields["projectType"] = json{{"stringValue", "SQL"}};
    json map = json::object();
    for (const auto& [key, value] : clear["bytes"].items())
        map[key] = value.is_string() ? json{{"stringValue", value}}
                                     : json{{"integerValue", std::to_string(value.get<int>())}};
    fields["bytes"] = json{{"mapValue", json{{"fields", map}}}};
    ASSERT_EQ(fixture->emulator->request("POST",
                  QStringLiteral("/v1/projects/%1/databases/(default)/documents/firebase_creds?documentId=old")
                      .arg(QLatin1String(kTestProject)),
                  QByteArray::fromStdString(json{{"fields", fields}}.dump())),
        200);

    EXPECT_TRUE(sameRecord(secrets(*backend).at("Old"), clear["bytes"]));
    ASSERT_TRUE(waitFor([&] { return raw("firebase_creds")[0]["fields"]["bytes"].contains("stringValue"); }));
    expectOnlyCiphertext("after the first reading");
    EXPECT_TRUE(sameRecord(secrets(*backend).at("Old"), clear["bytes"]));
}

// The account's data key across password changes and resets: after each
// path, which password a new installation signs in with, and whether the
// secrets saved before are still readable there.
TEST_F(SealedSecrets, PasswordChangesKeepTheSecretsAndAResetMarksThemForEntryAgain)
{
    enum class Path { change, resetWhereSignedIn, resetElsewhere, changeRefused };
    const struct {
        const char* name;
        Path path;
        const char* passwordAfter;
        bool secretsKept;
    } cases[] = {
        {"change on a signed-in computer", Path::change, "new-secret", true},
        {"reset by code on a computer with the key", Path::resetWhereSignedIn, "new-secret", true},
        {"reset by code on a computer without it", Path::resetElsewhere, "new-secret", false},
        {"change refused by the service", Path::changeRefused, "old-secret", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString email = QStringLiteral("user%1@example.com").arg(++n);
        const QString base = QStringLiteral("case%1-").arg(n);
        auto pc = fixture->open(tmp.filePath(base + "pc"));
        const BackendUser user = await(pc->createUserWithEmailAndPassword(email, "old-secret"));
        await(pc->add("firebase_creds", sqlRecord(user.uid, "Shop")));

        switch (c.path) {
        case Path::change:
            await(rest(pc).changePassword("old-secret", "new-secret"));
            break;
        case Path::changeRefused: {
            fixture->emulator->injectFault({{"method", "POST"}, {"pathRegex", "accounts:update"}, {"count", 1},
                {"status", 400}, {"body", R"({"error":{"code":400,"message":"WEAK_PASSWORD"}})"}});
            EXPECT_FALSE(failureOf(rest(pc).changePassword("old-secret", "new-secret")).empty());
            break;
        }
        case Path::resetWhereSignedIn:
        case Path::resetElsewhere: {
            std::unique_ptr<Backend> kiosk;
            if (c.path == Path::resetElsewhere) kiosk = fixture->open(tmp.filePath(base + "kiosk"));
            Backend& by = kiosk ? *kiosk : *pc;
            await(by.sendPasswordResetEmail(email));
            const QString code = fixture->lastCode({}, email, "PASSWORD_RESET");
            await(by.confirmPasswordReset(code, "new-secret"));
            break;
        }
        }

        // The password before no longer signs in where it was changed.
        auto next = fixture->open(tmp.filePath(base + "next"));
        if (qstrcmp(c.passwordAfter, "old-secret") != 0)
            EXPECT_TRUE(awaitOutcome(next->signInWithEmailAndPassword(email, "old-secret")).error);
        await(next->signInWithEmailAndPassword(email, c.passwordAfter));
        const auto read = secrets(*next);
        ASSERT_EQ(read.size(), 1u);
        if (c.secretsKept) {
            EXPECT_TRUE(sameRecord(read.at("Shop"), sqlRecord(user.uid, "Shop")["bytes"])) << read.at("Shop").dump();
        } else {
            ASSERT_TRUE(read.at("Shop").is_string());
            EXPECT_NE(read.at("Shop").get<std::string>().find("needs to be entered again"), std::string::npos);
            // New projects are sealed with the new key, for every computer.
            await(next->add("firebase_creds", sqlRecord(user.uid, "Again")));
            auto another = fixture->open(tmp.filePath(base + "another"));
            await(another->signInWithEmailAndPassword(email, c.passwordAfter));
            EXPECT_TRUE(sameRecord(secrets(*another).at("Again"), sqlRecord(user.uid, "Again")["bytes"]));
        }
        // Its record holds one wrap, with its parameters.
        for (const json& d : raw("account_keys")) {
            if (d["fields"]["userId"]["stringValue"] != user.uid.toStdString()) continue;
            const json wraps = d["fields"]["wraps"]["arrayValue"]["values"];
            ASSERT_EQ(wraps.size(), 1u) << d.dump();
            EXPECT_EQ(wraps[0]["mapValue"]["fields"]["kdf"]["stringValue"], "scrypt");
            EXPECT_EQ(wraps[0]["mapValue"]["fields"]["n"]["integerValue"], "65536");
        }
    }
}

TEST(AccountKey, UnwrapsOnlyWithItsPasswordAndUidAndRefusesOutlandishParameters)
{
    const QByteArray key(32, 'k');
    const json wrap = account_key::wrap(key, "pw", "uid-1", account_key::KdfParams{1024, 8, 1});
    const json record = account_key::record("uid-1", json::array({wrap}));
    EXPECT_EQ(account_key::unwrap(record, "pw", "uid-1"), key);
    EXPECT_EQ(account_key::unwrap(record, "pw2", "uid-1"), std::nullopt);
    EXPECT_EQ(account_key::unwrap(record, "pw", "uid-2"), std::nullopt);
    for (const auto& [field, value] : std::vector<std::pair<const char*, json>>{
             {"n", 1000}, {"n", json(quint64(1) << 40)}, {"r", 0}, {"p", 100}, {"kdf", "md5"}, {"salt", "%%"}}) {
        json bad = wrap;
        bad[field] = value;
        EXPECT_EQ(account_key::unwrap(account_key::record("uid-1", json::array({bad})), "pw", "uid-1"), std::nullopt)
            << field;
    }
}

} // namespace
