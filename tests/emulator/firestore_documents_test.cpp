// Firestore document methods over real HTTP: create, get, patch, delete,
// commit, list, listCollectionIds, and refusals of bad input.
#include <gtest/gtest.h>

#include <functional>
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

// A server time (six fraction digits) cut to the millisecond, as a
// timestampValue writes it.
std::string toMillis(const std::string& serverTime)
{
    const size_t dot = serverTime.find('.');
    const std::string millis = serverTime.substr(dot + 1, 3);
    return serverTime.substr(0, dot) + (millis == "000" ? "" : "." + millis) + "Z";
}

// A value whose deepest part lies `levels` levels down: an integer inside
// levels - 1 maps, or maps and arrays in turn.
json nestedValue(int levels, bool arrays)
{
    json v = {{"integerValue", "1"}};
    for (int level = levels - 1; level >= 1; --level)
        v = arrays && level % 2 == 0 ? json{{"arrayValue", {{"values", json::array({v})}}}}
                                     : json{{"mapValue", {{"fields", {{"k", v}}}}}};
    return v;
}

// The field path k.k.k... of `segments` segments.
std::string repeatedPath(int segments)
{
    std::string path = "k";
    for (int i = 1; i < segments; ++i) path += ".k";
    return path;
}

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
    EXPECT_EQ(fields["at"]["timestampValue"], toMillis(r.body["commitTime"]));
    EXPECT_EQ(fields["a"]["arrayValue"]["values"].size(), 3u);
    EXPECT_EQ(fields["b"], json::parse(R"({"arrayValue": {}})"));
    EXPECT_EQ(fields["m"]["doubleValue"], 2.5);
    EXPECT_EQ(r.body["writeResults"][0]["transformResults"].size(), 4u);
}

TEST_F(FirestoreDocumentsTest, TransformResultsAndServerTime)
{
    const json nan = {{"doubleValue", "NaN"}};
    const json five = {{"integerValue", "5"}};
    const json nullResult = {{"nullValue", nullptr}};
    const json one = {{"integerValue", "1"}};
    const json two = {{"integerValue", "2"}};
    auto array = [](const json& values) { return json{{"arrayValue", {{"values", values}}}}; };
    auto elements = [](const json& values) { return json{{"values", values}}; };
    struct Case {
        const char* name;
        json stored; // null: the field is missing
        json transform; // without its fieldPath
        json result; // the transform result
        json after; // the stored value afterwards
    };
    const std::vector<Case> cases = {
        {"maximum(5, NaN)", five, {{"maximum", nan}}, nan, nan},
        {"maximum(NaN, 5)", nan, {{"maximum", five}}, nan, nan},
        {"minimum(5, NaN)", five, {{"minimum", nan}}, nan, nan},
        {"minimum(NaN, 5)", nan, {{"minimum", five}}, nan, nan},
        {"maximum(3, 3.0) keeps the stored integer", {{"integerValue", "3"}}, {{"maximum", {{"doubleValue", 3.0}}}},
            {{"integerValue", "3"}}, {{"integerValue", "3"}}},
        {"minimum(5, 2.5)", five, {{"minimum", {{"doubleValue", 2.5}}}}, {{"doubleValue", 2.5}},
            {{"doubleValue", 2.5}}},
        {"increment(5, 2)", five, {{"increment", two}}, {{"integerValue", "7"}}, {{"integerValue", "7"}}},
        {"appendMissingElements", array(json::array({one})),
            {{"appendMissingElements", elements(json::array({one, two}))}}, nullResult, array(json::array({one, two}))},
        {"appendMissingElements to a missing field", nullptr, {{"appendMissingElements", elements(json::array({two}))}},
            nullResult, array(json::array({two}))},
        {"removeAllFromArray", array(json::array({one, two, one})),
            {{"removeAllFromArray", elements(json::array({one}))}}, nullResult, array(json::array({two}))},
    };
    auto fieldOf = [](size_t i) { return std::string("f").append(std::to_string(i)); };
    json fields = json::object();
    json transforms = json::array();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string field = fieldOf(i);
        if (!cases[i].stored.is_null()) fields[field] = cases[i].stored;
        json t = cases[i].transform;
        t["fieldPath"] = field;
        transforms.push_back(t);
    }
    ASSERT_EQ(commit(json::array({setWrite("t/a", fields)})).status, 200);
    transforms.push_back(json{{"fieldPath", "at"}, {"setToServerValue", "REQUEST_TIME"}});
    const json table = {{"transform", {{"document", kName + "/t/a"}, {"fieldTransforms", transforms}}}};
    // Every REQUEST_TIME of the commit, in any write, gets the same value.
    const json more = {{"update", {{"name", kName + "/t/b"}}},
        {"updateTransforms", json::parse(R"([{"fieldPath": "x", "setToServerValue": "REQUEST_TIME"},
                            {"fieldPath": "y", "setToServerValue": "REQUEST_TIME"}])")}};
    const Reply r = commit(json::array({table, more}));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    const json results = r.body["writeResults"][0]["transformResults"];
    ASSERT_EQ(results.size(), cases.size() + 1) << r.raw.toStdString();
    const json stored = call(emulator, "GET", kRoot + "/t/a").body["fields"];
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i], cases[i].result);
        EXPECT_EQ(stored[fieldOf(i)], cases[i].after);
    }

    const json serverTime = {{"timestampValue", toMillis(r.body["commitTime"])}};
    EXPECT_TRUE(std::regex_match(
        serverTime["timestampValue"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?Z)")));
    EXPECT_EQ(results.back(), serverTime) << "to the millisecond";
    EXPECT_EQ(stored["at"], serverTime);
    EXPECT_EQ(r.body["writeResults"][1]["transformResults"], json::array({serverTime, serverTime}));
    const json other = call(emulator, "GET", kRoot + "/t/b").body["fields"];
    EXPECT_EQ(other, (json{{"x", serverTime}, {"y", serverTime}}));
}

TEST_F(FirestoreDocumentsTest, WriteThatChangesNothingKeepsTheUpdateTime)
{
    const json base = json::parse(R"({"a": {"integerValue": "1"}, "z": {"doubleValue": 0.0},
        "m": {"mapValue": {"fields": {"x": {"stringValue": "s"}, "y": {"booleanValue": true}}}}})");
    const json reordered = json::parse(R"({"m": {"mapValue": {"fields": {"y": {"booleanValue": true},
        "x": {"stringValue": "s"}}}}, "z": {"doubleValue": 0.0}, "a": {"integerValue": "1"}})");
    json asDouble = base;
    asDouble["a"] = json{{"doubleValue", 1.0}};
    json negativeZero = base;
    negativeZero["z"] = json{{"doubleValue", -0.0}};
    struct Case {
        const char* name;
        json fields; // null: a transform-only write
        json mask; // null: none
        json transforms; // null: none
        bool changes;
    };
    const std::vector<Case> cases = {
        {"the same fields in another order", reordered, nullptr, nullptr, false},
        {"a mask over an unchanged field", json{{"a", {{"integerValue", "1"}}}}, json::array({"a"}), nullptr, false},
        {"a mask naming a field that is absent everywhere", json::object(), json::array({"gone"}), nullptr, false},
        {"a maximum below the stored value", nullptr, nullptr,
            json::array({json{{"fieldPath", "a"}, {"maximum", {{"integerValue", "0"}}}}}), false},
        {"an integer replaced by the equal double", asDouble, nullptr, nullptr, true},
        {"0.0 replaced by -0.0", negativeZero, nullptr, nullptr, true},
        {"a field removed by its mask", json::object(), json::array({"a"}), nullptr, true},
        {"an increment by 0.5", nullptr, nullptr,
            json::array({json{{"fieldPath", "a"}, {"increment", {{"doubleValue", 0.5}}}}}), true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = "same/" + std::to_string(i);
        const Reply created = commit(json::array({setWrite(path, base)}));
        ASSERT_EQ(created.status, 200) << created.raw.toStdString();
        const std::string before = created.body["writeResults"][0]["updateTime"];
        json write = c.fields.is_null()
            ? json{{"transform", {{"document", kName + "/" + path}, {"fieldTransforms", c.transforms}}}}
            : setWrite(path, c.fields);
        if (!c.mask.is_null()) write["updateMask"] = json{{"fieldPaths", c.mask}};
        const Reply r = commit(json::array({write}));
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        const std::string commitTime = r.body["commitTime"];
        ASSERT_GT(commitTime, before);
        const std::string expected = c.changes ? commitTime : before;
        EXPECT_EQ(r.body["writeResults"][0]["updateTime"], expected);
        const Reply read = call(emulator, "GET", kRoot + "/" + QString::fromStdString(path));
        EXPECT_EQ(read.body["updateTime"], expected);
        EXPECT_EQ(read.body["createTime"], before);
        if (!c.changes) EXPECT_EQ(read.body["fields"], base) << "the stored document stays as it was";
    }

    // The same through PATCH; the kept update time still satisfies a precondition.
    const Reply created = commit(json::array({setWrite("same/patch", base)}));
    const std::string before = created.body["writeResults"][0]["updateTime"];
    Reply r = call(emulator, "PATCH", kRoot + "/same/patch", json{{"fields", reordered}});
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(r.body["updateTime"], before);
    r = call(emulator, "PATCH", kRoot + "/same/patch?currentDocument.updateTime=" + QString::fromStdString(before),
        json{{"fields", asDouble}});
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_GT(r.body["updateTime"].get<std::string>(), before);
}

TEST_F(FirestoreDocumentsTest, PreconditionsRefuseWholeCommits)
{
    Reply r = commit(json::array({setWrite("p/a", json{{"v", {{"integerValue", "1"}}}})}));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    std::string stored = r.body["writeResults"][0]["updateTime"];
    // One microsecond off: a time compared coarser than the service keeps it would pass.
    std::string stale = stored;
    char& digit = stale[stale.size() - 2];
    digit = digit == '0' ? '1' : char(digit - 1);

    const json change = {{"v", {{"integerValue", "2"}}}};
    const json side = setWrite("p/side", json::object()); // a write before the guarded one, in the same commit
    auto guarded = [&](json write, const json& pre) {
        write["currentDocument"] = pre;
        return json{{"writes", json::array({side, write})}};
    };
    const json staleTime = {{"updateTime", stale}};
    const QString a = kRoot + "/p/a";
    const QString staleParam = "currentDocument.updateTime=" + QString::fromStdString(stale);
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        json body;
        int status;
        const char* errorStatus;
    };
    const std::vector<Case> cases = {
        {"update at a stale updateTime", "POST", kRoot + ":commit", guarded(setWrite("p/a", change), staleTime), 400,
            "FAILED_PRECONDITION"},
        {"delete at a stale updateTime", "POST", kRoot + ":commit",
            guarded(json{{"delete", kName + "/p/a"}}, staleTime), 400, "FAILED_PRECONDITION"},
        {"transform at a stale updateTime", "POST", kRoot + ":commit",
            guarded(json{{"transform",
                        {{"document", kName + "/p/a"},
                            {"fieldTransforms", json::array({{{"fieldPath", "v"}, {"increment", change["v"]}}})}}}},
                staleTime),
            400, "FAILED_PRECONDITION"},
        {"PATCH at a stale updateTime", "PATCH", a + "?" + staleParam, json{{"fields", change}}, 400,
            "FAILED_PRECONDITION"},
        {"DELETE at a stale updateTime", "DELETE", a + "?" + staleParam, nullptr, 400, "FAILED_PRECONDITION"},
        {"exists:false on an existing document", "POST", kRoot + ":commit",
            guarded(setWrite("p/a", change), json{{"exists", false}}), 409, "ALREADY_EXISTS"},
        {"PATCH with exists=false on an existing document", "PATCH", a + "?currentDocument.exists=false",
            json{{"fields", change}}, 409, "ALREADY_EXISTS"},
        {"exists:true on a missing document", "POST", kRoot + ":commit",
            guarded(setWrite("p/missing", change), json{{"exists", true}}), 404, "NOT_FOUND"},
        {"DELETE with exists=true of a missing document", "DELETE", kRoot + "/p/missing?currentDocument.exists=true",
            nullptr, 404, "NOT_FOUND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r = call(emulator, c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << r.raw.toStdString();
        EXPECT_EQ(errorOf(r)["status"], c.errorStatus);
        EXPECT_EQ(call(emulator, "GET", kRoot + "/p/side").status, 404) << "no write of the commit is applied";
        EXPECT_EQ(call(emulator, "GET", kRoot + "/p/missing").status, 404);
        const Reply read = call(emulator, "GET", a);
        EXPECT_EQ(read.body["updateTime"], stored);
        EXPECT_EQ(read.body["fields"]["v"]["integerValue"], "1");
    }

    // The right updateTime lets each kind of write through.
    r = call(emulator, "POST", kRoot + ":commit", guarded(setWrite("p/a", change), json{{"updateTime", stored}}));
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(call(emulator, "GET", kRoot + "/p/side").status, 200);
    stored = r.body["writeResults"][1]["updateTime"];
    r = call(emulator, "PATCH", a + "?currentDocument.updateTime=" + QString::fromStdString(stored),
        json{{"fields", json{{"v", {{"integerValue", "3"}}}}}});
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    stored = r.body["updateTime"];
    r = call(emulator, "DELETE", a + "?currentDocument.updateTime=" + QString::fromStdString(stored));
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(call(emulator, "GET", a).status, 404);
}

TEST_F(FirestoreDocumentsTest, NestingDepthBoundary)
{
    // Values 20 levels deep are written, 21 levels are refused, however the
    // write reaches that depth.
    const json one = {{"integerValue", "1"}};
    struct Case {
        const char* name;
        std::function<Reply(int levels, const std::string& path)> write;
    };
    const std::vector<Case> cases = {
        {"maps in createDocument",
            [&](int levels, const std::string& path) {
                return call(emulator, "POST", kRoot + "/" + QString::fromStdString(path).replace("/", "?documentId="),
                    json{{"fields", {{"f", nestedValue(levels, false)}}}});
            }},
        {"maps and arrays in a commit",
            [&](int levels, const std::string& path) {
                return commit(json::array({setWrite(path, json{{"f", nestedValue(levels, true)}})}));
            }},
        {"a transform's field path",
            [&](int levels, const std::string& path) {
                return commit(json::array({json{{"transform",
                    {{"document", kName + "/" + path},
                        {"fieldTransforms",
                            json::array({{{"fieldPath", repeatedPath(levels)}, {"increment", one}}})}}}}}));
            }},
        {"an element appended below a field path",
            [&](int levels, const std::string& path) {
                return commit(json::array({json{{"transform",
                    {{"document", kName + "/" + path},
                        {"fieldTransforms",
                            json::array({{{"fieldPath", repeatedPath(levels - 1)},
                                {"appendMissingElements", {{"values", json::array({one})}}}}})}}}}}));
            }},
        {"maps appended into an array",
            [&](int levels, const std::string& path) {
                json write = setWrite(path, json{{"list", {{"arrayValue", json::object()}}}});
                write["updateTransforms"] = json::array({{{"fieldPath", "list"},
                    {"appendMissingElements", {{"values", json::array({nestedValue(levels - 1, false)})}}}}});
                return commit(json::array({write}));
            }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const int levels : {20, 21}) {
            const std::string path = "deep/" + std::to_string(i) + "-" + std::to_string(levels);
            const Reply r = cases[i].write(levels, path);
            const Reply read = call(emulator, "GET", kRoot + "/" + QString::fromStdString(path));
            if (levels == 20) {
                EXPECT_EQ(r.status, 200) << r.raw.left(300).toStdString();
                EXPECT_EQ(read.status, 200);
            } else {
                EXPECT_EQ(r.status, 400) << r.raw.left(300).toStdString();
                EXPECT_EQ(errorOf(r)["status"], "INVALID_ARGUMENT");
                EXPECT_EQ(read.status, 404) << "nothing is written";
            }
        }
    }
    const Reply read = call(emulator, "GET", kRoot + "/deep/1-20");
    EXPECT_EQ(read.body["fields"]["f"], nestedValue(20, true)) << "kept whole";
}

TEST_F(FirestoreDocumentsTest, ListingShowsMissingParentsAndPages)
{
    ASSERT_EQ(commit(json::array({setWrite("col/b", json::object()), setWrite("col/a/sub/x", json::object()),
                         setWrite("col/c", json{{"x", json{{"integerValue", "1"}}}}), setWrite("col/d", json::object()),
                         setWrite("Zeta/z", json::object()), setWrite("col/b/more/y", json::object())}))
                  .status,
        200);
    Reply r = call(emulator, "GET", kRoot + "/col?pageSize=32768&showMissing=true&alt=json");
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    ASSERT_EQ(r.body["documents"].size(), 4u);
    EXPECT_EQ(r.body["documents"][0], (json{{"name", kName + "/col/a"}})) << "a missing parent has its name only";
    EXPECT_TRUE(r.body["documents"][1].contains("createTime"));
    EXPECT_FALSE(r.body.contains("nextPageToken"));
    EXPECT_TRUE(r.body["documents"][2].contains("fields"));
    // A mask that names a reserved field gives names and times only.
    r = call(emulator, "GET", kRoot + "/col?mask.fieldPaths=__name__&showMissing=true");
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    ASSERT_EQ(r.body["documents"].size(), 4u);
    EXPECT_EQ(r.body["documents"][2]["name"], kName + "/col/c");
    EXPECT_FALSE(r.body["documents"][2].contains("fields")) << r.body["documents"][2].dump();
    EXPECT_TRUE(r.body["documents"][2].contains("updateTime"));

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
