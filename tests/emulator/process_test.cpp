// The emulator as a process: command line, seed file, signals; and its
// test aids (request log, faults) and behaviour under concurrent writes.
#include <gtest/gtest.h>

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "emulator_client.h"
#include "support/await.h"

using namespace vantrel::test;

namespace {

const QString kRoot = QStringLiteral("/v1/projects/p/databases/(default)/documents");

struct Finished {
    int exitCode = -1;
    QString stdErr;
};

// Runs the emulator with `args` and waits for it to end on its own.
Finished runToEnd(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(VANTREL_EMULATOR_PATH), args);
    EXPECT_TRUE(p.waitForFinished(kDeadlineMs)) << "the emulator did not end by itself";
    return Finished{
        p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

QString writeFile(QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return f.fileName();
}

} // namespace

TEST(EmulatorProcessTest, RefusesNonLoopbackHostsAndBadSeeds)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"any address", {"--host", "0.0.0.0"}, "loopback"},
        {"a LAN address", {"--host", "192.168.1.10"}, "loopback"},
        {"a host name", {"--host", "example.com"}, "loopback"},
        {"seed is not JSON", {"--seed", writeFile(dir, "a.json", "{nope")}, "not valid JSON"},
        {"seed value of a bad kind", {"--seed", writeFile(dir, "b.json", R"({"projects": {"p": {"documents": [
            {"name": "c/d", "fields": {"x": {"integerValue": "abc"}}}]}}})")},
            "projects.p.documents[0]"},
        {"seed document path odd",
            {"--seed", writeFile(dir, "c.json", R"({"projects": {"p": {"documents": [{"name": "c"}]}}})")},
            "even number"},
        {"seed account with unknown member",
            {"--seed", writeFile(dir, "d.json", R"({"projects": {"p": {"accounts": [{"uid": "x"}]}}})")},
            "projects.p.accounts[0]"},
        {"seed file missing", {"--seed", dir.filePath("none.json")}, "cannot read"},
        {"trust key missing", {"--trust-key", dir.filePath("none.json")}, "cannot read"},
        {"unknown argument", {"--colour"}, "unknown argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = runToEnd(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.stdErr.contains(c.message)) << run.stdErr.toStdString();
    }
}

TEST(EmulatorProcessTest, ServesSeedAndStopsOnSignal)
{
    QTemporaryDir dir;
    const QString seed = writeFile(dir, "seed.json", R"({"projects": {"p": {"documents": [
        {"name": "c/d", "fields": {"n": {"integerValue": "5"}}}],
        "accounts": [{"email": "ann@example.com", "password": "secret1"}], "emailEnumerationProtection": false}}})");
    for (const char* sig : {"TERM", "INT"}) {
        SCOPED_TRACE(sig);
        QProcess p;
        p.start(QStringLiteral(VANTREL_EMULATOR_PATH), {"--port", "0", "--seed", seed});
        ASSERT_TRUE(p.waitForReadyRead(kDeadlineMs)) << "the emulator never said it was ready";
        const QString line = QString::fromUtf8(p.readLine()).trimmed();
        ASSERT_TRUE(line.startsWith("ready http://127.0.0.1:")) << line.toStdString();
        httplib::Client client(line.mid(6).toStdString());
        httplib::Headers owner{{"Authorization", "Bearer owner"}};
        auto res = client.Get("/v1/projects/p/databases/(default)/documents/c/d", owner);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_NE(res->body.find("\"5\""), std::string::npos);
        res = client.Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k",
            R"({"email": "ann@example.com", "password": "secret1"})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << "seed accounts belong to the end-user project";
        res = client.Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k",
            R"({"email": "ann@example.com", "password": "wrong!!"})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find("INVALID_PASSWORD"), std::string::npos) << "protection switched off by the seed";
        ::kill(static_cast<pid_t>(p.processId()), std::string(sig) == "TERM" ? SIGTERM : SIGINT);
        ASSERT_TRUE(p.waitForFinished(kDeadlineMs)) << "the emulator did not stop on the signal";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
    }
}

TEST(EmulatorProcessTest, RequestLogRedactsAuthorization)
{
    EmulatorProcess e;
    ASSERT_TRUE(e.start());
    call(e, "POST", kRoot + "/c?documentId=a&alt=json", json::parse(R"({"fields": {}})"), "Bearer secret-token");
    call(e, "GET", kRoot + "/c/a", nullptr, "Bearer owner");
    call(e, "GET", "/emulator/v1/projects/p/oobCodes");
    const json log = e.requestLog();
    ASSERT_EQ(log.size(), 2u) << "emulator endpoints are not logged";
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/v1/projects/p/databases/(default)/documents/c?documentId=a&alt=json");
    EXPECT_EQ(log[0]["body"], R"({"fields":{}})");
    EXPECT_EQ(log[0]["headers"]["Authorization"], "<redacted>");
    EXPECT_EQ(log[1]["method"], "GET");
    EXPECT_EQ(log.dump().find("secret-token"), std::string::npos);
    e.clearRequestLog();
    EXPECT_TRUE(e.requestLog().empty());
}

TEST(EmulatorProcessTest, FaultsReplaceDelayOrDropAnswers)
{
    EmulatorProcess e;
    ASSERT_TRUE(e.start());
    e.injectFault(json{{"method", "GET"}, {"pathRegex", "/documents/c/a$"}, {"count", 2}, {"status", 503},
        {"body", R"({"error": {"code": 503, "message": "down", "status": "UNAVAILABLE"}})"}});
    EXPECT_EQ(call(e, "POST", kRoot + "/c/a:runQuery", json::object()).status, 400) << "other methods and paths pass";
    Reply r = call(e, "GET", kRoot + "/c/a");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(errorMessage(r), "down");
    EXPECT_EQ(call(e, "GET", kRoot + "/c/a").status, 503);
    EXPECT_EQ(call(e, "GET", kRoot + "/c/a").status, 404) << "after count answers the real service is back";

    e.injectFault(json{{"pathRegex", "/c/b$"}, {"delayMs", 400}});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(call(e, "GET", kRoot + "/c/b").status, 404) << "a delay alone keeps the real answer";
    EXPECT_GE(timer.elapsed(), 400);

    e.injectFault(json{{"pathRegex", "/c/z$"}, {"closeConnection", true}});
    // A client that does not retry: Qt resends an idempotent request once
    // when a connection closes without an answer.
    httplib::Client client(e.baseUrl().toStdString());
    const auto dropped = client.Get((kRoot + "/c/z").toStdString().c_str(), {{"Authorization", "Bearer owner"}});
    EXPECT_FALSE(dropped) << "no HTTP answer at all";
    EXPECT_EQ(call(e, "GET", kRoot + "/c/z").status, 404) << "the next request is answered again";

    e.injectFault(json{{"pathRegex", "."}, {"status", 500}});
    e.clearFaults();
    EXPECT_EQ(call(e, "GET", kRoot + "/c/a").status, 404);
    Reply refused = call(e, "POST", "/emulator/v1/faults", json{{"pathRegex", "("}, {"status", 500}});
    EXPECT_EQ(refused.status, 400);
}

TEST(EmulatorProcessTest, ConcurrentWritesLoseNothing)
{
    EmulatorProcess e;
    ASSERT_TRUE(e.start());
    const std::string base = e.baseUrl().toStdString();
    constexpr int kThreads = 8, kEach = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client client(base);
            httplib::Headers owner{{"Authorization", "Bearer owner"}};
            for (int i = 0; i < kEach; ++i) {
                const std::string id = "t" + std::to_string(t) + "_" + std::to_string(i);
                auto created
                    = client.Post(("/v1/projects/p/databases/(default)/documents/race?documentId=" + id).c_str(), owner,
                        R"({"fields": {"i": {"integerValue": "1"}}})", "application/json");
                const std::string commit
                    = R"({"writes": [{"transform": {"document": "projects/p/databases/(default)/documents/counter/one",
                    "fieldTransforms": [{"fieldPath": "n", "increment": {"integerValue": "1"}}]}}]})";
                auto incremented = client.Post(
                    "/v1/projects/p/databases/(default)/documents:commit", owner, commit, "application/json");
                if (!created || created->status != 200 || !incremented || incremented->status != 200) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    const Reply list = call(e, "GET", kRoot + "/race?pageSize=1000");
    EXPECT_EQ(list.body["documents"].size(), size_t(kThreads * kEach));
    const Reply counter = call(e, "GET", kRoot + "/counter/one");
    EXPECT_EQ(counter.body["fields"]["n"]["integerValue"], std::to_string(kThreads * kEach));
}
