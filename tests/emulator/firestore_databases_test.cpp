// A project's databases over real HTTP: the databases list, named databases
// kept apart from "(default)" by every document method, and reads of a
// database nothing was written into.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <regex>

#include "emulator_client.h"

using namespace vantrel::test;

namespace {

QString root(const std::string& database)
{
    return QStringLiteral("/v1/projects/d1/databases/%1/documents").arg(QString::fromStdString(database));
}

std::string name(const std::string& database, const std::string& path)
{
    return "projects/d1/databases/" + database + "/documents/" + path;
}

class FirestoreDatabasesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile seed(dir.filePath("seed.json"));
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        seed.write(R"({"projects": {"d1": {"databases": [{"id": "legacy", "type": "DATASTORE_MODE"}]}}})");
        seed.close();
        emulator = std::make_unique<EmulatorProcess>(QStringList{"--project", "d1", "--seed", seed.fileName()});
        ASSERT_TRUE(emulator->start());
    }

    void set(const std::string& database, const std::string& path, const std::string& who)
    {
        const json write = {{"update",
            {{"name", name(database, path)}, {"fields", {{"who", {{"stringValue", who}}}}}}}};
        const Reply r = call(*emulator, "POST", root(database) + ":commit", json{{"writes", json::array({write})}});
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    }

    QTemporaryDir dir;
    std::unique_ptr<EmulatorProcess> emulator;
};

// What each database holds after the writes of the test below.
struct Holding {
    std::string database;
    std::string alice; // users/alice's "who"
    json userIds; // the ids under users, in order
    json collectionIds; // of the documents root
};

TEST_F(FirestoreDatabasesTest, EveryDocumentMethodKeepsTheDatabasesApart)
{
    set("(default)", "users/alice", "default");
    set("orders", "users/alice", "orders");
    set("orders", "users/bob", "orders");
    set("orders", "carts/c1", "orders");

    const Holding holdings[] = {
        {"(default)", "default", json::array({"alice"}), json::array({"users"})},
        {"orders", "orders", json::array({"alice", "bob"}), json::array({"carts", "users"})},
    };
    for (const Holding& h : holdings) {
        SCOPED_TRACE(h.database);
        Reply r = call(*emulator, "GET", root(h.database) + "/users/alice");
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        EXPECT_EQ(r.body["name"], name(h.database, "users/alice"));
        EXPECT_EQ(r.body["fields"]["who"]["stringValue"], h.alice);

        r = call(*emulator, "GET", root(h.database) + "/users");
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        json ids = json::array();
        for (const auto& doc : r.body["documents"]) ids.push_back(doc["name"].get<std::string>().substr(name(h.database, "users/").size()));
        EXPECT_EQ(ids, h.userIds) << "list";

        r = call(*emulator, "POST", root(h.database) + ":runQuery",
            json{{"structuredQuery", {{"from", json::array({{{"collectionId", "users"}}})}}}});
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        ids = json::array();
        for (const auto& item : r.body)
            if (item.contains("document"))
                ids.push_back(item["document"]["name"].get<std::string>().substr(name(h.database, "users/").size()));
        EXPECT_EQ(ids, h.userIds) << "runQuery";

        r = call(*emulator, "POST", root(h.database) + ":listCollectionIds", json::object());
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        EXPECT_EQ(r.body["collectionIds"], h.collectionIds);

        r = call(*emulator, "POST", root(h.database) + ":batchGet",
            json{{"documents", json::array({name(h.database, "users/bob")})}});
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        EXPECT_EQ(r.body[0].contains("found"), h.userIds.size() == 2) << r.raw.toStdString();

        r = call(*emulator, "POST", "/v1/projects/d1/databases/" + QString::fromStdString(h.database)
                + "/documents:runAggregationQuery",
            json::parse(R"({"structuredAggregationQuery": {"structuredQuery": {"from": [{"collectionId": "users"}]},
                "aggregations": [{"alias": "n", "count": {}}]}})"));
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        EXPECT_EQ(r.body[0]["result"]["aggregateFields"]["n"]["integerValue"], std::to_string(h.userIds.size()));
    }

    // Deleting in one database leaves the same path in the other.
    ASSERT_EQ(call(*emulator, "DELETE", root("orders") + "/users/alice").status, 200);
    EXPECT_EQ(call(*emulator, "GET", root("orders") + "/users/alice").status, 404);
    EXPECT_EQ(call(*emulator, "GET", root("(default)") + "/users/alice").status, 200);
}

TEST_F(FirestoreDatabasesTest, ListsDefaultAndEveryDatabaseWrittenInto)
{
    auto listed = [&] {
        const Reply r = call(*emulator, "GET", "/v1/projects/d1/databases");
        EXPECT_EQ(r.status, 200) << r.raw.toStdString();
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& db : r.body["databases"]) out.emplace_back(db["name"], db["type"]);
        return std::pair{out, r.body};
    };
    using Listed = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed().first, (Listed{{"projects/d1/databases/(default)", "FIRESTORE_NATIVE"},
                                  {"projects/d1/databases/legacy", "DATASTORE_MODE"}}));

    set("orders", "users/alice", "orders");
    const auto [names, body] = listed();
    EXPECT_EQ(names, (Listed{{"projects/d1/databases/(default)", "FIRESTORE_NATIVE"},
                         {"projects/d1/databases/legacy", "DATASTORE_MODE"},
                         {"projects/d1/databases/orders", "FIRESTORE_NATIVE"}}));
    EXPECT_FALSE(body.contains("nextPageToken")) << "the list has no pages";

    const json orders = body["databases"][2];
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(orders["uid"].get<std::string>(), uuid4)) << orders.dump();
    EXPECT_NE(orders["uid"], body["databases"][0]["uid"]);
    for (const char* member : {"createTime", "updateTime", "locationId", "concurrencyMode", "deleteProtectionState"})
        EXPECT_TRUE(orders.contains(member)) << member;

    // One database's resource is the list's entry; another project sees only its "(default)".
    Reply r = call(*emulator, "GET", "/v1/projects/d1/databases/orders");
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(r.body, orders);
    r = call(*emulator, "GET", "/v1/projects/other/databases");
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.body["databases"].size(), 1u);
    EXPECT_EQ(r.body["databases"][0]["name"], "projects/other/databases/(default)");

    r = call(*emulator, "GET", "/v1/projects/d1/databases", nullptr, "");
    EXPECT_EQ(r.status, 401) << "listing needs credentials";
}

// Reads of a database nothing was written into are refused as the service
// refuses a missing database; a write makes the database.
TEST_F(FirestoreDatabasesTest, ReadsOfAMissingDatabaseAreNotFound)
{
    struct Read {
        const char* what;
        QByteArray method;
        QString suffix;
        json body;
    };
    const Read reads[] = {
        {"get", "GET", "/users/alice", nullptr},
        {"list", "GET", "/users", nullptr},
        {"runQuery", "POST", ":runQuery", json{{"structuredQuery", {{"from", json::array({{{"collectionId", "u"}}})}}}}},
        {"listCollectionIds", "POST", ":listCollectionIds", json::object()},
        {"batchGet", "POST", ":batchGet", json{{"documents", json::array({name("nope", "users/alice")})}}},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.what);
        const Reply r = call(*emulator, read.method, root("nope") + read.suffix, read.body);
        EXPECT_EQ(r.status, 404) << r.raw.toStdString();
        EXPECT_EQ(errorOf(r)["status"], "NOT_FOUND");
        EXPECT_EQ(errorMessage(r), "The database nope does not exist for project d1");
    }
    EXPECT_EQ(call(*emulator, "GET", "/v1/projects/d1/databases/nope").status, 404);
    EXPECT_EQ(call(*emulator, "GET", root("(default)") + "/users").status, 200) << "(default) always exists";

    set("nope", "users/alice", "now");
    EXPECT_EQ(call(*emulator, "GET", root("nope") + "/users/alice").status, 200);
}

} // namespace
