// References, request bodies, reply decoding and the records of Auth users.
#include <cmath>
#include <gtest/gtest.h>

#include <QTimeZone>

#include "admin/auth/auth.h"
#include "admin/client/admin_error.h"
#include "admin/client/api_client.h"
#include "admin/firestore/write_batch.h"
#include "admin_test_app.h"
#include "support/await.h"
#include "support/qstring_printer.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

// Returns the what() text of the `E` that `f` throws, or an empty string when it throws nothing.
// Exceptions of other types pass through and fail the test, so each use also checks the error's
// type.
template <typename E, typename F> QString errorText(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

TEST(FirestoreReferenceTest, CollectionAndDocPaths)
{
    const Firestore db = test::testFirestore("p");
    EXPECT_EQ(errorText<ArgumentError>([&] { db.collection("users/alice"); }),
        "Invalid argument (collectionPath): Value for argument \"collectionPath\" must point to a collection, but "
        "was \"users/alice\". Your path does not contain an odd number of components.: \"users/alice\"");
    EXPECT_EQ(errorText<ArgumentError>([&] { db.doc("users"); }),
        "Invalid argument (documentPath): Value for argument \"documentPath\" must point to a document, but was "
        "\"users\". Your path does not contain an even number of components.: \"users\"");
    EXPECT_EQ(errorText<ArgumentError>([&] { db.collection(""); }),
        "Invalid argument (collectionPath): Must be a non-empty string: \"\"");
    EXPECT_EQ(errorText<ArgumentError>([&] { db.doc("users//a"); }),
        "Invalid argument (documentPath): Must not contain \"//\": \"users//a\"");

    EXPECT_EQ(db.collection("/users/"), db.collection("users"));
    const CollectionReference orders = db.collection("users/alice/orders");
    EXPECT_EQ(orders.id(), "orders");
    EXPECT_EQ(orders.path(), "users/alice/orders");
    EXPECT_EQ(orders.options().parentPath.formattedName(), "projects/p/databases/(default)/documents/users/alice");

    const DocumentReference o1 = db.collection("users").doc("alice/orders/o1");
    EXPECT_EQ(o1.id(), "o1");
    EXPECT_EQ(o1.path(), "users/alice/orders/o1");
    EXPECT_EQ(o1.formattedName(), "projects/p/databases/(default)/documents/users/alice/orders/o1");
    EXPECT_FALSE(errorText<ArgumentError>([&] { db.collection("users").doc("alice/orders"); }).isEmpty());

    // References belong to their Firestore object.
    const Firestore other = test::testFirestore("p");
    EXPECT_EQ(db.doc("users/alice"), db.doc("users/alice"));
    EXPECT_EQ(
        std::hash<DocumentReference>()(db.doc("users/alice")), std::hash<DocumentReference>()(db.doc("/users/alice")));
    EXPECT_NE(db.doc("users/alice"), other.doc("users/alice"));
}

TEST(FirestoreRequestTest, RunQueryBodies)
{
    const Json noFilter = Json::object();
    // Without a condition or an order the "where" and "orderBy" keys are left out, not sent as
    // null or empty. The collection id is the last segment of the path, so "a/b/c" in the next
    // case gives "c". Comparing dumped text pins the order of the keys too.
    EXPECT_EQ(runQueryBody("users", noFilter, 0, {}, 200).dump(),
        R"({"structuredQuery":{"from":[{"collectionId":"users"}],"limit":200,"offset":0}})");
    // A filter object without any of the three kinds is no condition.
    EXPECT_EQ(runQueryBody("a/b/c", Json::parse(R"({"fieldFilter":null})"), 400, {}, 200).dump(),
        R"({"structuredQuery":{"from":[{"collectionId":"c"}],"limit":200,"offset":400}})");
    // The unary filter goes into "where" unchanged, with its kind as the key.
    const Json unary = Json::parse(R"({"unaryFilter":{"field":{"fieldPath":"x"},"op":"IS_NULL"}})");
    EXPECT_EQ(runQueryBody("users", unary, 0, {{FieldPath({"age"}), "DESCENDING"}}, 5).dump(),
        R"({"structuredQuery":{"from":[{"collectionId":"users"}],"limit":5,"offset":0,)"
        R"("orderBy":[{"direction":"DESCENDING","field":{"fieldPath":"age"}}],)"
        R"("where":{"unaryFilter":{"field":{"fieldPath":"x"},"op":"IS_NULL"}}}})");
}

TEST(FirestoreRequestTest, WhereFiltersWithNaN)
{
    const FieldPath v({"v"});
    const FieldPath odd({"a b"});
    struct Case {
        FieldPath field;
        const char* op;
        Json value;
        const char* expected;
    };
    const Case cases[] = {
        {v, "EQUAL", Json{{"doubleValue", "NaN"}}, R"({"unaryFilter":{"field":{"fieldPath":"v"},"op":"IS_NAN"}})"},
        {odd, "NOT_EQUAL", Json{{"doubleValue", std::nan("")}},
            R"({"unaryFilter":{"field":{"fieldPath":"`a b`"},"op":"IS_NOT_NAN"}})"},
        // Only the double NaN: the text "NaN" is a text.
        {v, "EQUAL", Json{{"stringValue", "NaN"}},
            R"({"fieldFilter":{"field":{"fieldPath":"v"},"op":"EQUAL","value":{"stringValue":"NaN"}}})"},
        {v, "GREATER_THAN", Json{{"doubleValue", 1.5}},
            R"({"fieldFilter":{"field":{"fieldPath":"v"},"op":"GREATER_THAN","value":{"doubleValue":1.5}}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(whereFilter(c.field, c.op, c.value).dump(), c.expected) << c.op;
    for (const char* op : {"LESS_THAN", "GREATER_THAN_OR_EQUAL", "ARRAY_CONTAINS"}) {
        try {
            whereFilter(v, op, Json{{"doubleValue", "NaN"}});
            ADD_FAILURE() << op << " with NaN was taken";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name, QStringLiteral("value"));
            EXPECT_TRUE(e.message.contains(QLatin1String(op))) << e.message.toStdString();
        }
    }
}

TEST(FirestoreRequestTest, PercentEncoding)
{
    EXPECT_EQ(encodeFullUri("projects/p/databases/(default)/documents/my coll:x"),
        "projects/p/databases/(default)/documents/my%20coll:x");
    EXPECT_EQ(encodeFullUri("a/b?c#d+e%f"), "a/b%3Fc%23d%2Be%25f");
    EXPECT_EQ(encodeFullUri(QString::fromUtf8("é")), "%C3%A9");
    EXPECT_EQ(encodeUriComponent("my coll/+x"), "my%20coll%2F%2Bx");
}

TEST(WriteBatchTest, StateAndWrites)
{
    const Firestore db = test::testFirestore("p");
    WriteBatch batch = db.batch();
    EXPECT_FALSE(errorText<ArgumentError>([&] { batch.set(db.doc("a/b"), {{"x", QByteArray("no")}}); }).isEmpty());
    EXPECT_EQ(batch.size(), 0u); // nothing queued on a validation error
    batch.set(db.doc("a/b"), {});
    batch.delete_(db.doc("a/c"));
    EXPECT_EQ(batch.size(), 2u);

    const DocumentSnapshot snapshot = DocumentSnapshot::fromObject(db.doc("a/b"), {{"n", 1}});
    EXPECT_EQ(snapshot.toWriteProto().dump(),
        R"({"update":{"fields":{"n":{"integerValue":"1"}},"name":"projects/p/databases/(default)/documents/a/b"}})");
    EXPECT_EQ(snapshot, DocumentSnapshot::fromObject(db.doc("a/b"), {{"n", 1}}));
    EXPECT_NE(snapshot, DocumentSnapshot::fromObject(db.doc("a/b"), {{"n", 2}}));
}

TEST(WriteBatchTest, CommitReplies)
{
    // A missing reply and a reply without "writeResults" both decode to an empty list, not to an
    // error.
    EXPECT_TRUE(decodeCommitReply(std::nullopt).empty());
    EXPECT_TRUE(decodeCommitReply(Json::parse(R"({"commitTime":"2024-01-01T00:00:00Z"})")).empty());
    const auto results = decodeCommitReply(Json::parse(
        R"({"writeResults":[{"updateTime":"2024-01-01T00:00:01.5Z"},{}],"commitTime":"2024-01-01T00:00:02.123456Z"})"));
    ASSERT_EQ(results.size(), 2u);
    // The fraction is scaled to nanoseconds: ".5" gives 500000000, and ".123456" in the commit
    // time gives 123456000.
    EXPECT_EQ(results[0].writeTime, Timestamp(1704067201, 500000000));
    EXPECT_EQ(results[1].writeTime, Timestamp(1704067202, 123456000)); // a delete: the commit time
    // The last row has a result without a time and no commit time to fall back on, so it is
    // refused, unlike the empty result above.
    for (const char* bad : {R"([])", R"({"writeResults":{}})", R"({"writeResults":[{"updateTime":5}]})",
             R"({"writeResults":[{"updateTime":"soon"}]})", R"({"writeResults":[{}]})"})
        EXPECT_FALSE(errorText<ResponseFormatError>([&] { decodeCommitReply(Json::parse(bad)); }).isEmpty()) << bad;
}

TEST(RunQueryDecodeTest, ElementsAsSent)
{
    const QByteArray body = R"([
      {"document":{"name":"projects/p/databases/(default)/documents/users/a","fields":{"n":{"integerValue":"9223372036854775807"},"d":{"doubleValue":1.0}},"createTime":"2024-01-01T00:00:00Z","updateTime":"2024-01-02T00:00:00Z"},"readTime":"2024-01-03T00:00:00Z"},
      {"readTime":"2024-01-03T00:00:00Z","skippedResults":3,"done":true}
    ])";
    const auto elements = decodeRunQueryReply(body);
    ASSERT_EQ(elements.size(), 2u);
    ASSERT_TRUE(elements[0].document.has_value());
    EXPECT_EQ(elements[0].document->name, QString("projects/p/databases/(default)/documents/users/a"));
    EXPECT_EQ(elements[0].document->fields->at("n").at("integerValue"), "9223372036854775807");
    EXPECT_EQ(elements[0].toJson().dump(),
        R"({"document":{"name":"projects/p/databases/(default)/documents/users/a","fields":{"n":{"integerValue":"9223372036854775807"},"d":{"doubleValue":1.0}},"createTime":"2024-01-01T00:00:00Z","updateTime":"2024-01-02T00:00:00Z"},"readTime":"2024-01-03T00:00:00Z"})");
    EXPECT_FALSE(elements[1].document.has_value());
    EXPECT_EQ(elements[1].skippedResults, 3);
    EXPECT_EQ(elements[1].done, true);
    EXPECT_TRUE(decodeRunQueryReply("").empty());

    for (const QByteArray& bad : {QByteArray("nope"), QByteArray("5"), QByteArray("[1]"),
             QByteArray(R"([{"document":[]}])"), QByteArray(R"([{"document":{"name":5}}])"),
             QByteArray(R"([{"document":{"fields":[]}}])"), QByteArray(R"([{"document":{"fields":{"a":1}}}])"),
             QByteArray(R"([{"readTime":7}])"), QByteArray(R"([{"done":"yes"}])")})
        EXPECT_FALSE(errorText<ResponseFormatError>([&] { decodeRunQueryReply(bad); }).isEmpty()) << bad.constData();
    // An error inside the stream is a server error, not a silent empty element.
    const QString streamed = errorText<ServerError>([] {
        decodeRunQueryReply(R"([{"readTime":"2024-01-03T00:00:00Z"},{"error":{"code":400,"message":"bad query"}}])");
    });
    EXPECT_EQ(streamed, "HTTP 400: bad query");
}

TEST(UserRecordTest, FromResponseAndToJson)
{
    // "customAttributes" is JSON text inside a string and is parsed a second time. Its level is
    // 2^53 + 1, which a double would round to 9007199254740992, so integers must not pass through
    // floating point.
    const Json account = Json::parse(R"({
      "localId":"u1","email":"a@b.c","emailVerified":true,"displayName":"Ann","photoUrl":"http://p",
      "phoneNumber":"+15550001","disabled":false,"createdAt":"1700000000123","lastRefreshAt":"2024-01-02T03:04:05.678Z",
      "providerUserInfo":[{"providerId":"password","rawId":"a@b.c","email":"a@b.c","federatedId":"x"}],
      "passwordHash":"aGFzaA==","salt":"c2FsdA==","customAttributes":"{\"admin\":true,\"level\":9007199254740993}",
      "tenantId":"t1","validSince":"0",
      "mfaInfo":[{"mfaEnrollmentId":"e1","displayName":"phone","phoneInfo":"+15550002","enrolledAt":"2024-01-02T03:04:05.678Z"},
                 {"mfaEnrollmentId":"e2","totpInfo":{}},
                 {"phoneInfo":"+15550003"},
                 {"mfaEnrollmentId":"e4","phoneInfo":"+15550004","enrolledAt":"1700000000000"}]
    })");
    const UserRecord user = UserRecord::fromResponse(account);
    EXPECT_EQ(user.uid, "u1");
    // The account has no "lastLoginAt", so the time stays unset; toJson() writes it as null
    // instead of leaving it out.
    EXPECT_FALSE(user.metadata.lastSignInTime.has_value());
    ASSERT_TRUE(user.multiFactor.has_value());
    // One factor is read; the other three are kept as received, each with its reason.
    ASSERT_EQ(user.multiFactor->enrolledFactors.size(), 1);
    ASSERT_EQ(user.multiFactor->unreadableFactors.size(), 3);
    const Json& mfa = account["mfaInfo"];
    // The readable factor comes first in the reply, hence i + 1. Unreadable factors keep their
    // order and their JSON unchanged.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(user.multiFactor->unreadableFactors[i].received, mfa[i + 1]);
    // The enrollment time is shown in local time, so the expected text is computed here to let the
    // test pass in any time zone. The metadata times are in UTC and can be written out.
    const QString enrolled
        = userDateTimeText(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), QTimeZone::utc()).toLocalTime());
    // The creation time comes from milliseconds: 1700000000123 is 22:13:20.123 UTC on 2023-11-14.
    // Json::array is spelled out because nlohmann::json reads a braced list of string-and-value
    // pairs as an object.
    const Json expected = {{"uid", "u1"}, {"email", "a@b.c"}, {"emailVerified", true}, {"displayName", "Ann"},
        {"photoUrl", "http://p"}, {"phoneNumber", "+15550001"}, {"disabled", false},
        {"metadata",
            {{"creationTime", "2023-11-14 22:13:20.123Z"}, {"lastSignInTime", nullptr},
                {"lastRefreshTime", "2024-01-02 03:04:05.678Z"}}},
        {"passwordHash", "aGFzaA=="}, {"passwordSalt", "c2FsdA=="},
        {"customClaims", {{"admin", true}, {"level", 9007199254740993LL}}},
        {"tokensValidAfterTime", "1970-01-01 00:00:00.000Z"}, {"tenantId", "t1"},
        {"providerData",
            Json::array({{{"uid", "a@b.c"}, {"displayName", nullptr}, {"email", "a@b.c"}, {"photoURL", nullptr},
                {"providerId", "password"}, {"phoneNumber", nullptr}}})},
        {"multiFactor",
            {{"enrolledFactors",
                 Json::array({{{"uid", "e1"}, {"displayName", "phone"}, {"factorId", "phone"},
                     {"enrollmentTime", enrolled.toStdString()}, {"phoneNumber", "+15550002"}}})},
                {"unreadableFactors",
                    Json::array({{{"unreadable", "not a phone (SMS) second factor, the only kind this version reads"},
                                     {"received", mfa[1]}},
                        {{"unreadable",
                             "FirebaseAuthAdminException: auth/internalerror: INTERNAL ASSERT FAILED: No uid found "
                             "for MFA info."},
                            {"received", mfa[2]}},
                        {{"unreadable",
                             "Unexpected response from server: account: \"enrolledAt\" is not an RFC 3339 "
                             "time: 1700000000000"},
                            {"received", mfa[3]}}})}}}};
    // Comparing the dumps also pins the order of the keys and the entries written as null.
    EXPECT_EQ(user.toJson().dump(), expected.dump());

    const UserRecord minimal
        = UserRecord::fromResponse(Json::parse(R"({"localId":"u2","passwordHash":"UkVEQUNURUQ="})"));
    // This particular hash value is read as no hash at all, while the one in the account above is
    // kept.
    EXPECT_FALSE(minimal.passwordHash.has_value());
    EXPECT_FALSE(minimal.multiFactor.has_value());
    // A user without second factors has no "multiFactor" key, whereas missing provider data below
    // still gives an empty array.
    EXPECT_FALSE(minimal.toJson().contains("multiFactor"));
    EXPECT_EQ(minimal.toJson()["providerData"], Json::array());
}

TEST(UserRecordTest, MalformedAccounts)
{
    // A missing "localId" raises the Auth exception, not the ResponseFormatError expected for the
    // wrongly typed fields below.
    EXPECT_EQ(errorText<FirebaseAuthAdminException>([] { UserRecord::fromResponse(Json::parse(R"({"email":"x"})")); }),
        "FirebaseAuthAdminException: auth/internalerror: INTERNAL ASSERT FAILED: Invalid user response");
    // A provider entry with nothing but a provider id makes the whole record fail; it is not
    // skipped or kept aside as an unreadable second factor is.
    EXPECT_EQ(errorText<FirebaseAuthAdminException>([] {
        UserRecord::fromResponse(Json::parse(R"({"localId":"u","providerUserInfo":[{"providerId":"p"}]})"));
    }),
        "FirebaseAuthAdminException: auth/internalerror: An internal error has occurred.");
    // A field that is present with a wrong type or form is refused, not treated as absent. "[1]"
    // is valid JSON but not an object, and times such as "12.5" and "1e3" are numbers but not
    // plain integer text.
    for (const char* bad : {R"({"localId":"u","customAttributes":"[1]"})", R"({"localId":"u","customAttributes":"{"})",
             R"({"localId":"u","createdAt":"12.5"})", R"({"localId":"u","lastLoginAt":"x"})",
             R"({"localId":"u","validSince":"1e3"})", R"({"localId":"u","email":5})",
             R"({"localId":"u","disabled":"no"})", R"({"localId":"u","providerUserInfo":{}})"})
        EXPECT_FALSE(errorText<ResponseFormatError>([&] { UserRecord::fromResponse(Json::parse(bad)); }).isEmpty())
            << bad;
}

TEST(ListUsersDecodeTest, Pages)
{
    const auto page
        = decodeListUsersReply(Json::parse(R"({"users":[{"localId":"a"},{"localId":"b"}],"nextPageToken":"t"})"));
    ASSERT_EQ(page.users.size(), 2);
    EXPECT_EQ(page.users[1].uid, "b");
    EXPECT_EQ(page.pageToken, QString("t"));
    // A reply without "users" is an empty page, and a missing token means that no page follows. A
    // "users" value of the wrong type is still an error.
    const auto last = decodeListUsersReply(Json::object());
    EXPECT_TRUE(last.users.isEmpty());
    EXPECT_FALSE(last.pageToken.has_value());
    EXPECT_FALSE(decodeListUsersReply(std::nullopt).pageToken.has_value());
    EXPECT_FALSE(
        errorText<ResponseFormatError>([] { decodeListUsersReply(Json::parse(R"({"users":{}})")); }).isEmpty());
    EXPECT_FALSE(errorText<ResponseFormatError>([] { decodeListUsersReply(Json::parse(R"([])")); }).isEmpty());
}

TEST(ListUsersArgumentsTest, CheckedBeforeAnyRequest)
{
    // The app points at a closed port: any request would fail with a network error.
    AdminSettings settings = AdminSettings::forEmulator("127.0.0.1:9");
    const Auth auth(FirebaseAdminApp::initializeApp("p", test::testApp("p").credential, settings));
    const auto failure = [&](int max, std::optional<QString> token) {
        return errorText<FirebaseAuthAdminException>([&] { test::await(auth.listUsers(max, token)); });
    };
    const QString maxMessage = "FirebaseAuthAdminException: auth/invalidargument: Required \"maxResults\" must be a "
                               "positive integer that does not exceed 1000.";
    EXPECT_EQ(failure(0, std::nullopt), maxMessage);
    EXPECT_EQ(failure(1001, std::nullopt), maxMessage);
    EXPECT_EQ(failure(10, QString("")),
        "FirebaseAuthAdminException: auth/invalidpagetoken: The page token must be a valid non-empty string.");
    EXPECT_EQ(failure(0, QString("")), failure(10, QString(""))); // the token is checked first
}
