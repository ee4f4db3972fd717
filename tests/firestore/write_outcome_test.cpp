// Writes whose outcome the service did not tell (the answer lost, or a fault
// of the service after the write) are read back before anything is said: a
// write that was applied is reported saved, one that was not is reported not
// saved, and only what cannot be found out is "may or may not".
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "admin/firestore/collection_reference.h"
#include "admin/firestore/firestore.h"
#include "admin/test_keys.h"
#include "firestore_model/collection_import.h"
#include "firestore_model/create_collection.h"
#include "support/await.h"
#include "support/emulator_process.h"
#include "support/qstring_printer.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

// The same project id is written out again in kDocuments, in put and in the names of the import
// file, so a change here has to be made there too.
const QString kProject = QStringLiteral("outcome-demo");
const QString kEmail = QStringLiteral("svc@outcome-demo.iam.gserviceaccount.com");
const QString kDocuments = QStringLiteral("/v1/projects/outcome-demo/databases/(default)/documents/");

// One emulator process serves the whole suite, and SetUp clears its faults but asks for no removal
// of documents. Tests therefore keep apart by ids and collections of their own: n1 to n6, other,
// imported1 to imported3. Writes under test go through database(), while put and stored talk to
// the emulator directly, so that preparing and checking do not depend on the client being tested.
class WriteOutcomeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The order matters: the key file is written into the directory, and the emulator is given
        // its path at the start.
        dir = new QTemporaryDir();
        keyFile = test::writeServiceAccountFile(
            dir->path(), test::serviceAccountJson(kProject, kEmail, test::testPrivateKeyPem(), "unused"));
        emulator = new test::EmulatorProcess({"--project", kProject, "--trust-key", keyFile});
        // Kept rather than asserted here, so that SetUp can fail each test with a message before
        // its body runs.
        started = emulator->start();
    }
    static void TearDownTestSuite()
    {
        // The emulator goes first, since its key file lies in the directory that the next line
        // removes.
        delete emulator;
        delete dir;
        emulator = nullptr;
        dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started) << "firebase-emulator did not start";
        // A fault left over from one test would otherwise meet a request of the next.
        emulator->clearFaults();
    }

    static Firestore database()
    {
        CredentialOptions options;
        // Tokens are asked of the emulator too, signed with the key whose file it was told to
        // trust.
        options.tokenUri = QUrl(emulator->baseUrl() + "/token");
        return Firestore(FirebaseAdminApp::initializeApp(kProject,
            Credential::cert(kEmail, test::testPrivateKeyPem(), "1234", options),
            AdminSettings::forEmulator(emulator->hostPort())));
    }
    static CollectionReference collection() { return database().collection("notes"); }
    // The stored document; null when there is none.
    static Json stored(const QString& id)
    {
        // Any status other than 200 gives null, not just a missing document.
        QByteArray body;
        const int status = emulator->request("GET", kDocuments + "notes/" + id, {}, &body);
        return status == 200 ? Json::parse(body.toStdString()) : Json();
    }
    static void put(const QString& id, const Json& fields)
    {
        // The write carries no precondition and no field mask, so it creates the document or
        // replaces it whole. It is itself a commit, so a fault for ":commit$" must be injected
        // after it. The assertion below returns from put alone; the calling test goes on.
        const Json write = {{"writes", Json::array({{{"update",
            {{"name", ("projects/outcome-demo/databases/(default)/documents/notes/" + id).toStdString()},
                {"fields", fields}}}}})}};
        ASSERT_EQ(emulator->request("POST", "/v1/projects/outcome-demo/databases/(default)/documents:commit",
                      QByteArray::fromStdString(write.dump())),
            200);
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline QString keyFile;
    static inline test::EmulatorProcess* emulator = nullptr;
    static inline bool started = false;
};

TEST_F(WriteOutcomeTest, AnUnknownOutcomeIsFoundOutByReadingBack)
{
    // With afterApply the write is stored and then the answer is spoiled; without it the fault
    // strikes before anything is stored. The client sees the same closed connection either way, so
    // just the read-back can tell the two apart.
    const struct {
        const char* name;
        bool existing; // an edit of a stored document, or a new one
        Json fault;
        bool saved;
        const char* message; // none when saved
    } cases[] = {
        {"edit applied, answer lost", true, {{"afterApply", true}, {"closeConnection", true}}, true, nullptr},
        {"edit applied, then a 500", true,
            {{"afterApply", true}, {"status", 500},
                {"body", R"({"error":{"code":500,"message":"Internal error.","status":"INTERNAL"}})"}},
            true, nullptr},
        {"edit lost on the way", true, {{"closeConnection", true}}, false, "It was read again: it was not saved."},
        {"new document applied, answer lost", false, {{"afterApply", true}, {"closeConnection", true}}, true,
            nullptr},
        {"new document lost on the way", false, {{"closeConnection", true}}, false,
            "It was read again: it was not saved."},
        {"a 503 before the write", true,
            {{"status", 503},
                {"body", R"({"error":{"code":503,"message":"Unavailable.","status":"UNAVAILABLE"}})"}},
            false, "It was read again: it was not saved."},
    };
    // Numbering gives each case a fresh id, so that a "new" document is not already there from an
    // earlier case.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("n%1").arg(++n);
        // Stays empty for a new document; for an edit it is the time of the version that was read,
        // against which a later change shows.
        std::optional<QString> updateTime;
        if (c.existing) {
            put(id, {{"text", {{"stringValue", "before"}}}});
            updateTime = QString::fromStdString(stored(id)["updateTime"].get<std::string>());
        }
        auto document = CreateDocument::make(id);
        document->storedUpdateTime = updateTime;
        std::vector<CreateCollection::PendingWrite> writes;
        writes.push_back({document, DocumentData{{"text", "after"}}});
        Json fault = c.fault;
        fault["method"] = "POST";
        // Limited to the commit, so that the token request and the read-back get through. Faults
        // are not cleared between cases, so each must be used up by its own commit, or the next
        // put would meet it.
        fault["pathRegex"] = ":commit$";
        emulator->injectFault(fault);

        const auto outcomes = test::await(writeDocuments(collection(), std::move(writes)));
        ASSERT_EQ(outcomes.size(), 1u);
        // The stored state is compared as well as the report, so a plausible message over the
        // wrong data still fails.
        const Json now = stored(id);
        if (c.saved) {
            // The streamed text is evaluated only if the expectation fails, which is when there is
            // a failure to dereference.
            EXPECT_FALSE(outcomes[0].failure.has_value()) << outcomes[0].failure->toStdString();
            EXPECT_EQ(now["fields"]["text"].dump(), R"({"stringValue":"after"})");
        } else {
            ASSERT_TRUE(outcomes[0].failure.has_value());
            EXPECT_TRUE(outcomes[0].failure->contains(QLatin1String(c.message))) << outcomes[0].failure->toStdString();
            // The document is still as it was before the write, so the failure must not be put
            // down to another writer.
            EXPECT_FALSE(outcomes[0].changedElsewhere);
            if (c.existing)
                EXPECT_EQ(now["fields"]["text"].dump(), R"({"stringValue":"before"})");
            else
                EXPECT_TRUE(now.is_null());
        }
    }
}

// Changed by someone else while the answer was lost: neither what was read
// nor what was written is stored, and nothing certain can be said.
TEST_F(WriteOutcomeTest, AnotherWriterInBetweenLeavesItUnknown)
{
    put("other", {{"text", {{"stringValue", "before"}}}});
    // Taken between the two puts, so it belongs to "before" and is out of date once "theirs" is
    // stored. Taken later, it would make the document look unchanged.
    const QString updateTime = QString::fromStdString(stored("other")["updateTime"].get<std::string>());
    put("other", {{"text", {{"stringValue", "theirs"}}}});
    auto document = CreateDocument::make("other");
    document->storedUpdateTime = updateTime;
    std::vector<CreateCollection::PendingWrite> writes;
    writes.push_back({document, DocumentData{{"text", "mine"}}});
    // The commit never arrives, but the read-back finds "theirs", which would also be there if
    // "mine" had been saved and then overwritten.
    emulator->injectFault({{"method", "POST"}, {"pathRegex", ":commit$"}, {"closeConnection", true}});
    const auto outcomes = test::await(writeDocuments(collection(), std::move(writes)));
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].failure.has_value());
    EXPECT_TRUE(outcomes[0].failure->contains(QLatin1String("may or may not have been saved")))
        << outcomes[0].failure->toStdString();
}

// An import whose commit was carried out but not answered counts what it
// wrote as written, never as documents that were there before; one that
// never arrived is sent once more.
TEST_F(WriteOutcomeTest, AnImportCommitWithoutAnAnswerIsCountedForWhatItDid)
{
    // Four documents in commits of two need 2 commits. An applied one must not be repeated, so the
    // count stays 2; a lost one is sent again, which makes 3.
    const struct {
        const char* name;
        ExistingDocumentPolicy policy;
        Json fault;
        int commits; // sent in all
    } cases[] = {
        {"skip, applied", ExistingDocumentPolicy::skip, {{"afterApply", true}, {"closeConnection", true}}, 2},
        {"skip, lost on the way", ExistingDocumentPolicy::skip, {{"closeConnection", true}}, 3},
        {"overwrite, applied then a 503", ExistingDocumentPolicy::overwrite,
            {{"afterApply", true}, {"status", 503},
                {"body", R"({"error":{"code":503,"message":"Unavailable.","status":"UNAVAILABLE"}})"}},
            2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A collection per case matters under skip, where documents of an earlier case would be
        // passed over instead of written.
        const QString target = QStringLiteral("imported%1").arg(++n);
        // Two commits of two documents; the fault meets the second.
        const QString file = dir->filePath(target + ".jsonl");
        {
            // The inner block closes the file, and so flushes it, before the import reads it.
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            for (int i = 0; i < 4; ++i)
                out.write(QByteArray::fromStdString(Json({{"name", QStringLiteral("projects/outcome-demo/databases/(default)/documents/%1/d%2").arg(target).arg(i).toStdString()},
                                                      {"fields", {{"i", {{"integerValue", std::to_string(i)}}}}}})
                                                        .dump())
                    + "\n");
        }
        ImportOptions options;
        options.filePath = file;
        options.targetCollection = target;
        options.policy = c.policy;
        options.commitSize = 2;
        Json fault = c.fault;
        fault["method"] = "POST";
        fault["pathRegex"] = ":commit$";
        emulator->clearFaults();
        // The log is counted below, so commits of earlier cases must not be in it.
        emulator->clearRequestLog();
        // The first commit passes; the fault is set once it has.
        auto control = std::make_shared<TransferControl>();
        // Connected before the import starts, so that the progress after d0 and d1 is not missed.
        // The test for exactly 2 injects the fault once and not again at 4; it relies on that
        // progress being told before the second commit goes out.
        QObject::connect(control.get(), &TransferControl::progressed, control.get(), [fault](qint64 done, qint64) {
            if (done == 2) emulator->injectFault(fault);
        });
        const ImportReport report = test::await(importFile(database(), options, control));
        EXPECT_FALSE(report.failure.has_value()) << report.failure->toStdString();
        EXPECT_EQ(report.written, 4);
        // Under skip, blindly resending an applied commit would find d2 and d3 already there and
        // count them as skipped, giving 2 and 2 instead of 4 and 0.
        EXPECT_EQ(report.skipped, 0);
        int commits = 0;
        // The commit that met the fault is in the log as well: the lost case counts the first, the
        // lost one and its repeat.
        for (const Json& entry : emulator->requestLog())
            commits += entry["path"].get<std::string>().find(":commit") != std::string::npos ? 1 : 0;
        EXPECT_EQ(commits, c.commits);
        for (int i = 0; i < 4; ++i) {
            QByteArray body;
            EXPECT_EQ(emulator->request("GET", kDocuments + target + QStringLiteral("/d%1").arg(i), {}, &body), 200);
        }
    }
}

} // namespace
