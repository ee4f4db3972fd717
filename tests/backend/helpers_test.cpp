// The helpers the screens call: AuthenticationHelper, FirebaseDatabase, FirebaseHelper.
#include "backend/authentication_helper.h"
#include "backend/firebase_database.h"
#include "backend/firebase_helper.h"
#include "backend_test_util.h"

using namespace vantrel;
using namespace vantrel::test;
using json = nlohmann::ordered_json;

namespace {

class Helpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        auto opened = openBackend(tmp.path());
        local = opened.get();
        FirebaseHelper::setBackend(std::move(opened));
    }
    void TearDown() override { FirebaseHelper::setBackend(nullptr); }

    QTemporaryDir tmp;
    LocalBackend* local = nullptr;
};

QByteArray keyFile()
{
    return QByteArray::fromStdString(
        json{{"type", "service_account"}, {"project_id", "demo-project"}, {"private_key_id", "k1"},
            {"private_key",
                "-----BEGIN "
                "PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"},
            {"client_email", "svc@demo-project.iam.gserviceaccount.com"}, {"client_id", "42"},
            {"auth_uri", "https://accounts.example.com/auth"}, {"token_uri", "https://oauth2.example.com/token"}}
            .dump(2));
}

SQLCreds sqlCreds()
{
    SQLCreds creds;
    creds.host = "db.example.com";
    creds.name = "Orders";
    creds.port = 3306;
    creds.userName = "reader";
    creds.password = "mysql-secret";
    creds.databaseName = "shop";
    return creds;
}

TEST_F(Helpers, AccountOperationsGiveTheServiceMessages)
{
    AuthenticationHelper auth;
    ASSERT_EQ(auth.auth, local);
    enum Op { SignUp, SignIn, Reset };
    struct Case {
        Op op;
        const char* email;
        const char* password;
        std::optional<QString> message;
    };
    const QString malformed = "The email address is badly formatted.";
    const QString wrong = "The email or password is incorrect.";
    const Case cases[] = {
        {SignUp, "ada@example.com", "secret-1", std::nullopt},
        {SignUp, "not-an-email", "secret-1", malformed},
        {SignUp, "ada@example", "secret-1", malformed},
        {SignUp, " bob@example.com", "secret-1", malformed}, // not trimmed
        {SignUp, "bob@example.com", "12345", "Password should be at least 6 characters"},
        {SignUp, "ADA@Example.com", "another-1", "The email address is already in use by another account."},
        {SignIn, "ada@example.com", "wrong-one", wrong},
        {SignIn, "nobody@example.com", "secret-1", wrong}, // the same words: no hint that the address is unknown
        {SignIn, "Ada@EXAMPLE.com", "secret-1", std::nullopt},
        {Reset, "ada@", "", malformed},
        {Reset, "nobody@example.com", "", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<QString> result;
        switch (c.op) {
        case SignUp:
            result = await(auth.signUp(c.email, c.password));
            break;
        case SignIn:
            result = await(auth.signIn(c.email, c.password));
            break;
        case Reset:
            result = await(auth.sendPasswordResetEmail(c.email));
            break;
        }
        EXPECT_EQ(result, c.message) << c.email << " / " << c.password;
    }
    // The sign-up sent its verification e-mail; the reset for an unknown address sent nothing.
    const QStringList mails = outboxFiles(*local);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(readText(mails[0]).contains("To: ada@example.com"));

    ASSERT_TRUE(FirebaseHelper::currentUser());
    EXPECT_EQ(FirebaseHelper::currentUser()->email, "ada@example.com");
    await(auth.signOut());
    EXPECT_FALSE(FirebaseHelper::currentUser());
}

TEST_F(Helpers, SignUpReportsAVerificationMailThatCannotBeSent)
{
    // A file where the outbox folder should be: the mail cannot be written.
    QFile blocker(local->outboxDirectory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto message = await(AuthenticationHelper().signUp("kim@example.com", "secret-k"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->contains("could not be sent")) << message->toStdString();
    EXPECT_TRUE(message->contains(local->outboxDirectory())) << message->toStdString();
    // The account exists and is signed in all the same.
    ASSERT_TRUE(FirebaseHelper::currentUser());
    EXPECT_EQ(FirebaseHelper::currentUser()->email, "kim@example.com");
}

TEST_F(Helpers, GuestProjectsMoveToTheAccountOnSignUp)
{
    const BackendUser guest = await(local->signInAnonymously());
    FirebaseDatabase db;
    QObject guestView;
    SnapshotRecorder guestList(db.fetchUserCreds(&guestView));
    await(db.addFirebaseAdminCreds(*FirebaseAdminCreds::convert(keyFile())));
    await(db.addSQLCreds(sqlCreds()));
    ASSERT_TRUE(guestList.waitForSize(2));

    ASSERT_EQ(await(AuthenticationHelper().signUp("lin@example.com", "secret-12")), std::nullopt);
    const auto account = FirebaseHelper::currentUser();
    ASSERT_TRUE(account);
    ASSERT_NE(account->uid, guest.uid);

    QObject accountView;
    SnapshotRecorder accountList(db.fetchUserCreds(&accountView));
    ASSERT_TRUE(accountList.waitForSize(2));
    ASSERT_TRUE(guestList.waitForSize(0)); // the guest's live list empties
    EXPECT_TRUE(await(db.fetchCredsId(guest.uid)).empty());

    int firebase = 0, sql = 0;
    for (const auto& doc : accountList.last) {
        EXPECT_EQ(doc.data["userId"], account->uid.toStdString());
        const DecodedProject decoded = decodeProjectRecord(doc.id, doc.data);
        ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
        if (const auto* creds = std::get_if<FirebaseAdminCreds>(&decoded.project)) {
            ++firebase;
            EXPECT_EQ(decoded.name, "demo-project");
            EXPECT_EQ(creds->bytes, keyFile());
            EXPECT_EQ(doc.data["projectType"], "FIREBASE");
        } else if (const auto* creds = std::get_if<SQLCreds>(&decoded.project)) {
            ++sql;
            EXPECT_EQ(decoded.name, "Orders");
            EXPECT_TRUE(doc.data["bytes"]["port"].is_number_integer());
            EXPECT_EQ(creds->port, 3306);
            EXPECT_EQ(creds->password, "mysql-secret");
            EXPECT_EQ(doc.data["projectType"], "SQL");
        }
    }
    EXPECT_EQ(firebase, 1);
    EXPECT_EQ(sql, 1);
}

TEST_F(Helpers, SigningInWithoutAGuestMovesNothing)
{
    const QString bob = await(local->createUserWithEmailAndPassword("bob@example.com", "secret-b")).uid;
    await(local->signOut());
    const QString ada = await(local->createUserWithEmailAndPassword("ada@example.com", "secret-a")).uid;
    FirebaseDatabase db;
    await(db.addSQLCreds(sqlCreds()));
    ASSERT_TRUE(waitFor([&] { return await(db.fetchCredsId(ada)).size() == 1; }));

    AuthenticationHelper auth;
    // From an account straight to another account: the records stay where they are.
    ASSERT_EQ(await(auth.signIn("bob@example.com", "secret-b")), std::nullopt);
    await(auth.signOut());
    // From the landing page (nobody signed in).
    ASSERT_EQ(await(auth.signIn("bob@example.com", "secret-b")), std::nullopt);

    // Then a sign-in that does move a guest's record. Moves run in order on
    // the store's one worker, so once this one has landed, any move the
    // sign-ins above had wrongly started has landed before it.
    await(auth.signOut());
    const QString guest = await(local->signInAnonymously()).uid;
    await(db.addSQLCreds(sqlCreds()));
    ASSERT_TRUE(waitFor([&] { return await(db.fetchCredsId(guest)).size() == 1; }));
    const QString guestRecord = await(db.fetchCredsId(guest))[0].id;
    ASSERT_EQ(await(auth.signIn("bob@example.com", "secret-b")), std::nullopt);
    auto ids = [&](const QString& uid) {
        QStringList out;
        for (const auto& doc : await(db.fetchCredsId(uid))) out << doc.id;
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return ids(bob).contains(guestRecord); }));
    EXPECT_EQ(ids(bob), QStringList{guestRecord});
    EXPECT_EQ(ids(ada).size(), 1);
}

TEST_F(Helpers, SavedProjectsNeedASignedInUser)
{
    FirebaseDatabase db;
    QObject owner;
    EXPECT_THROW(db.fetchUserCreds(&owner), BackendException);
    EXPECT_THROW(await(db.addSQLCreds(sqlCreds())), BackendException);
    EXPECT_THROW(await(db.addFirebaseAdminCreds(*FirebaseAdminCreds::convert(keyFile()))), BackendException);
}

// Destroys the process-wide backend as soon as `write` is done.
QCoro::Task<> replaceBackendAfter(QCoro::Task<QString> write)
{
    co_await write;
    FirebaseHelper::setBackend(nullptr);
}

// The process-wide backend is replaced (the old one destroyed) while a run of
// one of its live queries waits for the store and another round is due: the
// query hears that the backend was closed, and nothing touches the destroyed
// backend afterwards.
TEST_F(Helpers, ReplacingTheBackendWhileALiveQueryRunsIsSafe)
{
    QObject owner;
    SnapshotRecorder rec(local->whereEqualLive("c", "userId", "u", &owner));
    ASSERT_TRUE(rec.waitForSize(0));

    // The first write starts a run of the query; the second finds it running
    // and asks for one more round; the backend goes right after the second
    // write, before the run has its answer.
    auto first = local->add("c", json{{"userId", "u"}});
    auto second = local->add("c", json{{"userId", "u"}});
    auto replacing = replaceBackendAfter(std::move(second));
    local = nullptr;
    ASSERT_TRUE(waitFor([&] { return FirebaseHelper::backend() == nullptr; }));
    ASSERT_TRUE(waitFor([&] { return !rec.failure.isEmpty(); })) << "the query never heard of the closed backend";
    EXPECT_EQ(rec.failure, QStringLiteral("The backend was closed."));
    EXPECT_EQ(rec.count, 1);
}

TEST(FirebaseHelper, InitOpensTheStoreOfTheDataFolder)
{
    QTemporaryDir tmp;
    FirebaseHelper::setBackend(nullptr);
    const QString folder = tmp.filePath("Vantrel");
    qputenv("VANTREL_DATA_DIR", folder.toUtf8());
    EXPECT_EQ(FirebaseHelper::defaultDataDirectory(), folder);

    await(FirebaseHelper::init());
    Backend* first = FirebaseHelper::backend();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(QFile::exists(folder + "/vantrel.sqlite"));
    await(FirebaseHelper::init());
    EXPECT_EQ(FirebaseHelper::backend(), first);
    EXPECT_FALSE(FirebaseHelper::currentUser());
    FirebaseHelper::setBackend(nullptr);

    // A damaged file: init fails with the message and leaves no backend behind.
    QFile file(folder + "/vantrel.sqlite");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_THROW(await(FirebaseHelper::init()), BackendException);
    EXPECT_EQ(FirebaseHelper::backend(), nullptr);
    qunsetenv("VANTREL_DATA_DIR");
}

} // namespace
