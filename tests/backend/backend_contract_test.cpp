// The account and saved-project behaviour every backend shares, run on both.
#include "backend/authentication_helper.h"
#include "backend/firebase_database.h"
#include "backend_fixture.h"

using namespace vantrel;
using namespace vantrel::test;
using json = nlohmann::ordered_json;

namespace {

template <typename T> AuthException authFailure(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const AuthException& e) {
        return e;
    }
    ADD_FAILURE() << "no AuthException";
    return AuthException(QString(), QString());
}

class BackendContract : public testing::TestWithParam<BackendKind> {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<BackendFixture>(GetParam());
        ASSERT_TRUE(fixture->started) << "the emulator did not start";
    }
    QString folder(const char* name) const { return tmp.filePath(QLatin1String(name)); }

    QTemporaryDir tmp;
    std::unique_ptr<BackendFixture> fixture;
};

TEST_P(BackendContract, AccountsSurviveARestartAndGiveTheServiceMessages)
{
    auto backend = fixture->open(folder("pc"));
    EXPECT_FALSE(backend->currentUser());
    int changes = 0;
    QObject::connect(backend.get(), &Backend::userChanged, [&] { ++changes; });
    const BackendUser ada = await(backend->createUserWithEmailAndPassword("ada@example.com", "secret-1"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ada.email, "ada@example.com");
    EXPECT_FALSE(ada.isAnonymous);
    EXPECT_FALSE(ada.emailVerified);

    // A restart stays signed in.
    backend = fixture->open(folder("pc"));
    ASSERT_TRUE(backend->currentUser());
    EXPECT_EQ(backend->currentUser()->uid, ada.uid);
    EXPECT_EQ(backend->currentUser()->email, "ada@example.com");
    await(backend->reloadUser());
    EXPECT_EQ(backend->currentUser()->uid, ada.uid);

    struct Refusal {
        const char* email;
        const char* password;
        bool signUp;
        const char* code;
        const char* message;
    };
    const Refusal refusals[] = {
        {"ada@example.com", "wrong-password", false, "invalid-credential", "The email or password is incorrect."},
        {"nobody@example.com", "secret-1", false, "invalid-credential", "The email or password is incorrect."},
        {"ada@example.com", "secret-2", true, "email-already-in-use",
            "The email address is already in use by another account."},
        {"not an address", "secret-2", true, "invalid-email", "The email address is badly formatted."},
        {"bo@example.com", "short", true, "weak-password", "Password should be at least 6 characters"},
        {"", "secret-2", false, "missing-email", "An email address must be provided."},
    };
    for (const Refusal& r : refusals) {
        const AuthException e = authFailure(r.signUp ? backend->createUserWithEmailAndPassword(r.email, r.password)
                                                     : backend->signInWithEmailAndPassword(r.email, r.password));
        EXPECT_EQ(e.code, r.code) << r.email << " " << r.password;
        EXPECT_EQ(e.message(), r.message) << r.email << " " << r.password;
        EXPECT_EQ(backend->currentUser()->uid, ada.uid) << "a refusal keeps the user signed in";
    }

    await(backend->signOut());
    EXPECT_FALSE(backend->currentUser());
    EXPECT_FALSE(fixture->open(folder("pc"))->currentUser());

    // A Firebase account is the same on another computer (an embedded one
    // lives in its data folder only).
    if (GetParam() == BackendKind::firebase) {
        auto other = fixture->open(folder("other-pc"));
        EXPECT_EQ(await(other->signInWithEmailAndPassword("ADA@example.com", "secret-1")).uid, ada.uid);
    }

    // A guest is remembered the same way.
    const BackendUser guest = await(backend->signInAnonymously());
    EXPECT_TRUE(guest.isAnonymous);
    EXPECT_TRUE(guest.email.isEmpty());
    EXPECT_NE(guest.uid, ada.uid);
    backend = fixture->open(folder("pc"));
    ASSERT_TRUE(backend->currentUser());
    EXPECT_EQ(backend->currentUser()->uid, guest.uid);
    EXPECT_TRUE(backend->currentUser()->isAnonymous);
    EXPECT_EQ(authFailure(backend->sendEmailVerification()).code, "missing-email");
}

TEST_P(BackendContract, VerificationAndResetCodesFromTheirMails)
{
    auto backend = fixture->open(folder("pc"));
    await(backend->createUserWithEmailAndPassword("grace@example.com", "first-password"));
    await(backend->sendEmailVerification());
    const QString verify = fixture->lastCode(folder("pc"), "grace@example.com", "VERIFY_EMAIL");
    ASSERT_FALSE(verify.isEmpty());
    await(backend->applyActionCode(verify));
    EXPECT_TRUE(backend->currentUser()->emailVerified);
    await(backend->reloadUser());
    EXPECT_TRUE(backend->currentUser()->emailVerified);
    EXPECT_EQ(authFailure(backend->applyActionCode(verify)).code, "invalid-action-code");

    // An unknown address: nothing is said.
    await(backend->sendPasswordResetEmail("nobody@example.com"));
    EXPECT_EQ(authFailure(backend->sendPasswordResetEmail("not an address")).code, "invalid-email");

    await(backend->sendPasswordResetEmail("grace@example.com"));
    const QString reset = fixture->lastCode(folder("pc"), "grace@example.com", "PASSWORD_RESET");
    ASSERT_FALSE(reset.isEmpty());
    EXPECT_EQ(authFailure(backend->confirmPasswordReset(reset, "short")).code, "weak-password");
    await(backend->confirmPasswordReset(reset, "second-password"));
    EXPECT_EQ(authFailure(backend->confirmPasswordReset(reset, "third-password")).code, "invalid-action-code");

    await(backend->signOut());
    EXPECT_EQ(authFailure(backend->signInWithEmailAndPassword("grace@example.com", "first-password")).code,
        "invalid-credential");
    await(backend->signInWithEmailAndPassword("grace@example.com", "second-password"));
    EXPECT_TRUE(backend->currentUser());
}

TEST_P(BackendContract, SavedProjectsKeepTheirRecordFormatAndFollowChanges)
{
    auto backend = fixture->open(folder("pc"));
    const BackendUser user = await(backend->createUserWithEmailAndPassword("lin@example.com", "secret-1"));
    QObject owner;
    SnapshotRecorder live(backend->whereEqualLive("firebase_creds", "userId", user.uid.toStdString(), &owner));
    ASSERT_TRUE(live.waitForSize(0)) << live.failure.toStdString();

    const QByteArray keyFile("{\"type\": \"service_account\", \"project_id\": \"demo-project\"}\n\xff\x00", 60);
    const json sql = sqlRecord(user.uid, "Shop");
    const json key = firebaseRecord(user.uid, keyFile);
    const QString sqlId = await(backend->add("firebase_creds", sql));
    EXPECT_EQ(sqlId.size(), 20);
    const QString keyId = await(backend->add("firebase_creds", key));
    ASSERT_TRUE(live.waitForSize(2)) << live.failure.toStdString();

    const auto found = await(backend->whereEqualOnce("firebase_creds", "userId", user.uid.toStdString()));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_LT(found[0].id, found[1].id); // the store's own order: by identifier
    for (const auto& doc : found) {
        EXPECT_TRUE(sameRecord(doc.data, doc.id == sqlId ? sql : key)) << doc.data.dump();
        EXPECT_TRUE(doc.id == sqlId || doc.id == keyId);
    }
    const auto stored = std::find_if(found.begin(), found.end(), [&](const auto& d) { return d.id == sqlId; });
    EXPECT_TRUE(stored->data["bytes"]["port"].is_number_integer());

    // The partial update of mergeData changes only "userId".
    await(backend->update("firebase_creds", sqlId, json{{"userId", "someone-else"}}));
    ASSERT_TRUE(live.waitForSize(1));
    EXPECT_EQ(live.last[0].id, keyId);
    EXPECT_TRUE(live.failure.isEmpty()) << live.failure.toStdString();

    // An update never creates a record.
    try {
        await(backend->update("firebase_creds", "no-such-id", json{{"userId", user.uid.toStdString()}}));
        ADD_FAILURE() << "an update of a missing record went through";
    } catch (const BackendException& e) {
        EXPECT_NE(std::string(e.what()).find("No document to update"), std::string::npos) << e.what();
    }
    EXPECT_EQ(await(backend->whereEqualOnce("firebase_creds", "userId", user.uid.toStdString())).size(), 1u);
}

TEST_P(BackendContract, GuestProjectsMoveToTheAccountTheGuestSignsUpTo)
{
    auto backend = fixture->open(folder("pc"));
    AuthenticationHelper auth(backend.get());
    FirebaseDatabase database(backend.get());
    const BackendUser guest = await(backend->signInAnonymously());
    await(backend->add("firebase_creds", sqlRecord(guest.uid, "One")));
    await(backend->add("firebase_creds", sqlRecord(guest.uid, "Two")));

    EXPECT_EQ(await(auth.signUp("mo@example.com", "secret-1")), std::nullopt);
    const BackendUser account = *backend->currentUser();
    ASSERT_NE(account.uid, guest.uid);
    QObject owner;
    SnapshotRecorder live(database.fetchUserCreds(&owner));
    ASSERT_TRUE(live.waitForSize(2)) << live.failure.toStdString();
    for (const auto& doc : live.last) EXPECT_EQ(doc.data["userId"], account.uid.toStdString());
    EXPECT_TRUE(await(database.fetchCredsId(guest.uid)).empty());
}

// Edit, rename, duplicate and delete through FirebaseDatabase, watched by a
// second installation of the same account: its live list follows each step.
TEST_P(BackendContract, SavedProjectsAreEditedRenamedDuplicatedAndDeletedEverywhere)
{
    auto here = fixture->open(folder("pc"));
    const BackendUser user = await(here->createUserWithEmailAndPassword("eve@example.com", "secret-1"));
    // The embedded store's second installation is another instance over the
    // same folder (another window or process); the Firebase backend's is
    // another computer signed in to the same account.
    const bool embedded = GetParam() == BackendKind::embedded;
    auto there = fixture->open(folder(embedded ? "pc" : "laptop"));
    if (!embedded) await(there->signInWithEmailAndPassword("eve@example.com", "secret-1"));
    ASSERT_EQ(there->currentUser()->uid, user.uid);
    FirebaseDatabase database(here.get());
    QObject owner;
    SnapshotRecorder live(FirebaseDatabase(there.get()).fetchUserCreds(&owner));
    ASSERT_TRUE(live.waitForSize(0)) << live.failure.toStdString();

    SQLCreds shop;
    shop.name = "Shop";
    shop.host = "db.example.com";
    shop.port = 3306;
    shop.userName = "app";
    shop.password = "first-password";
    shop.databaseName = "shop";
    const QString shopId = await(database.addSQLCreds(shop));
    const QByteArray keyFile = R"({"type": "service_account", "project_id": "demo", "private_key_id": "k",
        "private_key": "pem", "client_email": "a@b.c", "client_id": "1", "auth_uri": "u", "token_uri": "t"})";
    const auto key = FirebaseAdminCreds::convert(keyFile);
    ASSERT_TRUE(key);
    const QString keyId = await(database.addFirebaseAdminCreds(*key));
    ASSERT_TRUE(live.waitForSize(2)) << live.failure.toStdString();

    auto decoded = [&](const QString& id) {
        for (const auto& doc : live.last)
            if (doc.id == id) return decodeProjectRecord(doc.id, doc.data);
        return DecodedProject{};
    };
    auto seen = [&](const QString& id, auto check) { return waitFor([&] { return check(decoded(id)); }); };

    // Edit: a new password and host; the record keeps its id and owner.
    SQLCreds edited = shop;
    edited.password = "second-password";
    edited.host = "db2.example.com";
    await(database.updateSQLCreds(shopId, edited));
    EXPECT_TRUE(seen(shopId, [](const DecodedProject& p) {
        const auto* sql = std::get_if<SQLCreds>(&p.project);
        return sql && sql->password == "second-password" && sql->host == "db2.example.com";
    }));
    // Rename: the MySQL name is in the record and in its connection.
    edited.name = "Shop (live)";
    await(database.updateSQLCreds(shopId, edited));
    EXPECT_TRUE(seen(shopId, [](const DecodedProject& p) {
        const auto* sql = std::get_if<SQLCreds>(&p.project);
        return p.name == "Shop (live)" && sql && sql->name == "Shop (live)";
    }));
    // A Firebase project's rename leaves its key file as it was.
    await(database.renameCreds(keyId, "Demo data"));
    EXPECT_TRUE(seen(keyId, [&](const DecodedProject& p) {
        const auto* firebase = std::get_if<FirebaseAdminCreds>(&p.project);
        return p.name == "Demo data" && firebase && firebase->bytes == keyFile;
    }));

    // Duplicate: a new record with the same settings under the new name.
    const QString copyId = await(database.duplicateCreds("Shop copy", edited));
    ASSERT_TRUE(live.waitForSize(3)) << live.failure.toStdString();
    EXPECT_NE(copyId, shopId);
    const DecodedProject copy = decoded(copyId);
    ASSERT_TRUE(std::holds_alternative<SQLCreds>(copy.project)) << copy.error.toStdString();
    EXPECT_EQ(std::get<SQLCreds>(copy.project).password, "second-password");
    EXPECT_EQ(std::get<SQLCreds>(copy.project).name, "Shop copy");
    EXPECT_EQ(copy.name, "Shop copy");
    try {
        await(database.duplicateCreds("Nothing", std::monostate{}));
        ADD_FAILURE() << "a project without settings was duplicated";
    } catch (const BackendException&) {
    }

    // Delete: gone here and there; the other records stay as they were.
    await(database.deleteCreds(shopId));
    await(FirebaseDatabase(there.get()).deleteCreds(keyId));
    ASSERT_TRUE(live.waitForSize(1)) << live.failure.toStdString();
    EXPECT_EQ(live.last[0].id, copyId);
    const auto left = await(database.fetchCredsId(user.uid));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, copyId);
    EXPECT_TRUE(live.failure.isEmpty()) << live.failure.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    BothBackends, BackendContract, testing::Values(BackendKind::embedded, BackendKind::firebase), kindName);

} // namespace
