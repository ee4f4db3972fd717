// The admin client over real HTTP against the local emulator: the exact
// requests sent (read back from the emulator's request log), replies, server
// errors, token exchange failures and token renewal.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "admin/auth/auth.h"
#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/serializer.h"
#include "admin/firestore/value.h"
#include <limits>

#include "admin/firestore/write_batch.h"
#include "core/failure.h"
#include "core/task_slot.h"
#include "support/await.h"
#include "support/emulator_process.h"
#include "support/loopback_relay.h"
#include "support/qstring_printer.h"
#include "support/trickling_endpoint.h"
#include "test_keys.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

const QString kProject = QStringLiteral("demo");
const QString kEmail = QStringLiteral("svc@demo.iam.gserviceaccount.com");

const char* kSeed = R"({"projects": {"demo": {
  "documents": [
    {"name": "users/alice", "fields": {"name": {"stringValue": "Alice"}, "age": {"integerValue": "31"}, "nick": {"nullValue": null}}},
    {"name": "users/bob", "fields": {"name": {"stringValue": "Bob"}, "age": {"integerValue": "25"}, "nick": {"stringValue": "b"}}},
    {"name": "users/carol", "fields": {"name": {"stringValue": "Carol"}, "age": {"integerValue": "40"}, "nick": {"stringValue": "c"}}},
    {"name": "users/alice/orders/o1", "fields": {"total": {"doubleValue": 9.5}}},
    {"name": "users/alice/orders/o2", "fields": {"total": {"doubleValue": 20}}},
    {"name": "users/alice/notes/n1"},
    {"name": "users/ghost/orders/o9"},
    {"name": "my coll/d1", "fields": {"x": {"booleanValue": true}}},
    {"name": "my coll/d2"}
  ],
  "accounts": [
    {"localId": "u1", "email": "u1@example.com", "emailVerified": true, "displayName": "User One", "createdAt": "1700000000000",
     "customAttributes": "{\"admin\":true}", "validSince": "1700000000",
     "providerUserInfo": [{"providerId": "password", "rawId": "u1@example.com", "email": "u1@example.com"}]},
    {"localId": "u2", "email": "u2@example.com"},
    {"localId": "u3", "phoneNumber": "+15550003",
     "mfaInfo": [{"mfaEnrollmentId": "m1", "displayName": "Work phone", "phoneInfo": "+15550033", "enrolledAt": "2024-01-02T03:04:05.678Z"}]},
    {"localId": "u4"},
    {"localId": "u5", "disabled": true}
  ]}}})";

class EmulatorFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        const QString keyFile = test::writeServiceAccountFile(
            dir->path(), test::serviceAccountJson(kProject, kEmail, test::testPrivateKeyPem(), "unused"));
        const QString seedFile = dir->filePath("seed.json");
        QFile seed(seedFile);
        seed.open(QIODevice::WriteOnly);
        seed.write(kSeed);
        seed.close();
        emulator = new test::EmulatorProcess(
            {"--project", kProject, "--trust-key", keyFile, "--seed", seedFile, "--token-lifetime", "120"});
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
    }

    static CredentialOptions tokenOptions(AdminClock clock = {})
    {
        CredentialOptions options;
        options.tokenUri = QUrl(emulator->baseUrl() + "/token");
        options.clock = std::move(clock);
        return options;
    }
    static FirebaseAdminApp app(
        CredentialOptions options = tokenOptions(), const QString& key = test::testPrivateKeyPem())
    {
        return FirebaseAdminApp::initializeApp(
            kProject, Credential::cert(kEmail, key, "1234", options), AdminSettings::forEmulator(emulator->hostPort()));
    }

    // The logged requests other than token exchanges.
    static std::vector<Json> apiRequests()
    {
        std::vector<Json> out;
        for (const auto& entry : emulator->requestLog())
            if (entry["path"] != "/token") out.push_back(entry);
        return out;
    }
    static int tokenRequests()
    {
        int n = 0;
        for (const auto& entry : emulator->requestLog()) n += entry["path"] == "/token" ? 1 : 0;
        return n;
    }
    static QString header(const Json& entry, const std::string& name)
    {
        for (auto it = entry["headers"].begin(); it != entry["headers"].end(); ++it)
            if (QString::fromStdString(it.key()).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
                return QString::fromStdString(it.value().get<std::string>());
        return QString();
    }

    template <typename E, typename T> static QString failureOf(QCoro::Task<T> task)
    {
        try {
            test::await(std::move(task));
        } catch (const E& e) {
            return QString::fromUtf8(e.what());
        } catch (const std::exception& e) {
            return QStringLiteral("unexpected exception: ") + QString::fromUtf8(e.what());
        }
        return QStringLiteral("no failure");
    }

    static std::vector<QString> names(const std::vector<RunQueryResponseElement>& elements)
    {
        std::vector<QString> out;
        for (const auto& e : elements)
            if (e.document && e.document->name) out.push_back(e.document->name->section('/', -1));
        return out;
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline test::EmulatorProcess* emulator = nullptr;
    static inline bool started = false;
};

TEST_F(EmulatorFixture, ListCollectionsAtRootAndUnderDocument)
{
    const Firestore db(app());
    const auto root = test::await(db.listCollections());
    std::vector<QString> ids;
    for (const auto& c : root) ids.push_back(c.path());
    EXPECT_EQ(ids, (std::vector<QString>{"my coll", "users"}));

    const auto under = test::await(db.doc("users/alice").listCollections());
    ASSERT_EQ(under.size(), 2u);
    EXPECT_EQ(under[0].path(), "users/alice/notes");
    EXPECT_EQ(under[1].path(), "users/alice/orders");
    EXPECT_EQ(under[1], db.collection("users/alice/orders"));
    // A document that does not exist but holds a collection.
    EXPECT_EQ(test::await(db.doc("users/ghost").listCollections()).size(), 1u);

    const auto requests = apiRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/v1/projects/demo/databases/(default)/documents:listCollectionIds?alt=json");
    EXPECT_EQ(requests[0]["body"], "{}");
    EXPECT_EQ(
        requests[1]["path"], "/v1/projects/demo/databases/(default)/documents/users/alice:listCollectionIds?alt=json");
    EXPECT_EQ(header(requests[0], "Authorization"), "<redacted>");
    EXPECT_EQ(header(requests[0], "User-Agent"), "Vantrel-Admin/0.1.0 (gzip)");
    EXPECT_EQ(header(requests[0], "X-Goog-Api-Client"), "gl-cpp/20 vantrel-admin/0.1.0");
    EXPECT_TRUE(header(requests[0], "Content-Type").startsWith("application/json"));
    // One Firestore object shares one token.
    EXPECT_EQ(tokenRequests(), 1);
}

TEST_F(EmulatorFixture, ListDocumentsWithBlankInCollectionIdAndMissingDocuments)
{
    const Firestore db(app());
    const auto blank = test::await(db.collection("my coll").listDocuments());
    ASSERT_EQ(blank.documents.size(), 2u);
    EXPECT_EQ(blank.documents[0].path(), "my coll/d1");
    EXPECT_EQ(blank.documents[1], db.doc("my coll/d2"));

    const auto users = test::await(db.collection("users").listDocuments());
    std::vector<QString> ids;
    for (const auto& d : users.documents) ids.push_back(d.id());
    EXPECT_EQ(ids, (std::vector<QString>{"alice", "bob", "carol", "ghost"})); // ghost only holds a collection

    const auto orders = test::await(db.collection("users/alice/orders").listDocuments());
    EXPECT_EQ(orders.documents.size(), 2u);

    const auto requests = apiRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"],
        "/v1/projects/demo/databases/(default)/documents/my%20coll"
        "?pageSize=32768&mask.fieldPaths=__name__&showMissing=true&alt=json");
    EXPECT_EQ(requests[0]["body"], "");
    EXPECT_EQ(requests[2]["path"],
        "/v1/projects/demo/databases/(default)/documents/users/alice/orders"
        "?pageSize=32768&mask.fieldPaths=__name__&showMissing=true&alt=json");
}

TEST_F(EmulatorFixture, RunQueryRequestsAndResults)
{
    const Firestore db(app());
    const CollectionReference users = db.collection("users");

    const auto all = test::await(users.runQuery(Json::object(), 0, {}, 200));
    EXPECT_EQ(names(all), (std::vector<QString>{"alice", "bob", "carol"}));
    ASSERT_TRUE(all[0].document->fields.has_value());
    EXPECT_EQ(all[0].document->fields->at("age").dump(), R"({"integerValue":"31"})");
    EXPECT_TRUE(all[0].document->createTime.has_value());
    EXPECT_TRUE(all[0].readTime.has_value());

    const Json older = Json::parse(
        R"({"fieldFilter":{"field":{"fieldPath":"age"},"op":"GREATER_THAN","value":{"integerValue":"30"}}})");
    const Json nullNick = Json::parse(R"({"unaryFilter":{"field":{"fieldPath":"nick"},"op":"IS_NULL"}})");
    const Json both = Json::parse(R"({"compositeFilter":{"filters":[
        {"fieldFilter":{"field":{"fieldPath":"age"},"op":"GREATER_THAN_OR_EQUAL","value":{"integerValue":"25"}}},
        {"fieldFilter":{"field":{"fieldPath":"nick"},"op":"NOT_EQUAL","value":{"stringValue":"b"}}}],"op":"AND"}})");
    const std::vector<QueryOrder> byAgeDesc{{FieldPath({"age"}), "DESCENDING"}};

    EXPECT_EQ(names(test::await(users.runQuery(older, 0, byAgeDesc, 200))), (std::vector<QString>{"carol", "alice"}));
    EXPECT_EQ(names(test::await(users.runQuery(nullNick, 0, {}, 200))), (std::vector<QString>{"alice"}));
    EXPECT_EQ(names(test::await(users.runQuery(both, 0, {{FieldPath({"nick"}), "ASCENDING"}}, 200))),
        (std::vector<QString>{"carol"}));
    // Offset and limit: the skipped documents are reported, not returned.
    const auto page = test::await(users.runQuery(Json::object(), 1, {{FieldPath({"name"}), "ASCENDING"}}, 1));
    EXPECT_EQ(names(page), (std::vector<QString>{"bob"}));
    // A sub-collection queries under its document; no match still gives a read time.
    const auto orders = test::await(
        db.collection("users/alice/orders")
            .runQuery(
                Json::parse(
                    R"({"fieldFilter":{"field":{"fieldPath":"total"},"op":"GREATER_THAN","value":{"doubleValue":100}}})"),
                0, {}, 200));
    ASSERT_FALSE(orders.empty());
    EXPECT_TRUE(names(orders).empty());
    EXPECT_TRUE(orders[0].readTime.has_value());

    const auto requests = apiRequests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/v1/projects/demo/databases/(default)/documents:runQuery?alt=json");
    EXPECT_EQ(requests[0]["body"], R"({"structuredQuery":{"from":[{"collectionId":"users"}],"limit":200,"offset":0}})");
    EXPECT_EQ(requests[1]["body"],
        R"({"structuredQuery":{"from":[{"collectionId":"users"}],"limit":200,"offset":0,)"
        R"("orderBy":[{"direction":"DESCENDING","field":{"fieldPath":"age"}}],)"
        R"("where":{"fieldFilter":{"field":{"fieldPath":"age"},"op":"GREATER_THAN","value":{"integerValue":"30"}}}}})");
    EXPECT_EQ(requests[2]["body"], runQueryBody("users", nullNick, 0, {}, 200).dump());
    EXPECT_EQ(requests[3]["body"], runQueryBody("users", both, 0, {{FieldPath({"nick"}), "ASCENDING"}}, 200).dump());
    EXPECT_EQ(requests[5]["path"], "/v1/projects/demo/databases/(default)/documents/users/alice:runQuery?alt=json");
    EXPECT_EQ(requests[5]["body"].get<std::string>().find(R"("from":[{"collectionId":"orders"}])") != std::string::npos,
        true);
}

TEST_F(EmulatorFixture, SetAndDeleteThroughOneWriteBatches)
{
    const Firestore db(app());
    const DocumentReference ref = db.doc("things/t1");
    const DocumentData data{
        {"big", qint64(9007199254740993LL)},
        {"one", 1.0},
        {"text", "héllo"},
        {"when", Timestamp(1700000000, 123456000)},
        {"where", GeoPoint(52.5, 13.4)},
        {"ref", db.doc("users/alice")},
        {"nested",
            DocumentValue::map(
                {{"list", DocumentValue::list({1, "two", nullptr})}, {"empty", DocumentValue::map({})}})},
    };
    const WriteResult written = test::await(ref.set(data));

    QByteArray stored;
    ASSERT_EQ(emulator->request("GET", "/v1/projects/demo/databases/(default)/documents/things/t1", {}, &stored), 200);
    const Json doc = Json::parse(stored.toStdString());
    EXPECT_EQ(doc["fields"]["big"].dump(), R"({"integerValue":"9007199254740993"})");
    EXPECT_EQ(doc["fields"]["one"].dump(), R"({"doubleValue":1.0})");
    EXPECT_EQ(doc["fields"]["ref"]["referenceValue"], "projects/demo/databases/(default)/documents/users/alice");
    EXPECT_EQ(doc["fields"]["nested"]["mapValue"]["fields"]["list"]["arrayValue"]["values"].size(), 3u);
    EXPECT_EQ(written.writeTime, Timestamp::fromString(QString::fromStdString(doc["updateTime"].get<std::string>())));

    // An empty map writes a document without fields; the old content goes.
    const WriteResult emptied = test::await(ref.set({}));
    ASSERT_EQ(emulator->request("GET", "/v1/projects/demo/databases/(default)/documents/things/t1", {}, &stored), 200);
    EXPECT_FALSE(Json::parse(stored.toStdString()).contains("fields"));
    EXPECT_NE(emptied.writeTime, written.writeTime);

    const WriteResult deleted = test::await(ref.delete_());
    EXPECT_EQ(emulator->request("GET", "/v1/projects/demo/databases/(default)/documents/things/t1", {}, &stored), 404);
    // Deleting a document that does not exist succeeds with the commit time.
    const WriteResult missing = test::await(db.doc("things/none").delete_());
    EXPECT_GE(missing.writeTime.seconds(), deleted.writeTime.seconds());

    const auto requests = apiRequests();
    std::vector<Json> commits;
    for (const auto& r : requests)
        if (r["method"] == "POST") commits.push_back(r);
    ASSERT_EQ(commits.size(), 4u);
    EXPECT_EQ(commits[0]["path"], "/v1/projects/demo/databases/(default)/documents:commit?alt=json");
    EXPECT_EQ(commits[0]["body"],
        Json({{"writes",
                 Json::array({{{"update",
                     {{"fields", db.serializer().encodeFields(data)},
                         {"name", "projects/demo/databases/(default)/documents/things/t1"}}}}})}})
            .dump());
    EXPECT_EQ(commits[1]["body"],
        R"({"writes":[{"update":{"fields":{},"name":"projects/demo/databases/(default)/documents/things/t1"}}]})");
    EXPECT_EQ(commits[2]["body"], R"({"writes":[{"delete":"projects/demo/databases/(default)/documents/things/t1"}]})");
}

// A document's values as the form writes them back: maps rebuilt entry by
// entry (their keys checked again), everything else exactly as read.
DocumentValue asRead(const Json& value)
{
    if (!value.contains("mapValue")) return ReceivedValue(value);
    DocumentData entries;
    const Json fields = value["mapValue"].value("fields", Json::object());
    for (const auto& [key, item] : fields.items()) entries.emplace_back(QString::fromStdString(key), asRead(item));
    return DocumentValue::map(std::move(entries));
}

TEST_F(EmulatorFixture, FieldNamesThatNeedQuotingThroughSortFilterAndSave)
{
    const Firestore db(app());
    const CollectionReference collection = db.collection("names");
    const QString odd[] = {"a.b", "with space", "1st", QString::fromUtf8("名前"), "tick`", "s/l[a", "back\\slash"};
    // d1, d2, d3 hold 3, 1, 2 under every odd name; the map a holds b the other
    // way round, so that reading "a.b" as b inside a sorts and filters differently.
    const int values[] = {3, 1, 2};
    for (int d = 0; d < 3; ++d) {
        DocumentData data{{"a", DocumentValue::map({{"b", 4 - values[d]}, {"x/y", "kept"}})}};
        for (const QString& name : odd) data.emplace_back(name, values[d]);
        test::await(db.doc(QStringLiteral("names/d%1").arg(d + 1)).set(std::move(data)));
    }

    for (const QString& name : odd) {
        SCOPED_TRACE(name.toStdString());
        const FieldPath field({name});
        const auto sorted = test::await(collection.runQuery(Json::object(), 0, {{field, "ASCENDING"}}, 10));
        EXPECT_EQ(names(sorted), (std::vector<QString>{"d2", "d3", "d1"}));
        Json equalsThree;
        equalsThree["fieldFilter"]["field"]["fieldPath"] = field.formattedName().toStdString();
        equalsThree["fieldFilter"]["op"] = "EQUAL";
        equalsThree["fieldFilter"]["value"]["integerValue"] = "3";
        EXPECT_EQ(names(test::await(collection.runQuery(equalsThree, 0, {}, 10))), (std::vector<QString>{"d1"}));

        // One field changed, the rest written back as read.
        const QString path = "/v1/projects/demo/databases/(default)/documents/names/d1";
        QByteArray raw;
        ASSERT_EQ(emulator->request("GET", path, {}, &raw), 200);
        const Json before = Json::parse(raw.toStdString())["fields"];
        DocumentData edited;
        for (const auto& [key, value] : before.items()) {
            const QString key16 = QString::fromStdString(key);
            edited.emplace_back(key16, key16 == name ? DocumentValue(30) : asRead(value));
        }
        test::await(db.doc("names/d1").set(std::move(edited)));
        ASSERT_EQ(emulator->request("GET", path, {}, &raw), 200);
        Json expected = before;
        expected[name.toStdString()] = Json{{"integerValue", "30"}};
        EXPECT_EQ(Json::parse(raw.toStdString())["fields"], expected);
    }

    // The emulator's list reads quoted paths in orderBy too, blanks and commas included.
    QByteArray listed;
    ASSERT_EQ(emulator->request("GET",
                  "/v1/projects/demo/databases/(default)/documents/names?orderBy="
                      + QString::fromLatin1(QUrl::toPercentEncoding("`with space` desc, `1st`")),
                  {}, &listed),
        200);
    const Json reply = Json::parse(listed.toStdString());
    std::vector<QString> order;
    for (const auto& d : reply["documents"])
        order.push_back(QString::fromStdString(d["name"].get<std::string>()).section('/', -1));
    EXPECT_EQ(order, (std::vector<QString>{"d1", "d3", "d2"}));
}

TEST_F(EmulatorFixture, WhereWithNaNAsksForTheUnaryFormAndEqualityNeverMatchesIt)
{
    const Firestore db(app());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // m1 NaN, m2 1.5, m3 null, m4 without the field.
    test::await(db.doc("measures/m1").set(DocumentData{{"v", nan}}));
    test::await(db.doc("measures/m2").set(DocumentData{{"v", 1.5}}));
    test::await(db.doc("measures/m3").set(DocumentData{{"v", nullptr}}));
    test::await(db.doc("measures/m4").set(DocumentData{{"w", 1}}));
    emulator->clearRequestLog();
    const CollectionReference measures = db.collection("measures");
    const FieldPath v({"v"});
    const Json nanValue = Json{{"doubleValue", "NaN"}};

    EXPECT_EQ(names(test::await(measures.where(v, "EQUAL", nanValue).runQuery(Json::object(), 0, {}, 10))),
        (std::vector<QString>{"m1"}));
    EXPECT_EQ(names(test::await(measures.where(v, "NOT_EQUAL", nanValue).runQuery(Json::object(), 0, {}, 10))),
        (std::vector<QString>{"m2"}));
    // Joined with AND to the filter of the call, and counted the same way.
    const Json positive
        = Json::parse(R"({"fieldFilter":{"field":{"fieldPath":"v"},"op":"GREATER_THAN","value":{"integerValue":"0"}}})");
    EXPECT_EQ(test::await(measures.where(v, "NOT_EQUAL", nanValue).count(positive)), 1);
    EXPECT_THROW(measures.where(v, "LESS_THAN", nanValue), ArgumentError);

    const auto requests = apiRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>())["structuredQuery"]["where"],
        Json::parse(R"({"unaryFilter":{"field":{"fieldPath":"v"},"op":"IS_NAN"}})"));
    EXPECT_EQ(Json::parse(requests[2]["body"].get<std::string>())["structuredAggregationQuery"]["structuredQuery"]
                                                                                              ["where"],
        Json::parse(R"({"compositeFilter":{"filters":[{"unaryFilter":{"field":{"fieldPath":"v"},"op":"IS_NOT_NAN"}},
            {"fieldFilter":{"field":{"fieldPath":"v"},"op":"GREATER_THAN","value":{"integerValue":"0"}}}],"op":"AND"}})"));

    // Sent as it is, an equality with NaN matches nothing, not even NaN.
    for (const char* op : {"EQUAL", "IN", "ARRAY_CONTAINS"}) {
        Json filter;
        filter["fieldFilter"]["field"]["fieldPath"] = "v";
        filter["fieldFilter"]["op"] = op;
        filter["fieldFilter"]["value"]
            = std::string(op) == "IN" ? Json{{"arrayValue", {{"values", Json::array({nanValue})}}}} : nanValue;
        EXPECT_TRUE(names(test::await(measures.runQuery(filter, 0, {}, 10))).empty()) << op;
    }
}

TEST_F(EmulatorFixture, WriteBatchRulesBeforeAnyRequest)
{
    const Firestore db(app());
    WriteBatch batch = db.batch();
    batch.set(db.doc("things/a"), {{"n", 1}});
    batch.delete_(db.doc("things/b"));
    const auto results = test::await(batch.commit());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(batch.committed());
    try {
        batch.set(db.doc("things/c"), {});
        ADD_FAILURE() << "a committed batch was changed";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message, "Cannot modify a WriteBatch that has been committed.");
    }
    EXPECT_THROW(batch.delete_(db.doc("things/c")), StateError);

    emulator->clearRequestLog();
    EXPECT_THROW(db.doc("things/x").set({{"bad", FieldPath({"f"})}}), ArgumentError);
    EXPECT_TRUE(apiRequests().empty());
}

TEST_F(EmulatorFixture, ListedUserCarriesItsPhoneSecondFactor)
{
    const Auth auth(app());
    const ListUsersResult listed = test::await(auth.listUsers(10));
    const auto u3 = std::find_if(listed.users.begin(), listed.users.end(), [](const auto& u) { return u.uid == "u3"; });
    ASSERT_NE(u3, listed.users.end());
    ASSERT_TRUE(u3->multiFactor.has_value());
    EXPECT_TRUE(u3->multiFactor->unreadableFactors.isEmpty());
    ASSERT_EQ(u3->multiFactor->enrolledFactors.size(), 1);
    const auto* phone = dynamic_cast<const PhoneMultiFactorInfo*>(u3->multiFactor->enrolledFactors[0].get());
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->uid, "m1");
    EXPECT_EQ(phone->displayName, QString("Work phone"));
    EXPECT_EQ(phone->phoneNumber, "+15550033");
    EXPECT_EQ(phone->enrollmentTime->toUTC(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), QTimeZone::utc()));
    // Users without a factor have none.
    for (const auto& u : listed.users)
        if (u.uid != "u3") EXPECT_FALSE(u.multiFactor.has_value()) << u.uid.toStdString();
}

TEST_F(EmulatorFixture, ListUsersPaging)
{
    const Auth auth(app());
    const ListUsersResult first = test::await(auth.listUsers(2));
    ASSERT_EQ(first.users.size(), 2);
    EXPECT_EQ(first.users[0].uid, "u1");
    EXPECT_EQ(first.users[0].email, QString("u1@example.com"));
    EXPECT_TRUE(first.users[0].emailVerified);
    EXPECT_EQ(first.users[0].customClaims->dump(), R"({"admin":true})");
    EXPECT_EQ(first.users[0].providerData.size(), 1);
    EXPECT_EQ(first.users[0].toJson()["tokensValidAfterTime"], "2023-11-14 22:13:20.000Z");
    ASSERT_TRUE(first.pageToken.has_value());

    QStringList uids;
    for (const auto& u : first.users) uids << u.uid;
    std::optional<QString> token = first.pageToken;
    int pages = 1;
    while (token && pages < 10) {
        const ListUsersResult next = test::await(auth.listUsers(2, token));
        for (const auto& u : next.users) uids << u.uid;
        token = next.pageToken;
        ++pages;
    }
    EXPECT_EQ(uids, QStringList({"u1", "u2", "u3", "u4", "u5"}));
    EXPECT_EQ(pages, 3);

    const auto requests = apiRequests();
    ASSERT_EQ(int(requests.size()), pages);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"],
        "/identitytoolkit.googleapis.com/v1/projects/demo/accounts:batchGet?maxResults=2&alt=json");
    EXPECT_EQ(requests[0]["body"], "");
    const QString second = QString::fromStdString(requests[1]["path"].get<std::string>());
    EXPECT_TRUE(second.startsWith(
        "/identitytoolkit.googleapis.com/v1/projects/demo/accounts:batchGet?maxResults=2&nextPageToken="));
    EXPECT_TRUE(second.endsWith("&alt=json"));
    EXPECT_EQ(
        QUrl::fromPercentEncoding(second.section("nextPageToken=", 1).section('&', 0, 0).toUtf8()), *first.pageToken);
    // Each Auth operation obtains its own authorised client and token.
    EXPECT_EQ(tokenRequests(), pages);
}

// A Firestore object per database: every request names its database, the
// (default) database never sees what a named one holds, and references
// written point into the database they were made in.
TEST_F(EmulatorFixture, NamedDatabaseIsKeptApartFromDefault)
{
    const Firestore shop(app(), "shop-db");
    const Firestore main(app());
    EXPECT_EQ(shop.formattedDatabaseName(), "projects/demo/databases/shop-db");
    EXPECT_NE(shop, Firestore(app(), "shop-db")) << "each object is its own handle";

    test::await(shop.doc("users/zed").set({{"n", 1}, {"friend", shop.doc("users/alice")}}));
    test::await(shop.doc("carts/c1").set({}));

    EXPECT_EQ(names(test::await(shop.collection("users").runQuery(Json::object(), 0, {}, 10))),
        (std::vector<QString>{"zed"}));
    const auto got = test::await(shop.getAll({"users/zed"}));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].found && got[0].found->document);
    EXPECT_EQ(*got[0].found->document->name, "projects/demo/databases/shop-db/documents/users/zed");
    EXPECT_EQ(got[0].found->document->fields->at("friend").at("referenceValue"),
        "projects/demo/databases/shop-db/documents/users/alice");
    EXPECT_EQ(test::await(shop.existingDocuments({"users/zed", "users/alice"})), (std::vector<QString>{"users/zed"}));
    std::vector<QString> collections;
    for (const auto& c : test::await(shop.listCollections())) collections.push_back(c.path());
    EXPECT_EQ(collections, (std::vector<QString>{"carts", "users"}));

    const auto inMain = names(test::await(main.collection("users").runQuery(Json::object(), 0, {}, 10)));
    EXPECT_EQ(std::count(inMain.begin(), inMain.end(), QStringLiteral("zed")), 0);
    EXPECT_TRUE(test::await(main.existingDocuments({"users/zed"})).empty());

    for (const auto& entry : apiRequests())
        EXPECT_TRUE(QString::fromStdString(entry["path"].get<std::string>()).startsWith("/v1/projects/demo/databases/"))
            << entry["path"];

    // Both databases are listed, from either object.
    std::vector<std::pair<QString, QString>> listed;
    for (const DatabaseListing& d : test::await(main.listDatabases())) listed.emplace_back(d.id, d.type);
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::pair<QString, QString>("(default)", "FIRESTORE_NATIVE")),
        listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::pair<QString, QString>("shop-db", "FIRESTORE_NATIVE")),
        listed.end());

    // A key that may not list databases: the service's 403 reaches the caller.
    emulator->injectFault({{"method", "GET"}, {"pathRegex", "/databases$"}, {"count", 1}, {"status", 403},
        {"body", R"({"error":{"code":403,"message":"The caller does not have permission","status":"PERMISSION_DENIED"}})"}});
    try {
        test::await(shop.listDatabases());
        ADD_FAILURE() << "no failure";
    } catch (const FirebaseFirestoreAdminException& e) {
        EXPECT_EQ(e.serverError.status, 403);
    }

    // A read of a database that does not exist is the service's 404.
    try {
        test::await(Firestore(app(), "nowhere").collection("users").runQuery(Json::object(), 0, {}, 10));
        ADD_FAILURE() << "no failure";
    } catch (const FirebaseFirestoreAdminException& e) {
        EXPECT_EQ(e.serverError.status, 404);
    }
}

TEST(DatabaseIds, OnlyIdsTheServiceAcceptsMakeAFirestore)
{
    const struct {
        const char* id;
        bool valid;
    } cases[] = {
        {"(default)", true}, {"shop", true}, {"shop-db-2", true}, {"a23", false}, {"Shop", false},
        {"2shop", false}, {"shop-", false}, {"sh_op", false}, {"", false}, {"shop/x", false},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk", true}, // 63 characters
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl", false},
    };
    const FirebaseAdminApp app = FirebaseAdminApp::initializeApp(
        "demo", Credential::cert(kEmail, test::testPrivateKeyPem(), "1"), AdminSettings::forEmulator("127.0.0.1:1"));
    for (const auto& c : cases) {
        EXPECT_EQ(isValidDatabaseId(c.id), c.valid) << c.id;
        if (c.valid)
            EXPECT_NO_THROW(Firestore(app, c.id)) << c.id;
        else
            EXPECT_THROW(Firestore(app, c.id), ArgumentError) << c.id;
    }
}

TEST_F(EmulatorFixture, FirestoreServerErrorsAreConverted)
{
    const Firestore db(app());
    const CollectionReference users = db.collection("users");
    // (The emulator fills an empty error body with its own, so a blank line stands in for "no body".)
    emulator->injectFault(
        {{"method", "POST"}, {"pathRegex", ":runQuery"}, {"count", 1}, {"status", 404}, {"body", " "}});
    EXPECT_EQ(failureOf<FirebaseFirestoreAdminException>(users.runQuery(Json::object(), 0, {}, 10)),
        "FirebaseFirestoreAdminException: firestore/unknown: No error details. HTTP status was: 404. null ");

    emulator->injectFault({{"method", "POST"}, {"pathRegex", ":runQuery"}, {"count", 1}, {"status", 400},
        {"body", R"([{"error":{"code":400,"message":"streamed failure","status":"INVALID_ARGUMENT"}}])"}});
    EXPECT_EQ(failureOf<FirebaseFirestoreAdminException>(users.runQuery(Json::object(), 0, {}, 10)),
        "FirebaseFirestoreAdminException: firestore/unknown: streamed failure "
        "[{error: {code: 400, message: streamed failure, status: INVALID_ARGUMENT}}] ");

    // A real rejection by the service: IN needs an array value.
    const Json badIn
        = Json::parse(R"({"fieldFilter":{"field":{"fieldPath":"age"},"op":"IN","value":{"integerValue":"1"}}})");
    const QString rejected = failureOf<FirebaseFirestoreAdminException>(users.runQuery(badIn, 0, {}, 10));
    EXPECT_TRUE(rejected.startsWith("FirebaseFirestoreAdminException: firestore/unknown: ")) << rejected.toStdString();
    EXPECT_TRUE(rejected.contains("status: INVALID_ARGUMENT")) << rejected.toStdString();

    // A success status with a body that is not JSON, and a dropped connection.
    emulator->injectFault({{"method", "POST"}, {"pathRegex", ":listCollectionIds"}, {"count", 1}, {"status", 200},
        {"body", "<html>proxy</html>"}, {"contentType", "text/html"}});
    EXPECT_EQ(
        failureOf<ResponseFormatError>(db.listCollections()), "Unexpected response from server: the reply is not JSON");
    emulator->injectFault(
        {{"method", "POST"}, {"pathRegex", ":listCollectionIds"}, {"count", 1}, {"closeConnection", true}});
    EXPECT_FALSE(failureOf<NetworkError>(db.listCollections()).startsWith("unexpected"));
    // Wrong shapes of a successful reply.
    emulator->injectFault({{"method", "GET"}, {"pathRegex", "/users"}, {"count", 1}, {"status", 200},
        {"body", R"({"documents":{"name":1}})"}});
    EXPECT_EQ(failureOf<ResponseFormatError>(users.listDocuments()),
        "Unexpected response from server: listDocuments: \"documents\" is not a list");
    // The client still works afterwards.
    EXPECT_GE(test::await(db.listCollections()).size(), 2u);
}

TEST_F(EmulatorFixture, AuthServerErrorsAreConverted)
{
    const Auth auth(app());
    const auto withMessage = [&](const std::string& message) {
        emulator->injectFault({{"method", "GET"}, {"pathRegex", "accounts:batchGet"}, {"count", 1}, {"status", 400},
            {"body", Json({{"error", {{"code", 400}, {"message", message}}}}).dump()}});
        return failureOf<FirebaseAuthAdminException>(auth.listUsers(10));
    };
    EXPECT_EQ(withMessage("USER_NOT_FOUND"),
        "FirebaseAuthAdminException: auth/usernotfound: There is no user record corresponding to the provided "
        "identifier.");
    EXPECT_EQ(withMessage("INVALID_PAGE_SELECTION"),
        "FirebaseAuthAdminException: auth/invalidpagetoken: The page token must be a valid non-empty string.");
    EXPECT_EQ(withMessage("SOMETHING_NEW"),
        "FirebaseAuthAdminException: auth/unknown: " + platformErrorCodeMessage("unknown"));

    emulator->injectFault(
        {{"method", "GET"}, {"pathRegex", "accounts:batchGet"}, {"count", 1}, {"status", 404}, {"body", " "}});
    EXPECT_EQ(failureOf<FirebaseAuthAdminException>(auth.listUsers(10)),
        "FirebaseAuthAdminException: auth/unknown: " + platformErrorCodeMessage("unknown"));

    // A page token the service does not know.
    const QString bogus = failureOf<FirebaseAuthAdminException>(auth.listUsers(10, QString("not-a-token")));
    EXPECT_TRUE(bogus.startsWith("FirebaseAuthAdminException: auth/")) << bogus.toStdString();
}

TEST_F(EmulatorFixture, TokenExchangeFailurePassesThroughAndIsRetried)
{
    const Firestore db(app());
    emulator->injectFault({{"method", "POST"}, {"pathRegex", "^/token$"}, {"count", 1}, {"status", 400},
        {"body", R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})"}});
    EXPECT_EQ(failureOf<TokenError>(db.listCollections()),
        "Failed to obtain access credentials (HTTP 400): invalid_grant: Invalid JWT Signature.");
    EXPECT_TRUE(apiRequests().empty());
    EXPECT_GE(test::await(db.listCollections()).size(), 2u); // the next request tries again
    EXPECT_EQ(tokenRequests(), 2);

    // A key the service does not trust: the exchange fails, unconverted.
    const Firestore stranger(app(tokenOptions(), test::generatePrivateKeyPem()));
    const QString refused = failureOf<TokenError>(stranger.listCollections());
    EXPECT_TRUE(refused.startsWith("Failed to obtain access credentials (HTTP 400): invalid_grant"))
        << refused.toStdString();
    EXPECT_FALSE(refused.contains("PRIVATE KEY"));

    // No token endpoint at all: a network error.
    CredentialOptions closed;
    closed.tokenUri = QUrl("http://127.0.0.1:9/token");
    EXPECT_FALSE(failureOf<NetworkError>(Firestore(app(closed)).listCollections()).startsWith("unexpected"));
}

TEST_F(EmulatorFixture, TokenReusedUntilExpiryThenRenewed)
{
    // The emulator gives tokens for 120 s; the test moves the client's clock.
    auto offset = std::make_shared<qint64>(-100);
    const Firestore db(app(tokenOptions([offset] { return QDateTime::currentDateTimeUtc().addSecs(*offset); })));
    test::await(db.listCollections());
    test::await(db.collection("users").runQuery(Json::object(), 0, {}, 1));
    EXPECT_EQ(tokenRequests(), 1);
    *offset = 15; // 115 s after the token was issued: renew before the server refuses it
    test::await(db.listCollections());
    EXPECT_EQ(tokenRequests(), 2);
    test::await(db.listCollections());
    EXPECT_EQ(tokenRequests(), 2);
}

TEST_F(EmulatorFixture, EmulatorHostVariables)
{
    qputenv("FIRESTORE_EMULATOR_HOST", emulator->hostPort().toUtf8());
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulator->hostPort().toUtf8());
    const FirebaseAdminApp fromEnv = FirebaseAdminApp::initializeApp(
        kProject, Credential::cert(kEmail, test::testPrivateKeyPem(), "1234", tokenOptions()));
    qunsetenv("FIRESTORE_EMULATOR_HOST");
    qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    EXPECT_GE(test::await(Firestore(fromEnv).listCollections()).size(), 2u);
    EXPECT_EQ(test::await(Auth(fromEnv).listUsers(1)).users.size(), 1);
    const auto requests = apiRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"],
        "/identitytoolkit.googleapis.com/v1/projects/demo/accounts:batchGet?maxResults=1&alt=json");
}

TEST_F(EmulatorFixture, RepliesPastTheLimitsAreRefusedNotFollowed)
{
    const HttpLimits saved = httpLimits();
    httpLimits().maxReplyBytes = 4 << 20;
    httpLimits().deadlineMs = 3000;
    httpLimits().silenceMs = 2000;
    const struct {
        const char* name;
        QByteArray chunk;
        int everyMs;
        const char* expected;
    } cases[] = {
        {"endless", QByteArray(1 << 20, ' '), 1, "larger than 4 MiB"},
        {"a byte now and then", QByteArray(" "), 500, "no complete reply within 3 seconds"},
    };
    for (const auto& c : cases) {
        test::TricklingEndpoint endpoint(c.chunk, c.everyMs);
        const Firestore db(FirebaseAdminApp::initializeApp(kProject,
            Credential::cert(kEmail, test::testPrivateKeyPem(), "1234", tokenOptions()),
            AdminSettings::forEmulator(endpoint.hostPort())));
        const QString failure = failureOf<std::exception>(db.collection("users").runQuery(Json::object(), 0, {}, 10));
        EXPECT_TRUE(failure.contains(QLatin1String(c.expected))) << c.name << ": " << failure.toStdString();
    }
    // A whole reply up to the cap arrives byte for byte, however it was cut
    // on the way; one byte more is refused.
    QByteArray exact(4 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < exact.size(); ++i) exact[i] = char((i * 7919) >> 3);
    for (const qsizetype size : {qsizetype(0), qsizetype(1), exact.size() - 1, exact.size()}) {
        test::TricklingEndpoint endpoint(exact.left(size), 0, true);
        auto sending = exchangeHttp(sharedNetworkAccessManager(), "GET",
            QUrl(QStringLiteral("http://%1/v1/whole").arg(endpoint.hostPort())), {}, {});
        const HttpExchange whole = test::await(std::move(sending));
        EXPECT_EQ(whole.failure, HttpExchange::Failure::none) << size << ": " << whole.error.toStdString();
        EXPECT_TRUE(whole.body == exact.left(size)) << size << ": " << whole.body.size() << " bytes came";
    }
    {
        test::TricklingEndpoint endpoint(exact + "x", 0, true);
        auto sending = exchangeHttp(sharedNetworkAccessManager(), "GET",
            QUrl(QStringLiteral("http://%1/v1/whole").arg(endpoint.hostPort())), {}, {});
        const HttpExchange over = test::await(std::move(sending));
        EXPECT_EQ(over.failure, HttpExchange::Failure::tooLarge) << over.error.toStdString();
        EXPECT_TRUE(over.body.isEmpty());
    }
    httpLimits() = saved;

    // JSON nested 10,000 levels deep is refused before it is parsed.
    const QByteArray deep = QByteArray(10000, '[') + QByteArray(10000, ']');
    emulator->injectFault(
        {{"method", "POST"}, {"pathRegex", ":runQuery"}, {"count", 1}, {"status", 200}, {"body", deep.toStdString()}});
    const QString failure
        = failureOf<std::exception>(Firestore(app()).collection("users").runQuery(Json::object(), 0, {}, 10));
    EXPECT_TRUE(failure.contains(QLatin1String("nested deeper than 64 levels"))) << failure.toStdString();
}

// A read whose owner cancels it ends at once, as cancelled, and its
// connection is closed rather than left to the time limits: a page of a
// collection, its count, its document names and the project's collections.
TEST_F(EmulatorFixture, ACancelledReadAbortsItsRequest)
{
    const struct {
        const char* name;
        std::function<QCoro::Task<>(CollectionReference, async::CancelToken)> read;
    } reads[] = {
        {"runQuery",
            [](CollectionReference users, async::CancelToken cancel) -> QCoro::Task<> {
                auto reading = users.runQuery(Json::object(), 0, {}, 10, cancel);
                co_await reading;
            }},
        {"count",
            [](CollectionReference users, async::CancelToken cancel) -> QCoro::Task<> {
                auto counting = users.count(Json::object(), {}, cancel);
                co_await counting;
            }},
        {"listDocuments",
            [](CollectionReference users, async::CancelToken cancel) -> QCoro::Task<> {
                auto listing = users.listDocuments(cancel);
                co_await listing;
            }},
        {"listCollections",
            [](CollectionReference users, async::CancelToken cancel) -> QCoro::Task<> {
                auto listing = users.firestore().listCollections(cancel);
                co_await listing;
            }},
    };
    for (const auto& r : reads) {
        test::TricklingEndpoint endpoint(QByteArray(" "), 200); // an answer that never ends
        const Firestore db(FirebaseAdminApp::initializeApp(kProject,
            Credential::cert(kEmail, test::testPrivateKeyPem(), "1234", tokenOptions()),
            AdminSettings::forEmulator(endpoint.hostPort())));
        async::TaskSlot slot;
        QCoro::Task<> reading = r.read(db.collection("users"), slot.renew());
        ASSERT_TRUE(test::waitFor([&] { return endpoint.connections() == 1; })) << r.name << ": never sent";
        slot.cancel();
        EXPECT_TRUE(test::waitFor([&] { return endpoint.openConnections() == 0; })) << r.name << ": the request went on";
        EXPECT_THROW(test::await(std::move(reading)), Cancelled) << r.name;
    }
}

// A write carried out by the service whose answer was lost on the way is not
// sent again by the network stack: the commit reaches the service once, and
// the caller hears that no answer came, not the refusal a second copy of the
// write would earn (its precondition no longer holds).
TEST_F(EmulatorFixture, AWriteWhoseAnswerIsLostIsSentOnce)
{
    test::LoopbackRelay relay(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), emulator->port());
    const FirebaseAdminApp relayed = FirebaseAdminApp::initializeApp(kProject,
        Credential::cert(kEmail, test::testPrivateKeyPem(), "1234", tokenOptions()),
        AdminSettings::forEmulator(QStringLiteral("127.0.0.1:%1").arg(relay.port())));
    const Firestore db(relayed);
    const DocumentReference ref = db.doc("things/once");
    const WriteResult first = test::await(ref.set({{"n", 1}}));
    emulator->clearRequestLog();

    // A read whose answer is lost is asked again, by the network stack.
    relay.cutReplies(1);
    const std::vector<BatchGetElement> again = test::await(db.getAll({ref.path()}));
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(apiRequests().size(), 2u);
    emulator->clearRequestLog();

    relay.cutReplies(1);
    const QString failure = failureOf<NetworkError>(
        ref.set({{"n", 2}}, toGoogleDateTime(first.writeTime.seconds(), first.writeTime.nanoseconds())));
    EXPECT_TRUE(failure.contains(QLatin1String("not sent twice"))) << failure.toStdString();
    int commits = 0;
    for (const auto& r : apiRequests()) commits += r["method"] == "POST" ? 1 : 0;
    EXPECT_EQ(commits, 1);
    QByteArray stored;
    ASSERT_EQ(emulator->request("GET", "/v1/projects/demo/databases/(default)/documents/things/once", {}, &stored), 200);
    EXPECT_EQ(Json::parse(stored.toStdString())["fields"]["n"].dump(), R"({"integerValue":"2"})");

    // The next request finds its way again.
    const std::vector<BatchGetElement> read = test::await(db.getAll({ref.path()}));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].found.has_value());
}

} // namespace
