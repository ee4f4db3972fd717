// Firestore document methods over real HTTP: create, get, patch, delete,
// commit, list, listCollectionIds, and refusals of bad input.
#include <gtest/gtest.h>

#include <regex>

#include "emulator_client.h"

using namespace vantrel::test;

namespace {

const QString kRoot = QStringLiteral("/v1/projects/d1/databases/(default)/documents");
const std::string kName = "projects/d1/databases/(default)/documents";

class FirestoreDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(emulator.start()); }

    Reply commit(const json& writes) { return call(emulator, "POST", kRoot + ":commit", json{{"writes", writes}}); }
    json setWrite(const std::string& path, const json& fields)
    {
        return json{{"update", json{{"name", kName + "/" + path}, {"fields", fields}}}};
    }

    EmulatorProcess emulator{{"--project", "d1"}};
};

} // namespace

TEST_F(FirestoreDocumentsTest, CreateGetPatchDelete)
{
    Reply r = call(emulator, "POST", kRoot + "/users?documentId=alice",
        json::parse(R"({"fields": {"age": {"integerValue": 30}, "x": {"doubleValue": "Infinity"},
                       "t": {"timestampValue": "2024-05-06T07:08:09.123456789Z"}}})"));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(r.body["name"], kName + "/users/alice");
    EXPECT_EQ(r.body["fields"]["age"], json::parse(R"({"integerValue": "30"})")) << "integers come back as text";
    EXPECT_EQ(r.body["fields"]["x"]["doubleValue"], "Infinity");
    EXPECT_EQ(r.body["fields"]["t"]["timestampValue"], "2024-05-06T07:08:09.123456Z") << "kept to microseconds";
    const std::regex micros(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
    EXPECT_TRUE(std::regex_match(r.body["createTime"].get<std::string>(), micros));
    EXPECT_EQ(r.body["createTime"], r.body["updateTime"]);

    r = call(emulator, "POST", kRoot + "/users?documentId=alice", json::parse(R"({"fields": {}})"));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(errorMessage(r), "Document already exists: " + kName + "/users/alice");

    r = call(emulator, "POST", kRoot + "/users", json::object());
    ASSERT_EQ(r.status, 200);
    const std::string generated = r.body["name"].get<std::string>().substr(kName.size() + 7);
    EXPECT_TRUE(std::regex_match(generated, std::regex("[A-Za-z0-9]{20}"))) << generated;
    EXPECT_FALSE(r.body.contains("fields")) << "a document without fields has no fields member";

    // A mask changes only the listed paths; a listed path absent from the body is removed.
    r = call(emulator, "PATCH",
        kRoot
            + "/users/alice?updateMask.fieldPaths=age&updateMask.fieldPaths=x&"
              "updateMask.fieldPaths=m.k",
        json::parse(
            R"({"fields": {"age": {"integerValue": "31"}, "m": {"mapValue": {"fields": {"k": {"booleanValue": true}}}},
                 "ignored": {"stringValue": "no"}}})"));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(r.body["fields"],
        json::parse(R"({"age": {"integerValue": "31"}, "t": {"timestampValue": "2024-05-06T07:08:09.123456Z"},
        "m": {"mapValue": {"fields": {"k": {"booleanValue": true}}}}})"));

    // Without a mask the document is replaced; a missing one is created.
    r = call(emulator, "PATCH", kRoot + "/users/bob", json::parse(R"({"fields": {"a": {"nullValue": null}}})"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["fields"], json::parse(R"({"a": {"nullValue": null}})"));
    r = call(emulator, "PATCH", kRoot + "/users/carol?currentDocument.exists=true", json::object());
    EXPECT_EQ(r.status, 404);

    r = call(emulator, "GET", kRoot + "/users/bob");
    EXPECT_EQ(r.status, 200);
    r = call(emulator, "DELETE", kRoot + "/users/bob");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, json::object());
    r = call(emulator, "GET", kRoot + "/users/bob");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(errorMessage(r), "Document \"" + kName + "/users/bob\" not found.");
    EXPECT_EQ(errorOf(r)["status"], "NOT_FOUND");
    r = call(emulator, "DELETE", kRoot + "/users/bob");
    EXPECT_EQ(r.status, 200) << "deleting a missing document succeeds";
}

TEST_F(FirestoreDocumentsTest, CommitIsAtomicAndOrdered)
{
    Reply r = commit(json::array({setWrite("c/one", json::object()), json{{"delete", kName + "/c/none"}}}));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    ASSERT_EQ(r.body["writeResults"].size(), 2u);
    EXPECT_EQ(r.body["writeResults"][0]["updateTime"], r.body["commitTime"]);
    EXPECT_EQ(r.body["writeResults"][1], json::object()) << "a delete's result has no updateTime";

    // The second write fails its precondition: nothing of the commit is applied.
    json failing = setWrite("c/two", json::object());
    json guarded = setWrite("c/one", json::object());
    guarded["currentDocument"] = json{{"exists", false}};
    r = commit(json::array({failing, guarded}));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(call(emulator, "GET", kRoot + "/c/two").status, 404);

    json missing = setWrite("c/three", json::object());
    missing["currentDocument"] = json{{"exists", true}};
    r = commit(json::array({missing}));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(errorMessage(r), "No document to update: " + kName + "/c/three");

    // Later writes see earlier ones; transforms run on the result.
    json inc = setWrite("c/n", json{{"v", json{{"integerValue", "1"}}}});
    json again = json{{"transform",
        json{{"document", kName + "/c/n"},
            {"fieldTransforms",
                json::array({json{{"fieldPath", "v"}, {"increment", json{{"integerValue", "41"}}}}})}}}};
    r = commit(json::array({inc, again}));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(call(emulator, "GET", kRoot + "/c/n").body["fields"]["v"]["integerValue"], "42");

    json transforms = json{{"update", json{{"name", kName + "/c/t"}, {"fields", json::parse(R"({"a": {"arrayValue":
        {"values": [{"integerValue": "1"}, {"integerValue": "2"}]}}})")}}},
        {"updateTransforms", json::parse(R"([
        {"fieldPath": "at", "setToServerValue": "REQUEST_TIME"},
        {"fieldPath": "a", "appendMissingElements": {"values": [{"integerValue": "2"}, {"integerValue": "3"}]}},
        {"fieldPath": "b", "removeAllFromArray": {"values": [{"integerValue": "1"}]}},
        {"fieldPath": "m", "maximum": {"doubleValue": 2.5}}])")}};
    r = commit(json::array({transforms}));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    const json fields = call(emulator, "GET", kRoot + "/c/t").body["fields"];
    EXPECT_EQ(fields["at"]["timestampValue"], r.body["commitTime"]);
    EXPECT_EQ(fields["a"]["arrayValue"]["values"].size(), 3u);
    EXPECT_EQ(fields["b"], json::parse(R"({"arrayValue": {}})"));
    EXPECT_EQ(fields["m"]["doubleValue"], 2.5);
    EXPECT_EQ(r.body["writeResults"][0]["transformResults"].size(), 4u);
}

TEST_F(FirestoreDocumentsTest, ListingShowsMissingParentsAndPages)
{
    ASSERT_EQ(commit(json::array({setWrite("col/b", json::object()), setWrite("col/a/sub/x", json::object()),
                         setWrite("col/c", json::object()), setWrite("col/d", json::object()),
                         setWrite("Zeta/z", json::object()), setWrite("col/b/more/y", json::object())}))
                  .status,
        200);
    Reply r = call(emulator, "GET", kRoot + "/col?pageSize=32768&showMissing=true&alt=json");
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    ASSERT_EQ(r.body["documents"].size(), 4u);
    EXPECT_EQ(r.body["documents"][0], (json{{"name", kName + "/col/a"}})) << "a missing parent has its name only";
    EXPECT_TRUE(r.body["documents"][1].contains("createTime"));
    EXPECT_FALSE(r.body.contains("nextPageToken"));

    r = call(emulator, "GET", kRoot + "/col");
    EXPECT_EQ(r.body["documents"].size(), 3u) << "without showMissing only existing documents";

    std::vector<std::string> names;
    std::string token;
    int pages = 0;
    do {
        r = call(emulator, "GET",
            kRoot + "/col?pageSize=2" + (token.empty() ? "" : "&pageToken=" + QString::fromStdString(token)));
        ASSERT_EQ(r.status, 200);
        for (const auto& d : r.body["documents"]) names.push_back(d["name"]);
        token = r.body.value("nextPageToken", "");
        ++pages;
    } while (!token.empty() && pages < 5);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(names.size(), 3u);

    ASSERT_EQ(
        commit(
            json::array({setWrite("col/b", json{{"k", json{{"integerValue", "2"}}}, {"o", json{{"stringValue", "x"}}}}),
                setWrite("col/c", json{{"k", json{{"integerValue", "1"}}}})}))
            .status,
        200);
    r = call(emulator, "GET", kRoot + "/col?orderBy=k%20desc&mask.fieldPaths=k");
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    ASSERT_EQ(r.body["documents"].size(), 2u) << "ordering by a field leaves out documents without it";
    EXPECT_EQ(r.body["documents"][0]["name"], kName + "/col/b");
    EXPECT_EQ(r.body["documents"][0]["fields"], json::parse(R"({"k": {"integerValue": "2"}})")) << "the mask";

    r = call(emulator, "GET", kRoot + "/col?showMissing=true&orderBy=x");
    EXPECT_EQ(r.status, 400);

    r = call(emulator, "POST", kRoot + ":listCollectionIds", json::object());
    EXPECT_EQ(r.body["collectionIds"], json::parse(R"(["Zeta", "col"])")) << "sorted by UTF-8 bytes";
    r = call(emulator, "POST", kRoot + "/col/a:listCollectionIds", json::object());
    EXPECT_EQ(r.body["collectionIds"], json::parse(R"(["sub"])")) << "a missing document's collections";
    r = call(emulator, "POST", kRoot + "/col/c:listCollectionIds", json::object());
    EXPECT_EQ(r.body, json::object()) << "an empty reply is {}";
}

TEST_F(FirestoreDocumentsTest, PercentEncodedIds)
{
    Reply r = call(emulator, "PATCH", kRoot + "/my%20col/a%3Fb%23c%25d%2Be",
        json::parse(R"({"fields": {"x": {"stringValue": "ok"}}})"));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(r.body["name"], kName + "/my col/a?b#c%d+e");
    r = call(emulator, "GET", kRoot + "/my%20col?showMissing=true&pageSize=32768");
    EXPECT_EQ(r.body["documents"].size(), 1u);
}

TEST_F(FirestoreDocumentsTest, RefusesBadInput)
{
    struct Bad {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        const char* message;
    };
    const QByteArray big(11 * 1024 * 1024, 'x');
    QByteArray deep = R"({"fields": {"a": )";
    for (int i = 0; i < 100000; ++i) deep += R"({"mapValue": {"fields": {"a": )";
    deep += R"({"nullValue": null})";
    for (int i = 0; i < 100000; ++i) deep += "}}}";
    deep += "}}";
    const std::vector<Bad> cases = {
        {"malformed JSON", "POST", kRoot + "/c?documentId=a", "{\"fields\": ", 400, "Invalid JSON payload"},
        {"not an object", "POST", kRoot + "/c?documentId=a", "[1]", 400, "Invalid JSON payload"},
        {"unknown member", "POST", kRoot + "/c?documentId=a", R"({"feilds": {}})", 400, "feilds"},
        {"fields of the wrong type", "POST", kRoot + "/c?documentId=a", R"({"fields": "x"})", 400, "document.fields"},
        {"value of unknown kind", "POST", kRoot + "/c?documentId=a", R"({"fields": {"a": {"textValue": "x"}}})", 400,
            "textValue"},
        {"integer that is not one", "POST", kRoot + "/c?documentId=a", R"({"fields": {"a": {"integerValue": "12x"}}})",
            400, "integerValue"},
        {"integer out of range", "POST", kRoot + "/c?documentId=a",
            R"({"fields": {"a": {"integerValue": "9223372036854775808"}}})", 400, "integerValue"},
        {"bad timestamp", "POST", kRoot + "/c?documentId=a",
            R"({"fields": {"a": {"timestampValue": "2024-02-30T00:00:00Z"}}})", 400, "timestampValue"},
        {"bad base64", "POST", kRoot + "/c?documentId=a", R"({"fields": {"a": {"bytesValue": "***"}}})", 400,
            "bytesValue"},
        {"array in array", "POST", kRoot + "/c?documentId=a",
            R"({"fields": {"a": {"arrayValue": {"values": [{"arrayValue": {}}]}}}})", 400, "array"},
        {"bad reference", "POST", kRoot + "/c?documentId=a", R"({"fields": {"a": {"referenceValue": "c/d"}}})", 400,
            "referenceValue"},
        {"latitude out of range", "POST", kRoot + "/c?documentId=a",
            R"({"fields": {"a": {"geoPointValue": {"latitude": 91}}}})", 400, "latitude"},
        {"reserved field name", "POST", kRoot + "/c?documentId=a", R"({"fields": {"__x__": {"nullValue": null}}})", 400,
            "reserved"},
        {"reserved document id", "POST", kRoot + "/c?documentId=__x__", "{}", 400, "reserved"},
        {"dot id", "POST", kRoot + ":commit",
            QByteArray::fromStdString(R"({"writes": [{"delete": ")" + kName + R"(/c/.."}]})"), 400, "not allowed"},
        {"slash inside an id", "GET", kRoot + "/c/a%2Fb", {}, 400, "'/'"},
        {"id of invalid UTF-8", "GET", kRoot + "/c/%FF", {}, 400, "UTF-8"},
        {"id too long", "GET", kRoot + "/c/" + QString(1501, 'a'), {}, 400, "1500 bytes"},
        {"empty segment", "GET", kRoot + "/c//d", {}, 400, "empty"},
        {"invalid UTF-8 body", "POST", kRoot + "/c?documentId=a", "{\"fields\": {\"a\": {\"stringValue\": \"\xff\"}}}",
            400, "Invalid JSON payload"},
        {"unknown query parameter", "GET", kRoot + "/c/a?colour=red", {}, 400, "colour"},
        {"bad boolean parameter", "GET", kRoot + "/c?showMissing=maybe", {}, 400, "showMissing"},
        {"bad page token", "GET", kRoot + "/c?pageToken=zzz", {}, 400, "page token"},
        {"document over 1 MiB", "POST", kRoot + "/c?documentId=big",
            QByteArray(R"({"fields": {"a": {"stringValue": ")") + QByteArray(1100000, 'x') + "\"}}}", 400, "1,048,576"},
        {"maps nested 100,000 deep", "POST", kRoot + "/c?documentId=deep", deep, 400, "20 levels"},
        {"body over 10 MiB", "POST", kRoot + "/c?documentId=huge", big, 413, "exceeds the limit"},
        {"write of two kinds", "POST", kRoot + ":commit",
            QByteArray::fromStdString(
                R"({"writes": [{"delete": ")" + kName + R"(/c/a", "update": {"name": ")" + kName + R"(/c/a"}}]})"),
            400, "exactly one of"},
        {"member of the wrong type in a query", "POST", kRoot + ":runQuery",
            R"({"structuredQuery": {"from": [{"collectionId": "c"}], "where": {"unaryFilter": {"op": 5, "field": {"fieldPath": "a"}}}}})",
            400, "Invalid JSON payload"},
        {"member of the wrong type in a sign-up", "POST", "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k",
            R"({"returnSecureToken": "yes"})", 400, "Invalid JSON payload"},
        {"write outside the database", "POST", kRoot + ":commit",
            R"({"writes": [{"delete": "projects/other/databases/(default)/documents/c/a"}]})", 400,
            "not a document of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = callRaw(emulator, c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << r.raw.left(300).toStdString();
        EXPECT_NE(errorMessage(r).find(c.message), std::string::npos) << errorMessage(r);
    }
    // Still serving after all of that.
    EXPECT_EQ(call(emulator, "GET", kRoot + "/c?pageSize=5").status, 200);
}

TEST_F(FirestoreDocumentsTest, BatchGetAnswersEachNameOnce)
{
    ASSERT_EQ(commit(json::array({setWrite("c/a", json::object())})).status, 200);
    const std::string a = kName + "/c/a";
    const std::string gone = kName + "/c/gone";
    const Reply r = call(emulator, "POST", kRoot + ":batchGet", json{{"documents", json::array({a, gone, a, gone})}});
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    ASSERT_EQ(r.body.size(), 2u) << r.raw.toStdString();
    EXPECT_EQ(r.body[0]["found"]["name"], a);
    EXPECT_EQ(r.body[1]["missing"], gone);
    for (const auto& element : r.body) EXPECT_TRUE(element.contains("readTime"));
}
