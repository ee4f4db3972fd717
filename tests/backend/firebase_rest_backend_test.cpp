// The Firebase backend against the emulator over HTTP: what only a remote
// store has (several installations, token lifetimes, the owner rule, an
// unreachable or failing service, a guest's move cut short).
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <functional>

#include "backend/authentication_helper.h"
#include "backend/backend_settings.h"
#include "backend/firebase_database.h"
#include "backend_fixture.h"
#include "core/json_http.h"
#include "support/qstring_printer.h"
#include "support/trickling_endpoint.h"

using namespace vantrel;
using namespace vantrel::test;
using json = nlohmann::ordered_json;

namespace {

FirebaseRestBackend& rest(const std::unique_ptr<Backend>& backend)
{
    return static_cast<FirebaseRestBackend&>(*backend);
}

// Requests of the emulator's log whose method and path match.
int requestsTo(EmulatorProcess& emulator, const char* method, const QString& pathPattern)
{
    const QRegularExpression pattern(pathPattern);
    int n = 0;
    for (const auto& r : emulator.requestLog())
        if (r["method"] == method && pattern.match(QString::fromStdString(r["path"].get<std::string>())).hasMatch())
            ++n;
    return n;
}

template <typename T> std::string failureOf(QCoro::Task<T> task)
{
    const auto outcome = awaitOutcome(std::move(task));
    return outcome.error.value_or(std::string());
}

std::string failureOfVoid(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

class FirebaseRest : public testing::Test {
protected:
    void start(QStringList emulatorArgs = {})
    {
        fixture = std::make_unique<BackendFixture>(BackendKind::firebase, emulatorArgs);
        ASSERT_TRUE(fixture->started) << "the emulator did not start";
    }
    QString folder(const char* name) const { return tmp.filePath(QLatin1String(name)); }
    EmulatorProcess& emulator() { return *fixture->emulator; }

    QTemporaryDir tmp;
    std::unique_ptr<BackendFixture> fixture;
};

TEST_F(FirebaseRest, TwoInstallationsSeeEachOthersNewProjects)
{
    start();
    auto first = fixture->open(folder("first"), 500);
    auto second = fixture->open(folder("second"), 500);
    const BackendUser user = await(first->createUserWithEmailAndPassword("sam@example.com", "secret-1"));
    await(second->signInWithEmailAndPassword("sam@example.com", "secret-1"));

    QObject owner;
    SnapshotRecorder onFirst(FirebaseDatabase(first.get()).fetchUserCreds(&owner));
    SnapshotRecorder onSecond(FirebaseDatabase(second.get()).fetchUserCreds(&owner));
    ASSERT_TRUE(onFirst.waitForSize(0));
    ASSERT_TRUE(onSecond.waitForSize(0));
    const int quietSnapshots = onSecond.count;

    await(first->add("firebase_creds", sqlRecord(user.uid, "From the first")));
    ASSERT_TRUE(onSecond.waitForSize(1));
    EXPECT_EQ(onSecond.last[0].data["name"], "From the first");
    await(second->add("firebase_creds", sqlRecord(user.uid, "From the second")));
    ASSERT_TRUE(onFirst.waitForSize(2));
    ASSERT_TRUE(onSecond.waitForSize(2));
    // Polls that find nothing new redraw nothing.
    EXPECT_EQ(onSecond.count, quietSnapshots + 2);
    EXPECT_TRUE(onFirst.failure.isEmpty() && onSecond.failure.isEmpty());
}

TEST_F(FirebaseRest, ExpiringTokensAreRenewedUnseenAndARefusedOneSignsOut)
{
    start({"--token-lifetime", "2"});
    auto backend = fixture->open(folder("pc"));
    const BackendUser user = await(backend->createUserWithEmailAndPassword("kim@example.com", "secret-1"));
    for (int round = 0; round < 3; ++round) {
        // Time itself is what this test is about: wait until the last token has lapsed.
        const qint64 lapsed = QDateTime::currentMSecsSinceEpoch() + 2100;
        ASSERT_TRUE(waitFor([&] { return QDateTime::currentMSecsSinceEpoch() > lapsed; }));
        await(backend->add("firebase_creds", sqlRecord(user.uid, QStringLiteral("Round %1").arg(round))));
    }
    EXPECT_EQ(await(backend->whereEqualOnce("firebase_creds", "userId", user.uid.toStdString())).size(), 3u);
    EXPECT_GE(requestsTo(emulator(), "POST", "^/securetoken.googleapis.com/v1/token"), 3);
    EXPECT_TRUE(backend->currentUser());

    // The account is removed elsewhere: the next renewal is refused, and the
    // user is signed out with a message, here and after a restart.
    int changes = 0;
    QStringList signOuts;
    QObject::connect(backend.get(), &Backend::userChanged, [&] { ++changes; });
    QObject::connect(backend.get(), &Backend::signedOut, [&](const QString& why) { signOuts << why; });
    ASSERT_EQ(
        emulator().request("DELETE", QStringLiteral("/emulator/v1/projects/%1/accounts").arg(kTestProject), {}), 200);
    const qint64 lapsed = QDateTime::currentMSecsSinceEpoch() + 2100;
    ASSERT_TRUE(waitFor([&] { return QDateTime::currentMSecsSinceEpoch() > lapsed; }));
    const std::string message = failureOf(backend->add("firebase_creds", sqlRecord(user.uid, "Late")));
    EXPECT_NE(message.find("Sign in again"), std::string::npos) << message;
    EXPECT_FALSE(backend->currentUser());
    EXPECT_EQ(changes, 1);
    // Said once, with the same words, and kept for a screen not yet shown.
    EXPECT_EQ(signOuts, QStringList{QString::fromStdString(message)});
    EXPECT_EQ(backend->takeSignOutMessage(), QString::fromStdString(message));
    EXPECT_FALSE(fixture->open(folder("pc"))->currentUser());
}

TEST_F(FirebaseRest, EverySignOutRemovesTheOfflineCopiesOfEveryAccount)
{
    start();
    auto backend = fixture->open(folder("pc"), 100);
    const QDir copies(folder("pc") + QStringLiteral("/firebase"));
    auto offlineCopies = [&] { return copies.entryList({QStringLiteral("cache-*.json")}, QDir::Files); };
    // Signs in as asked, and waits for the list's offline copy to be written.
    auto seeProjects = [&](const std::function<BackendUser()>& signIn) {
        const BackendUser user = signIn();
        await(backend->add("firebase_creds", sqlRecord(user.uid, "Cached")));
        QObject owner;
        SnapshotRecorder live(FirebaseDatabase(backend.get()).fetchUserCreds(&owner));
        // A guest's records moved to the account are there too.
        EXPECT_TRUE(waitFor([&] { return live.count > 0 && !live.last.empty(); }));
        EXPECT_TRUE(waitFor([&] { return offlineCopies().contains(QStringLiteral("cache-%1.json").arg(user.uid)); }))
            << offlineCopies().join(QLatin1Char(' ')).toStdString();
    };
    struct Case {
        const char* name;
        std::function<void()> signOut;
    };
    const Case cases[] = {
        {"signed out by the user", [&] { await(backend->signOut()); }},
        {"signed out by the service",
            [&] {
                ASSERT_EQ(emulator().request(
                              "DELETE", QStringLiteral("/emulator/v1/projects/%1/accounts").arg(kTestProject), {}),
                    200);
                EXPECT_FALSE(failureOfVoid(backend->reloadUser()).empty());
                EXPECT_FALSE(backend->currentUser());
            }},
    };
    int accounts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A guest's copy, then the account the guest moved to: two copies.
        seeProjects([&] { return await(backend->signInAnonymously()); });
        const QString email = QStringLiteral("copies-%1@example.com").arg(++accounts);
        seeProjects([&] { return await(backend->createUserWithEmailAndPassword(email, "secret-1")); });
        EXPECT_EQ(offlineCopies().size(), 2);
        c.signOut();
        EXPECT_EQ(offlineCopies(), QStringList());
    }
}

TEST_F(FirebaseRest, ASecondAccountCanNeitherReadNorChangeTheFirstsRecords)
{
    start();
    auto mine = fixture->open(folder("mine"));
    auto theirs = fixture->open(folder("theirs"));
    const BackendUser me = await(mine->createUserWithEmailAndPassword("me@example.com", "secret-1"));
    const BackendUser them = await(theirs->createUserWithEmailAndPassword("them@example.com", "secret-1"));
    const QString id = await(mine->add("firebase_creds", sqlRecord(me.uid, "Mine")));

    const std::string reading = failureOf(theirs->whereEqualOnce("firebase_creds", "userId", me.uid.toStdString()));
    EXPECT_NE(reading.find("Missing or insufficient permissions"), std::string::npos) << reading;
    const std::string taking
        = failureOfVoid(theirs->update("firebase_creds", id, json{{"userId", them.uid.toStdString()}}));
    EXPECT_NE(taking.find("Missing or insufficient permissions"), std::string::npos) << taking;
    const std::string planting = failureOf(theirs->add("firebase_creds", sqlRecord(me.uid, "Planted")));
    EXPECT_NE(planting.find("Missing or insufficient permissions"), std::string::npos) << planting;

    const auto still = await(mine->whereEqualOnce("firebase_creds", "userId", me.uid.toStdString()));
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].data["name"], "Mine");
    EXPECT_TRUE(await(theirs->whereEqualOnce("firebase_creds", "userId", them.uid.toStdString())).empty());
}

// The service keeps 64-bit integers: a record holding a larger one is refused
// before it is sent, with words that say why, and what was stored stays.
TEST_F(FirebaseRest, AnIntegerBeyond64BitsIsRefusedAndNothingIsWritten)
{
    start();
    auto backend = fixture->open(folder("big"));
    const BackendUser me = await(backend->createUserWithEmailAndPassword("big@example.com", "secret-1"));
    const QString id = await(backend->add("firebase_creds", sqlRecord(me.uid, "Kept")));
    const json tooLarge = json::parse("18446744073709551615");

    json added = sqlRecord(me.uid, "Added");
    added["limits"] = json{{"rows", tooLarge}};
    json changed{{"name", "Changed"}, {"counts", json::array({1, tooLarge})}};
    const std::string failures[] = {failureOf(backend->add("firebase_creds", added)),
        failureOfVoid(backend->update("firebase_creds", id, changed)),
        failureOf(backend->whereEqualOnce("firebase_creds", "port", tooLarge))};
    for (const std::string& failure : failures)
        EXPECT_NE(failure.find("the integer 18446744073709551615 does not fit in 64 bits"), std::string::npos)
            << failure;

    const auto stored = await(backend->whereEqualOnce("firebase_creds", "userId", me.uid.toStdString()));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].data["name"], "Kept");
}

TEST_F(FirebaseRest, ServiceDownAtStartShowsTheLastRecordsAndRecoversByItself)
{
    start();
    QString uid;
    {
        auto backend = fixture->open(folder("pc"));
        uid = await(backend->createUserWithEmailAndPassword("ola@example.com", "secret-1")).uid;
        await(backend->add("firebase_creds", sqlRecord(uid, "Cached")));
        QObject owner;
        SnapshotRecorder live(FirebaseDatabase(backend.get()).fetchUserCreds(&owner));
        ASSERT_TRUE(live.waitForSize(1));
    }
    // Every request is cut off until the faults are cleared.
    emulator().injectFault({{"pathRegex", "^/(v1|securetoken)"}, {"count", 1000}, {"closeConnection", true}});
    auto backend = fixture->open(folder("pc"), 100);
    ASSERT_TRUE(backend->currentUser());
    EXPECT_EQ(backend->currentUser()->uid, uid);
    EXPECT_FALSE(rest(backend).isOnline());
    QObject owner;
    SnapshotRecorder live(FirebaseDatabase(backend.get()).fetchUserCreds(&owner));
    ASSERT_TRUE(live.waitForSize(1));
    EXPECT_EQ(live.last[0].data["name"], "Cached");
    EXPECT_TRUE(live.failure.isEmpty()) << live.failure.toStdString();

    // Adding while offline fails with a message; the service answers again,
    // and the list catches up by itself.
    const std::string offline = failureOf(backend->add("firebase_creds", sqlRecord(uid, "Offline")));
    EXPECT_NE(offline.find("Cannot reach the sync service"), std::string::npos) << offline;
    emulator().clearFaults();
    auto other = fixture->open(folder("other"));
    await(other->signInWithEmailAndPassword("ola@example.com", "secret-1"));
    await(other->add("firebase_creds", sqlRecord(uid, "Added elsewhere")));
    ASSERT_TRUE(live.waitForSize(2));
    EXPECT_TRUE(waitFor([&] { return rest(backend).isOnline(); }));
}

TEST_F(FirebaseRest, FailedSaveAndDroppedPollsAreQuiet)
{
    start();
    auto backend = fixture->open(folder("pc"), 100);
    const BackendUser user = await(backend->createUserWithEmailAndPassword("eli@example.com", "secret-1"));
    QObject owner;
    int failures = 0;
    LiveQuery* query = FirebaseDatabase(backend.get()).fetchUserCreds(&owner);
    QObject::connect(query, &LiveQuery::failed, [&] { ++failures; });
    SnapshotRecorder live(query);
    ASSERT_TRUE(live.waitForSize(0));

    // A 500 during a save: a message, and the same record can be saved again.
    emulator().injectFault({{"method", "POST"}, {"pathRegex", "/documents/firebase_creds$"}, {"status", 500},
        {"body", R"({"error":{"code":500,"message":"Internal error.","status":"INTERNAL"}})"}});
    const json record = sqlRecord(user.uid, "Kept");
    const std::string failed = failureOf(backend->add("firebase_creds", record));
    EXPECT_NE(failed.find("Internal error."), std::string::npos) << failed;
    await(backend->add("firebase_creds", record));
    ASSERT_TRUE(live.waitForSize(1));

    // Connections dropped while polling: no notice, the list stays as it was.
    emulator().clearRequestLog();
    emulator().injectFault({{"pathRegex", ":runQuery$"}, {"count", 4}, {"closeConnection", true}});
    ASSERT_TRUE(waitFor([&] { return requestsTo(emulator(), "POST", ":runQuery$") >= 5; }));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(live.last.size(), 1u);
    await(backend->add("firebase_creds", sqlRecord(user.uid, "After")));
    ASSERT_TRUE(live.waitForSize(2));
}

TEST_F(FirebaseRest, AGuestsMoveCutShortIsFinishedAtTheNextSignIn)
{
    start();
    auto backend = fixture->open(folder("pc"));
    const BackendUser guest = await(backend->signInAnonymously());
    for (const char* name : {"One", "Two", "Three"}) await(backend->add("firebase_creds", sqlRecord(guest.uid, name)));

    // An update of the move fails; the sign-up itself goes through.
    emulator().injectFault({{"method", "PATCH"}, {"pathRegex", "/firebase_creds/"}, {"count", 1}, {"status", 503},
        {"body",
            R"({"error":{"code":503,"message":"The service is currently unavailable.","status":"UNAVAILABLE"}})"}});
    AuthenticationHelper auth(backend.get());
    EXPECT_EQ(await(auth.signUp("ana@example.com", "secret-1")), std::nullopt);
    const QString account = backend->currentUser()->uid;
    EXPECT_LT(await(backend->whereEqualOnce("firebase_creds", "userId", account.toStdString())).size(), 3u);

    // The next sign-in finishes the move with the guest's own token.
    await(backend->signOut());
    await(backend->signInWithEmailAndPassword("ana@example.com", "secret-1"));
    const auto moved = await(backend->whereEqualOnce("firebase_creds", "userId", account.toStdString()));
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_EQ(requestsTo(emulator(), "PATCH", "/firebase_creds/"), 4); // one refused, three that went through
}

TEST(BackendSettings, ChoiceFromBuildFileAndEnvironmentWithWhatToFix)
{
    QTemporaryDir tmp;
    auto write = [&](const QByteArray& text) {
        QFile f(tmp.filePath("backend.json"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        return f.fileName();
    };
    struct Case {
        const char* name;
        QByteArray file; // empty: no file
        QStringList environment;
        BackendSettings::Kind kind;
        const char* failure; // part of the message, or null
    };
    const Case cases[] = {
        {"nothing chosen", {}, {}, BackendSettings::Kind::embedded, nullptr},
        {"file", R"({"backend": "firebase", "apiKey": "k", "projectId": "my-proj"})", {},
            BackendSettings::Kind::firebase, nullptr},
        {"environment over file", R"({"backend": "firebase", "apiKey": "k", "projectId": "my-proj"})",
            {"VANTREL_BACKEND=embedded"}, BackendSettings::Kind::embedded, nullptr},
        {"environment only", {},
            {"VANTREL_BACKEND=firebase", "VANTREL_FIREBASE_API_KEY=k", "VANTREL_FIREBASE_PROJECT_ID=my-proj"},
            BackendSettings::Kind::firebase, nullptr},
        {"missing key", R"({"backend": "firebase", "projectId": "my-proj"})", {}, BackendSettings::Kind::embedded,
            "the web API key (apiKey) is not set"},
        {"unknown backend", {}, {"VANTREL_BACKEND=cloud"}, BackendSettings::Kind::embedded,
            "Unknown backend \"cloud\" chosen by the environment variable VANTREL_BACKEND"},
        {"typo in the file", R"({"backend": "firebase", "apikey": "k"})", {}, BackendSettings::Kind::embedded,
            "unknown setting \"apikey\""},
        {"not JSON", "backend = firebase", {}, BackendSettings::Kind::embedded, "are not a JSON object"},
        {"bad project id", R"({"backend": "firebase", "apiKey": "k", "projectId": "My Project"})", {},
            BackendSettings::Kind::embedded, "is not a project id"},
        {"bad emulator address", {},
            {"VANTREL_BACKEND=firebase", "VANTREL_FIREBASE_API_KEY=k", "VANTREL_FIREBASE_PROJECT_ID=my-proj",
                "VANTREL_FIREBASE_EMULATOR_HOST=http://localhost"},
            BackendSettings::Kind::embedded, "is not of the form host:port"},
    };
    for (const Case& c : cases) {
        QFile::remove(tmp.filePath("backend.json"));
        const QString path = c.file.isEmpty() ? tmp.filePath("backend.json") : write(c.file);
        QProcessEnvironment environment;
        for (const QString& pair : c.environment) environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
        try {
            const BackendSettings settings = BackendSettings::load(environment, path);
            EXPECT_EQ(c.failure, nullptr) << c.name;
            EXPECT_EQ(settings.kind, c.kind) << c.name;
        } catch (const BackendException& e) {
            ASSERT_NE(c.failure, nullptr) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(FirebaseRestBackendStart, WrongKeyOrUnreachableServiceIsReportedOnStart)
{
    EmulatorProcess emulator({"--project", kTestProject, "--api-key", "right-key"});
    ASSERT_TRUE(emulator.start());
    QTemporaryDir tmp;
    FirebaseRestSettings settings;
    settings.apiKey = "wrong-key";
    settings.projectId = kTestProject;
    settings.emulatorHost = emulator.hostPort();
    FirebaseRestBackend wrongKey(settings, tmp.filePath("a"));
    const std::string refused = failureOfVoid(wrongKey.open());
    EXPECT_NE(refused.find("refused the web API key"), std::string::npos) << refused;

    settings.apiKey = "right-key";
    FirebaseRestBackend right(settings, tmp.filePath("b"));
    EXPECT_EQ(failureOfVoid(right.open()), "");

    settings.emulatorHost = "127.0.0.1:1"; // nothing listens there
    FirebaseRestBackend unreachable(settings, tmp.filePath("c"));
    const std::string down = failureOfVoid(unreachable.open());
    EXPECT_NE(down.find("Cannot reach the Firebase backend"), std::string::npos) << down;
}

// A backend closed while a request of its own is in flight ends the request
// (its connection is closed, not left to its time limit) and its work ends
// there as cancelled: nothing runs on in the backend that is gone.
TEST(FirebaseRestBackendStart, ClosingTheBackendEndsItsRequestsInFlight)
{
    TricklingEndpoint endpoint(QByteArray(" "), 200); // an answer that never ends
    QTemporaryDir tmp;
    FirebaseRestSettings settings;
    settings.apiKey = "key";
    settings.projectId = kTestProject;
    settings.emulatorHost = endpoint.hostPort();
    auto backend = std::make_unique<FirebaseRestBackend>(settings, tmp.filePath("closed"));
    QCoro::Task<> opening = backend->open();
    ASSERT_TRUE(waitFor([&] { return endpoint.connections() == 1; })) << "the start-up request was never sent";
    backend.reset();
    ASSERT_TRUE(waitFor([&] { return endpoint.openConnections() == 0; })) << "the request went on";
    EXPECT_THROW(await(std::move(opening)), Cancelled);
}

// The backend speaks through the same seam as the admin client: a reply
// past its limits ends with a message, never with memory growing or a crash.
TEST(FirebaseRestBackendStart, RepliesPastTheLimitsAreRefusedNotFollowed)
{
    const HttpLimits saved = httpLimits();
    httpLimits().maxReplyBytes = 4 << 20;
    httpLimits().deadlineMs = 3000;
    httpLimits().silenceMs = 2000;
    const QByteArray deep = QByteArray(10000, '[') + QByteArray(10000, ']');
    const struct {
        const char* name;
        QByteArray chunk;
        int everyMs;
        bool once;
        const char* expected;
    } cases[] = {
        {"endless", QByteArray(1 << 20, ' '), 1, false, "larger than 4 MiB"},
        {"a byte now and then", QByteArray(" "), 500, false, "no complete reply within 3 seconds"},
        {"nested 10,000 deep", deep, 0, true, "nested deeper than 64 levels"},
    };
    QTemporaryDir tmp;
    for (const auto& c : cases) {
        TricklingEndpoint endpoint(c.chunk, c.everyMs, c.once);
        FirebaseRestSettings settings;
        settings.apiKey = "key";
        settings.projectId = kTestProject;
        settings.emulatorHost = endpoint.hostPort();
        FirebaseRestBackend backend(settings, tmp.filePath(QLatin1String(c.name)));
        const std::string failure = failureOfVoid(backend.open());
        EXPECT_NE(failure.find(c.expected), std::string::npos) << c.name << ": " << failure;
    }
    httpLimits() = saved;
}

} // namespace
