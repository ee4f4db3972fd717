// The collection browser's controller without a window, against the
// emulator over real HTTP: pages, counts, staleness of late replies, and
// documents read again after a save.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "admin/client/credential.h"
#include "admin/client/firebase_admin_app.h"
#include "admin/firestore/firestore.h"
#include "admin/test_keys.h"
#include "firestore_model/firestore_browser.h"
#include "support/await.h"
#include "support/emulator_process.h"
#include "support/loopback_relay.h"
#include "support/qstring_printer.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

const QString kProject = QStringLiteral("controller-demo");
const QString kEmail = QStringLiteral("svc@controller-demo.iam.gserviceaccount.com");
const QString kDatabase = QStringLiteral("/v1/projects/controller-demo/databases/(default)/documents");
constexpr int kRows = 450;

class BrowserControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        keyFile = test::writeServiceAccountFile(
            dir->path(), test::serviceAccountJson(kProject, kEmail, test::testPrivateKeyPem(), "unused"));
        Json documents = Json::array();
        for (int i = 0; i < kRows; ++i)
            documents.push_back({{"name", QStringLiteral("big/b%1").arg(i, 3, 10, QLatin1Char('0')).toStdString()},
                {"fields", {{"n", {{"integerValue", std::to_string(i)}}}}}});
        documents.push_back({{"name", "notes/a"}, {"fields", {{"text", {{"stringValue", "first"}}}}}});
        Json seed;
        seed["projects"][kProject.toStdString()]["documents"] = documents;
        const QString seedFile = QDir(dir->path()).filePath(QStringLiteral("seed.json"));
        QFile file(seedFile);
        if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString(seed.dump()));
        file.close();
        emulator = new test::EmulatorProcess({"--project", kProject, "--trust-key", keyFile, "--seed", seedFile});
        started = emulator->start();
    }
    static void TearDownTestSuite()
    {
        delete emulator;
        delete dir;
        emulator = nullptr;
        dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started) << "firebase-emulator did not start";
        emulator->clearFaults();
        emulator->clearRequestLog();
        browser = std::make_unique<FirestoreBrowser>(database(emulator->hostPort()));
    }

    // The project's database, reached at `hostPort`.
    static Firestore database(const QString& hostPort)
    {
        CredentialOptions options;
        options.tokenUri = QUrl(emulator->baseUrl() + "/token");
        return Firestore(FirebaseAdminApp::initializeApp(kProject,
            Credential::cert(kEmail, test::testPrivateKeyPem(), "1234", options), AdminSettings::forEmulator(hostPort)));
    }

    // Waits until `n` batch replies in all have been handled.
    bool batches(int n)
    {
        return test::waitFor([&] { return browser->batchesFinished() >= n; });
    }
    static int requestsTo(const char* verb)
    {
        int n = 0;
        for (const Json& request : emulator->requestLog())
            if (request.value("path", std::string()).find(verb) != std::string::npos) ++n;
        return n;
    }
    static void write(const QString& id, const std::string& text)
    {
        const Json body = {{"writes", Json::array({{{"update",
            {{"name", ("projects/controller-demo/databases/(default)/documents/notes/" + id).toStdString()},
                {"fields", {{"text", {{"stringValue", text}}}}}}}}})}};
        ASSERT_EQ(emulator->request("POST", kDatabase + ":commit", QByteArray::fromStdString(body.dump())), 200);
    }
    static QString shownText(const FirestoreBrowser& b)
    {
        const auto& documents = b.state().documents();
        if (documents.empty() || !documents.front().document || !documents.front().document->fields) return {};
        return QString::fromStdString((*documents.front().document->fields)["text"].value("stringValue", ""));
    }

    std::unique_ptr<FirestoreBrowser> browser;
    static inline QTemporaryDir* dir = nullptr;
    static inline QString keyFile;
    static inline test::EmulatorProcess* emulator = nullptr;
    static inline bool started = false;
};

TEST_F(BrowserControllerTest, PagesAndTheCountOfTheQueryLiveInTheController)
{
    QSignalSpy pages(browser.get(), &FirestoreBrowser::pageChanged);
    browser->open(QStringLiteral("big"));
    ASSERT_TRUE(batches(1));
    EXPECT_EQ(browser->state().documents().size(), size_t(FirestoreQueryState::kBatchSize));
    EXPECT_EQ(browser->gridData().rows.size(), size_t(FirestoreQueryState::kBatchSize));
    ASSERT_TRUE(test::waitFor([&] { return !browser->counting(); }));
    EXPECT_EQ(browser->total(), std::optional<qint64>(kRows));
    EXPECT_EQ(browser->knownTotal(), std::optional<qint64>(kRows));

    // A view made anew asks for the count again; one on its way is not asked twice.
    browser->recount();
    browser->recount();
    ASSERT_TRUE(test::waitFor([&] { return !browser->counting(); }));
    EXPECT_EQ(requestsTo(":runAggregationQuery"), 2);
    EXPECT_EQ(browser->total(), std::optional<qint64>(kRows));

    // The last page of the total: read on to its rows, one page owner for all.
    browser->changePage(5, true);
    EXPECT_EQ(browser->state().currentPage(), 5);
    EXPECT_EQ(pages.size(), 1);
    ASSERT_TRUE(test::waitFor([&] { return browser->state().exhausted(); }));
    EXPECT_EQ(browser->state().documents().size(), size_t(kRows));
    EXPECT_EQ(browser->gridData().rows.size(), size_t(kRows));
    EXPECT_EQ(browser->state().currentPage(), 5);
    // The further batches of a counted query are not counted again, and
    // with every document loaded there is nothing left to count.
    browser->recount();
    EXPECT_EQ(requestsTo(":runAggregationQuery"), 2);
    EXPECT_EQ(browser->knownTotal(), std::optional<qint64>(kRows));
}

TEST_F(BrowserControllerTest, RepliesOfAnEarlierQueryAreDropped)
{
    const Json fewer = {{"fieldFilter",
        {{"field", {{"fieldPath", "n"}}}, {"op", "LESS_THAN"}, {"value", {{"integerValue", "400"}}}}}};

    // The first query's batch answers late, after the filtered query that replaced it.
    emulator->injectFault({{"pathRegex", ":runQuery$"}, {"delayMs", 1500}});
    browser->open(QStringLiteral("big"));
    browser->applyFilter(fewer);
    ASSERT_TRUE(batches(2));
    EXPECT_EQ(browser->state().documentsQuery().filter, fewer);
    EXPECT_EQ(browser->state().documents().size(), size_t(FirestoreQueryState::kBatchSize));
    ASSERT_TRUE(test::waitFor([&] { return !browser->counting(); }));
    EXPECT_EQ(browser->total(), std::optional<qint64>(400));

    // The unfiltered query's count is slow; the filtered query replaces it.
    emulator->injectFault({{"pathRegex", ":runAggregationQuery$"}, {"delayMs", 1500}});
    browser->applyFilter(Json::object());
    ASSERT_TRUE(batches(3));
    EXPECT_TRUE(browser->counting());
    browser->applyFilter(fewer);
    ASSERT_TRUE(batches(4));
    ASSERT_TRUE(test::waitFor([&] { return !browser->counting(); }));
    EXPECT_EQ(browser->total(), std::optional<qint64>(400));
    EXPECT_EQ(browser->knownTotal(), std::optional<qint64>(400));
}

TEST_F(BrowserControllerTest, ADocumentReadAgainReplacesOnlyRowsOfTheQueryItWasAskedFor)
{
    browser->open(QStringLiteral("notes"));
    ASSERT_TRUE(batches(1));
    ASSERT_EQ(shownText(*browser), QStringLiteral("first"));
    QSignalSpy replaced(browser.get(), &FirestoreBrowser::documentsReplaced);

    // A save, then its read: the row shows what is stored.
    write(QStringLiteral("a"), "second");
    browser->rereadSaved(QStringLiteral("notes"), {QStringLiteral("a")});
    ASSERT_TRUE(test::waitFor([&] { return browser->rereadsFinished() == 1; }));
    EXPECT_EQ(replaced.size(), 1);
    EXPECT_EQ(shownText(*browser), QStringLiteral("second"));

    // A read asked for before a reload answers into the reloaded rows: dropped.
    write(QStringLiteral("a"), "third");
    browser->rereadSaved(QStringLiteral("notes"), {QStringLiteral("a")});
    browser->refresh(std::nullopt);
    ASSERT_TRUE(test::waitFor([&] { return browser->rereadsFinished() == 2 && browser->batchesFinished() == 2; }));
    EXPECT_EQ(replaced.size(), 1);
    EXPECT_EQ(shownText(*browser), QStringLiteral("third"));

    // A read of another collection's documents changes nothing here.
    browser->rereadSaved(QStringLiteral("big"), {QStringLiteral("b001")});
    EXPECT_EQ(browser->rereadsFinished(), 2);
}

// Through a relay that sees the connections: the request of a batch or of a
// count that is on its way when the controller goes is aborted (its
// connection closes long before the emulator would answer).
TEST_F(BrowserControllerTest, ADestroyedControllerAbortsTheRequestsOnTheirWay)
{
    const struct {
        const char* name;
        const char* slow; // the request the emulator sits on
    } cases[] = {
        {"a batch", ":runQuery"},
        {"a count", ":runAggregationQuery"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emulator->clearFaults();
        emulator->clearRequestLog();
        test::LoopbackRelay relay(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), emulator->port());
        auto viaRelay
            = std::make_unique<FirestoreBrowser>(database(QStringLiteral("127.0.0.1:%1").arg(relay.port())));
        emulator->injectFault({{"pathRegex", std::string(c.slow) + "$"}, {"delayMs", 45000}});
        viaRelay->open(QStringLiteral("big"));
        // The slow request has reached the emulator, and its connection is
        // the only one left (an earlier batch's idle one is closed by the server).
        ASSERT_TRUE(test::waitFor([&] { return requestsTo(c.slow) == 1 && relay.open() == 1; }));
        viaRelay.reset();
        EXPECT_TRUE(test::waitFor([&] { return relay.open() == 0; })) << "the request was left to be answered";
    }
}

} // namespace
