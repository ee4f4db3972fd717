// Field paths, values, documents and error bodies of the shared REST layer,
// each beside what the admin client makes of the same input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/path.h"
#include "admin/firestore/serializer.h"
#include "rest/error_body.h"
#include "rest/field_path.h"
#include "rest/rest_document.h"
#include "rest/rest_values.h"
#include "rest/rest_client.h"
#include "support/await.h"
#include "support/qstring_printer.h"
#include "support/trickling_endpoint.h"

using namespace vantrel;
using json = nlohmann::ordered_json;

Q_LOGGING_CATEGORY(lcRestTest, "vantrel.rest.test", QtDebugMsg)

namespace {

// The lines logged while it lives.
class LogLines {
public:
    LogLines()
    {
        lines().clear();
        previous_ = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() { qInstallMessageHandler(previous_); }
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); }
    QtMessageHandler previous_ = nullptr;
};

// What the admin client's encoder makes of an integer given as decimal text:
// the value, or the argument error's text.
std::string adminInteger(const QString& decimal)
{
    try {
        return Serializer().encodeValue(BigInteger(decimal)).dump();
    } catch (const ArgumentError& e) {
        return e.message.toStdString();
    }
}

// The same from the shared codec reading plain JSON.
std::string plainInteger(const std::string& jsonText)
{
    try {
        return rest::valueOf(json::parse(jsonText)).dump();
    } catch (const rest::ValueError& e) {
        return e.what();
    }
}

} // namespace

TEST(RestFieldPath, BothClientsQuoteEveryNameThatIsNotASimpleIdentifier)
{
    const struct {
        const char* field;
        const char* path;
    } cases[] = {
        {"uid", "uid"},
        {"_x9", "_x9"},
        {"a.b", "`a.b`"},
        {"1st", "`1st`"},
        {"uid\n", "`uid\n`"},
        {"with space", "`with space`"},
        {"é", "`é`"},
        {"back`tick", "`back\\`tick`"},
        {"back\\slash", "`back\\\\slash`"},
    };
    for (const auto& c : cases) {
        const QString field = QString::fromUtf8(c.field);
        EXPECT_EQ(rest::quotedSegment(field), QString::fromUtf8(c.path)) << c.field;
        EXPECT_EQ(FieldPath({field}).formattedName(), QString::fromUtf8(c.path)) << c.field;
    }
    const QStringList nested{QStringLiteral("a"), QStringLiteral("b.c"), QStringLiteral("d")};
    EXPECT_EQ(rest::fieldPathText(nested), QStringLiteral("a.`b.c`.d"));
    EXPECT_EQ(FieldPath(nested).formattedName(), QStringLiteral("a.`b.c`.d"));
    EXPECT_EQ(FieldPath::fromDotSeparatedString(rest::fieldPathText(nested)).segments(), nested);
}

// The service keeps signed 64-bit integers. Beyond them both clients refuse
// with the same words: never an integerValue the service turns away, never a
// double nobody asked for.
TEST(RestValues, BothClientsWriteThe64BitIntegersAndRefuseTheRest)
{
    const struct {
        const char* decimal;
        const char* written; // empty: refused
    } cases[] = {
        {"0", R"({"integerValue":"0"})"},
        {"-9223372036854775808", R"({"integerValue":"-9223372036854775808"})"},
        {"9223372036854775807", R"({"integerValue":"9223372036854775807"})"},
        {"9007199254740993", R"({"integerValue":"9007199254740993"})"}, // beyond a double's precision
        {"9223372036854775808", ""},
        {"18446744073709551615", ""},
        {"-9223372036854775809", ""},
        {"123456789012345678901234567890", ""},
    };
    for (const auto& c : cases) {
        const std::string refused = std::string("the integer ") + c.decimal + " does not fit in 64 bits";
        const std::string expected = *c.written ? c.written : refused;
        EXPECT_EQ(adminInteger(QString::fromLatin1(c.decimal)), expected) << c.decimal;
        // Plain JSON holds the unsigned ones up to 2^64 - 1; beyond that it
        // reads them as doubles, which are another kind.
        const json plain = json::parse(c.decimal);
        if (plain.is_number_integer()) {
            EXPECT_EQ(plainInteger(c.decimal), expected) << c.decimal;
        }
    }
    // Nested values are refused as a whole: no part of the record is written.
    EXPECT_THROW(rest::fieldsOf(json::parse(R"({"ok": 1, "deep": {"list": [1, 18446744073709551615]}})")),
        rest::ValueError);
}

TEST(RestValues, PlainJsonReadsBackAsItWasWritten)
{
    const char* records[] = {
        R"({})",
        R"({"s":"héllo","t":true,"f":false,"n":null})",
        R"({"i":-9223372036854775808,"j":9223372036854775807,"d":-0.25,"e":1e300})",
        R"({"list":[],"nested":[1,"a",[],{"m":{"x":[null]}}],"map":{}})",
        R"({"a.b":1,"`":2,"":3})",
    };
    for (const char* text : records) {
        const json record = json::parse(text);
        EXPECT_EQ(rest::objectOf(rest::fieldsOf(record).value("fields", json::object())).dump(), record.dump())
            << text;
    }
    // Doubles JSON cannot write go as the texts the interface takes, and come back.
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()};
    for (double x : specials) {
        const json written = rest::valueOf(json(x));
        ASSERT_TRUE(written["doubleValue"].is_string()) << written.dump();
        const json back = rest::plainValue(written);
        ASSERT_TRUE(back.is_number_float());
        EXPECT_EQ(std::isnan(back.get<double>()), std::isnan(x));
        if (!std::isnan(x)) {
            EXPECT_EQ(back.get<double>(), x);
        }
        EXPECT_EQ(Serializer().encodeValue(x), written);
    }
}

TEST(RestValues, ValuesOfOtherKindsReadAsTheirPlainForms)
{
    const struct {
        const char* value;
        const char* plain;
    } cases[] = {
        {R"({"integerValue":"42"})", "42"},
        {R"({"integerValue":42})", "42"},
        {R"({"integerValue":"9223372036854775808"})", "null"},
        {R"({"integerValue":"4x"})", "null"},
        {R"({"timestampValue":"2024-01-02T03:04:05.123456Z"})", R"("2024-01-02T03:04:05.123456Z")"},
        {R"({"referenceValue":"projects/p/databases/(default)/documents/c/d"})",
            R"("projects/p/databases/(default)/documents/c/d")"},
        {R"({"bytesValue":"AAE="})", R"("AAE=")"},
        {R"({"geoPointValue":{"latitude":1.5,"longitude":-2.0}})", R"({"latitude":1.5,"longitude":-2.0})"},
        {R"({"geoPointValue":{"latitude":"north"}})", R"({"latitude":0.0,"longitude":0.0})"},
        {R"({"arrayValue":{}})", "[]"},
        {R"({"mapValue":{}})", "{}"},
        {R"({"nullValue":null})", "null"},
        {R"({"unknownValue":1})", "null"},
        {R"("not a value")", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(rest::plainValue(json::parse(c.value)).dump(), c.plain) << c.value;
}

TEST(RestDocument, ReadsDocumentsAndRefusesShapesTheServiceNeverSends)
{
    const json reply = json::parse(R"([
        {"readTime": "2024-01-01T00:00:00Z"},
        {"document": {"name": "projects/p/databases/(default)/documents/c/d1",
                      "fields": {"a": {"integerValue": "1"}},
                      "createTime": "2024-01-01T00:00:00Z", "updateTime": "2024-01-02T00:00:00Z"}},
        {"document": {"name": "projects/p/databases/(default)/documents/c/d2"}, "readTime": "x"}
    ])");
    const std::vector<rest::Document> documents = rest::queryDocuments(reply);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].id(), QStringLiteral("d1"));
    EXPECT_EQ(documents[0].fields->dump(), R"({"a":{"integerValue":"1"}})");
    EXPECT_EQ(documents[0].updateTime, QStringLiteral("2024-01-02T00:00:00Z"));
    EXPECT_EQ(documents[1].id(), QStringLiteral("d2"));
    EXPECT_FALSE(documents[1].fields);
    EXPECT_FALSE(documents[1].updateTime);

    const struct {
        const char* reply;
        const char* problem;
    } wrong[] = {
        {R"({"document": {}})", "the reply is not a list"},
        {R"([1])", "an element is not an object"},
        {R"([{"document": []}])", "\"document\" is not an object"},
        {R"([{"document": {"name": 7}}])", "\"name\" of a document is not a text"},
        {R"([{"document": {"fields": []}}])", "\"fields\" of a document is not an object"},
        {R"([{"document": {"fields": {"a": 1}}}])", "the field \"a\" is not a value object"},
        {R"([{"document": {"updateTime": false}}])", "\"updateTime\" of a document is not a text"},
    };
    for (const auto& c : wrong) {
        std::string problem;
        try {
            rest::queryDocuments(json::parse(c.reply));
        } catch (const rest::FormatError& e) {
            problem = e.what();
        }
        EXPECT_EQ(problem, c.problem) << c.reply;
        // The admin client reads the same elements with the same words.
        const json element = json::parse(c.reply);
        if (element.is_array() && element[0].is_object()) {
            QString adminProblem;
            try {
                RunQueryResponseElement::fromJson(json(element[0]));
            } catch (const ResponseFormatError& e) {
                adminProblem = e.detail;
            }
            EXPECT_EQ(adminProblem, QStringLiteral("runQuery: ") + QString::fromUtf8(c.problem)) << c.reply;
        }
    }
}

TEST(RestErrorBody, ReadsEveryFormGoogleSendsAsTheAdminClientReportsIt)
{
    const struct {
        int http;
        const char* body;
        int code;
        const char* message; // nullptr: none
        const char* status;
        const char* identityCode;
        const char* adminMessage;
    } cases[] = {
        {404, R"({"error":{"code":404,"message":"no such doc","status":"NOT_FOUND"}})", 404, "no such doc",
            "NOT_FOUND", "no such doc", "no such doc"},
        {400, R"([{"error":{"code":"409","message":"a conflict","status":"ABORTED"}}])", 409, "a conflict", "ABORTED",
            "a conflict", "a conflict"},
        {400, R"({"error":{"code":400,"message":"WEAK_PASSWORD : Password should be at least 6 characters"}})", 400,
            "WEAK_PASSWORD : Password should be at least 6 characters", "", "WEAK_PASSWORD",
            "WEAK_PASSWORD : Password should be at least 6 characters"},
        {400, R"({"error":"invalid_grant","error_description":"Bad Request"})", 400, "Bad Request", "",
            "invalid_grant", "No error details. HTTP status was: 400."},
        {403, R"({"error":{"status":"PERMISSION_DENIED"}})", 403, nullptr, "PERMISSION_DENIED", "", nullptr},
        {502, "<html>Bad gateway</html>", 502, nullptr, "", "", "No error details. HTTP status was: 502."},
        {500, "", 500, nullptr, "", "", "No error details. HTTP status was: 500."},
    };
    for (const auto& c : cases) {
        const rest::ErrorBody body = rest::parseErrorBody(c.http, QByteArray(c.body));
        EXPECT_EQ(body.code, c.code) << c.body;
        EXPECT_EQ(body.message, c.message ? std::optional(QString::fromUtf8(c.message)) : std::nullopt) << c.body;
        EXPECT_EQ(body.status, QString::fromUtf8(c.status)) << c.body;
        EXPECT_EQ(body.identityCode(), QString::fromUtf8(c.identityCode)) << c.body;

        const ServerError admin = ServerError::fromReply(c.http, QByteArray(c.body));
        EXPECT_EQ(admin.status, c.code) << c.body;
        EXPECT_EQ(admin.message, c.adminMessage ? std::optional(QString::fromUtf8(c.adminMessage)) : std::nullopt)
            << c.body;
        EXPECT_EQ(admin.statusName(), QString::fromUtf8(c.status)) << c.body;
    }
}

// The log says which request went where and how it ended, and never what
// the query holds (Identity Toolkit's API key goes there), nor a token.
TEST(RestClient, LogsEveryRequestWithoutItsQueryOrToken)
{
    test::TricklingEndpoint endpoint(R"({"error": {"code": 400, "message": "EMAIL_EXISTS"}})", 0, true);
    const QString secret = QStringLiteral("AIzaSecretKey");
    struct Case {
        QString url;
        const char* outcome;
    } cases[] = {
        {QStringLiteral("http://%1/v1/accounts:signUp?key=%2").arg(endpoint.hostPort(), secret), "-> 200"},
        // Nothing listens on port 9: no reply.
        {QStringLiteral("http://127.0.0.1:9/v1/accounts:signUp?key=%1").arg(secret), "-> no reply"},
    };
    const std::shared_ptr<rest::Client> client = rest::standardClient(lcRestTest());
    for (const Case& c : cases) {
        LogLines log;
        rest::Request request;
        request.method = "POST";
        request.url = QUrl(c.url);
        request.body = R"({"password": "pw"})";
        const rest::Response response = test::await(client->send(request));
        EXPECT_EQ(response.answered(), QByteArray(c.outcome) == "-> 200") << c.url.toStdString();
        ASSERT_EQ(LogLines::lines().size(), 1) << LogLines::lines().join(QLatin1Char('\n')).toStdString();
        const QString line = LogLines::lines().front();
        EXPECT_TRUE(line.startsWith(QStringLiteral("POST ") + QUrl(c.url).host() + QStringLiteral("/v1/accounts:signUp ")
                        + QString::fromLatin1(c.outcome)))
            << line.toStdString();
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("pw"))) << line.toStdString();
    }
}
