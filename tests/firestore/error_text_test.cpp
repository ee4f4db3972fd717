// The error notice of the Firestore screens in plain words: one row per kind
// of failure the admin client raises, built directly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "admin/client/admin_error.h"
#include "firestore_model/firestore_error_text.h"
#include "support/qstring_printer.h"

namespace vantrel {
namespace {

using Json = nlohmann::ordered_json;

// A Firestore server error as the client raises it from a reply.
FirebaseFirestoreAdminException firestoreError(int httpStatus, const QByteArray& body)
{
    return FirebaseFirestoreAdminException(ServerError::fromReply(httpStatus, body));
}

FirebaseFirestoreAdminException firestoreError(int status, const char* message, const char* statusName)
{
    const Json body = {{"error", {{"code", status}, {"message", message}, {"status", statusName}}}};
    return firestoreError(status, QByteArray::fromStdString(body.dump()));
}

struct Case {
    const char* name;
    std::function<QString()> text;
    QString expected;
};

TEST(FirestoreErrorTextTest, SaysWhatHappenedAndWhatToDo)
{
    const QString longSentence = QStringLiteral("Word ").repeated(80) + QStringLiteral("end.");
    const Case cases[] = {
        // Server errors by status, with the service's sentence kept.
        {"503 with a sentence",
            [] {
                return firestoreErrorText(firestoreError(503, "The service is currently unavailable.", "UNAVAILABLE"));
            },
            "Firestore did not answer (503: The service is currently unavailable). Try again in a moment."},
        {"500 with a sentence", [] { return firestoreErrorText(firestoreError(500, "Backend exploded", "INTERNAL")); },
            "Firestore did not answer (500: Backend exploded). Try again in a moment."},
        {"502 whose body is not JSON",
            [] { return firestoreErrorText(firestoreError(502, "<html>Bad gateway</html>")); },
            "Firestore did not answer (502). Try again in a moment."},
        {"504 without a body", [] { return firestoreErrorText(firestoreError(504, QByteArray())); },
            "Firestore did not answer (504). Try again in a moment."},
        {"504 whose error object has no message",
            [] { return firestoreErrorText(firestoreError(504, R"({"error": {"code": 504}})")); },
            "Firestore did not answer (504). Try again in a moment."},
        {"400 with a sentence",
            [] {
                return firestoreErrorText(
                    firestoreError(400, "'NOT_IN' cannot be used in the same query with 'IN'", "INVALID_ARGUMENT"));
            },
            "Firestore refused the request: 'NOT_IN' cannot be used in the same query with 'IN'."},
        {"400 as runQuery streams it",
            [] {
                return firestoreErrorText(firestoreError(
                    400, R"([{"error":{"code":400,"message":"streamed failure.","status":"INVALID_ARGUMENT"}}])"));
            },
            "Firestore refused the request: streamed failure."},
        {"400 without a sentence", [] { return firestoreErrorText(firestoreError(400, " ")); },
            "Firestore refused the request as invalid."},
        {"401",
            [] {
                return firestoreErrorText(
                    firestoreError(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED"));
            },
            "Firestore refused access (Request had invalid authentication credentials). The project's service "
            "account needs access to Firestore in this project."},
        {"403", [] { return firestoreErrorText(firestoreError(403, "Writes are switched off", "PERMISSION_DENIED")); },
            "Firestore refused access (Writes are switched off). The project's service account needs access to "
            "Firestore in this project."},
        {"403 without a sentence", [] { return firestoreErrorText(firestoreError(403, QByteArray())); },
            "Firestore refused access. The project's service account needs access to Firestore in this project."},
        {"404",
            [] {
                return firestoreErrorText(firestoreError(
                    404, "No document to update: projects/p/databases/(default)/documents/a/b", "NOT_FOUND"));
            },
            "Not found in Firestore (No document to update: projects/p/databases/(default)/documents/a/b). The "
            "document or collection may have been deleted."},
        {"404 of a missing named database",
            [] {
                return firestoreErrorText(
                    firestoreError(404, "The database shop-db does not exist for project p", "NOT_FOUND"));
            },
            "The database \"shop-db\" does not exist in project \"p\"."},
        {"404 of a project without Firestore",
            [] {
                return firestoreErrorText(firestoreError(404,
                    "The database (default) does not exist for project p. Please visit "
                    "https://console.cloud.google.com/datastore/setup?project=p to add a Cloud Datastore or Cloud "
                    "Firestore database.",
                    "NOT_FOUND"));
            },
            "The database \"(default)\" does not exist in project \"p\"."},
        {"404 without a body", [] { return firestoreErrorText(firestoreError(404, QByteArray())); },
            "Not found in Firestore. The document or collection may have been deleted."},
        {"409",
            [] { return firestoreErrorText(firestoreError(409, "Document already exists: a/b", "ALREADY_EXISTS")); },
            "The document was changed or already exists (Document already exists: a/b). Reload to see its current "
            "state."},
        {"412 without a sentence", [] { return firestoreErrorText(firestoreError(412, QByteArray())); },
            "The document was changed or already exists. Reload to see its current state."},
        {"400 FAILED_PRECONDITION",
            [] {
                return firestoreErrorText(firestoreError(
                    400, "the stored version does not match the required base version.", "FAILED_PRECONDITION"));
            },
            "The document was changed or already exists (the stored version does not match the required base "
            "version). Reload to see its current state."},
        {"400 FAILED_PRECONDITION for a missing index",
            [] {
                return firestoreErrorText(firestoreError(400, "The query requires an index.", "FAILED_PRECONDITION"));
            },
            "This query needs an index that Firestore does not have (The query requires an index)."},
        {"429", [] { return firestoreErrorText(firestoreError(429, "Quota exceeded.", "RESOURCE_EXHAUSTED")); },
            "Firestore got too many requests or its quota is used up (Quota exceeded). Try again later."},
        {"another 4xx", [] { return firestoreErrorText(firestoreError(413, "Too big", "INVALID_ARGUMENT")); },
            "Firestore refused the request (413: Too big)."},
        {"the body's code wins over the HTTP status",
            [] {
                return firestoreErrorText(firestoreError(
                    200, R"({"error": {"code": 503, "message": "Try later", "status": "UNAVAILABLE"}})"));
            },
            "Firestore did not answer (503: Try later). Try again in a moment."},
        {"a message that is JSON is left out",
            [] {
                return firestoreErrorText(firestoreError(500, R"({"error": {"code": 500, "message": "{\"a\": 1}"}})"));
            },
            "Firestore did not answer (500). Try again in a moment."},
        {"a ServerError before the guards",
            [] {
                return firestoreErrorText(
                    ServerError(503, QStringLiteral("Service down."), Json{{"error", {{"code", 503}}}}));
            },
            "Firestore did not answer (503: Service down). Try again in a moment."},
        {"a multi-line sentence becomes one line",
            [] { return firestoreErrorText(firestoreError(400, "First line\n  second line", "INVALID_ARGUMENT")); },
            "Firestore refused the request: First line second line."},
        {"a very long sentence is cut on a word boundary",
            [longSentence] {
                return firestoreErrorText(firestoreError(500, longSentence.toUtf8().constData(), "INTERNAL"));
            },
            QStringLiteral("Firestore did not answer (500: ") + QStringLiteral("Word ").repeated(40).trimmed()
                + QChar(0x2026) + QStringLiteral("). Try again in a moment.")},
        {"a very long word is cut inside",
            [] {
                return firestoreErrorText(
                    firestoreError(400, QByteArray("See ") + QByteArray(300, 'x'), "INVALID_ARGUMENT"));
            },
            QStringLiteral("Firestore refused the request: See ") + QString(196, QLatin1Char('x')) + QChar(0x2026)},

        // Transport and token failures.
        {"network", [] { return firestoreErrorText(NetworkError(QStringLiteral("Connection refused"))); },
            "Could not reach Firestore (Connection refused). Check the connection and try again."},
        {"network without a reason", [] { return firestoreErrorText(NetworkError(QString())); },
            "Could not reach Firestore. Check the connection and try again."},
        {"token refused",
            [] {
                return firestoreErrorText(TokenError(QStringLiteral(
                    "Failed to obtain access credentials (HTTP 400): invalid_grant: Invalid JWT Signature.")));
            },
            "The project's service-account key was refused (Invalid JWT Signature). Check that the key is still "
            "valid."},
        {"token refused with a code only",
            [] {
                return firestoreErrorText(
                    TokenError(QStringLiteral("Failed to obtain access credentials (HTTP 401): invalid_client")));
            },
            "The project's service-account key was refused (invalid client). Check that the key is still valid."},
        {"token refused without details",
            [] {
                return firestoreErrorText(
                    TokenError(QStringLiteral("Failed to obtain access credentials (HTTP 500): no error details")));
            },
            "The project's service-account key was refused. Check that the key is still valid."},
        {"token reply without a token",
            [] {
                return firestoreErrorText(TokenError(
                    QStringLiteral("Failed to obtain access credentials: the token reply holds no access token.")));
            },
            "The project's service-account key was refused (the token reply holds no access token). Check that "
            "the key is still valid."},
        {"unreadable reply",
            [] { return firestoreErrorText(ResponseFormatError(QStringLiteral("the reply is not JSON"))); },
            "Firestore's reply could not be read (the reply is not JSON)."},

        // The Auth side: its message alone.
        {"auth with a standard message",
            [] { return firestoreErrorText(FirebaseAuthAdminException(AuthClientErrorCode::quotaExceeded)); },
            "The project quota for the specified operation has been exceeded."},
        {"auth with its own message",
            [] {
                return firestoreErrorText(
                    FirebaseAuthAdminException(AuthClientErrorCode::userNotFound, QStringLiteral("No such user.")));
            },
            "No such user."},
        {"auth error the client does not know",
            [] {
                return firestoreErrorText(FirebaseAuthAdminException::fromServerError(
                    ServerError(400, QStringLiteral("SOMETHING_NEW"), std::nullopt)));
            },
            "Firebase Authentication failed without saying why. Try again in a moment."},

        // The client's own checks and anything else: the message alone.
        {"argument naming its value",
            [] {
                return firestoreErrorText(ArgumentError::withText(QStringLiteral("collectionPath"),
                    QStringLiteral("Value for argument \"collectionPath\" must point to a collection, but was "
                                   "\"a/b\". Your path does not contain an odd number of components."),
                    QStringLiteral("a/b")));
            },
            "Value for argument \"collectionPath\" must point to a collection, but was \"a/b\". Your path does "
            "not contain an odd number of components."},
        {"argument with a short message",
            [] {
                return firestoreErrorText(ArgumentError::withText(
                    QStringLiteral("fieldPath"), QStringLiteral("a segment is empty"), QStringLiteral("a..b")));
            },
            "A segment is empty: \"a..b\""},
        {"argument without a message",
            [] {
                return firestoreErrorText(
                    ArgumentError::withText(QStringLiteral("absolutePath"), QString(), QStringLiteral("x")));
            },
            "Invalid value: \"x\""},
        {"state",
            [] {
                return firestoreErrorText(
                    StateError(QStringLiteral("Cannot modify a WriteBatch that has been committed.")));
            },
            "Cannot modify a WriteBatch that has been committed."},
        {"another exception with a class-name prefix",
            [] { return firestoreErrorText(std::runtime_error("FormatException: Unexpected character")); },
            "Unexpected character"},
        {"another exception with a qualified class-name prefix",
            [] { return firestoreErrorText(std::runtime_error("vantrel::StorageError: Disk full")); }, "Disk full"},
        {"another exception", [] { return firestoreErrorText(std::runtime_error("Disk full")); }, "Disk full"},
        {"an exception without text", [] { return firestoreErrorText(std::runtime_error("")); },
            "Something went wrong."},
    };
    for (const Case& c : cases) {
        const QString text = c.text();
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_FALSE(text.contains(QLatin1String("Exception"))) << c.name;
        EXPECT_FALSE(text.contains(QLatin1String("firestore/unknown"))) << c.name;
        EXPECT_FALSE(text.contains(QLatin1Char('{'))) << c.name;
        EXPECT_FALSE(text.contains(QLatin1Char('\n'))) << c.name;
    }
}

TEST(FirestoreErrorTextTest, AnIndexLinkIsKeptWhole)
{
    // The shapes Google answers with (a composite index, a collection-group
    // exemption): a link far longer than the sentences are cut to.
    const QString composite = QStringLiteral(
        "https://console.firebase.google.com/v1/r/project/browser-demo/firestore/indexes?create_composite="
        "ClZwcm9qZWN0cy9icm93c2VyLWRlbW8vZGF0YWJhc2VzLyhkZWZhdWx0KS9jb2xsZWN0aW9uR3JvdXBzL2NvdW50cmllcy9pbmRleGVz"
        "L18QARoOCgpwb3B1bGF0aW9uEAEaDQoJY29udGluZW50EAIaDAoIX19uYW1lX18QAg");
    const QString exemption = QStringLiteral(
        "https://console.firebase.google.com/v1/r/project/browser-demo/firestore/indexes?create_exemption="
        "CmVwcm9qZWN0cy9icm93c2VyLWRlbW8vZGF0YWJhc2VzLyhkZWZhdWx0KS9jb2xsZWN0aW9uR3JvdXBzL2NpdGllcy9maWVsZHMvcG9w"
        "dWxhdGlvbhACGg4KCnBvcHVsYXRpb24QAQ");
    struct IndexCase {
        QString message;
        QString expected;
        QString link;
    };
    const IndexCase cases[] = {
        {QStringLiteral("The query requires an index. You can create it here: ") + composite,
            QStringLiteral("This query needs an index that Firestore does not have (The query requires an index). "
                           "Create it here: ")
                + composite,
            composite},
        {QStringLiteral("The query requires a COLLECTION_GROUP_ASC index for collection cities and field "
                        "population. You can create it here: ")
                + exemption,
            QStringLiteral("This query needs an index that Firestore does not have (The query requires a "
                           "COLLECTION_GROUP_ASC index for collection cities and field population). Create it here: ")
                + exemption,
            exemption},
    };
    for (const IndexCase& c : cases) {
        const QString text = firestoreErrorText(
            firestoreError(400, c.message.toUtf8().constData(), "FAILED_PRECONDITION"));
        EXPECT_EQ(text, c.expected);
        EXPECT_FALSE(text.contains(QChar(0x2026)));
        EXPECT_EQ(indexCreationLink(text), c.link);
    }
    // Streamed as runQuery sends it, the same.
    const Json streamed = Json::array({{{"error",
        {{"code", 400},
            {"message", ("The query requires an index. You can create it here: " + composite).toStdString()},
            {"status", "FAILED_PRECONDITION"}}}}});
    EXPECT_EQ(indexCreationLink(firestoreErrorText(firestoreError(400, QByteArray::fromStdString(streamed.dump())))),
        composite);
    EXPECT_EQ(indexCreationLink(QStringLiteral("Firestore refused the request: see https://example.com/x.")),
        std::nullopt);
}

TEST(FirestoreErrorTextTest, LongSentencesStayShort)
{
    // Lines of a server's stack trace: one line, cut after a word, at most 200
    // characters of the service's own.
    QString trace;
    for (int i = 0; i < 50; ++i) trace += QStringLiteral("at com.example.Frame%1(Source.java:%1)\n").arg(i);
    const QString text = firestoreErrorText(firestoreError(500, trace.toUtf8().constData(), "INTERNAL"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Firestore did not answer (500: at com.example.Frame0(Source.java:0) ")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QString(QChar(0x2026)) + QStringLiteral("). Try again in a moment.")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    const QString kept = text.mid(QStringLiteral("Firestore did not answer (500: ").size());
    EXPECT_LE(kept.indexOf(QChar(0x2026)), 200);
    // Cut after a whole word: the kept part ends where a word of the trace ends.
    const QString head = kept.left(kept.indexOf(QChar(0x2026)));
    EXPECT_TRUE(trace.simplified().startsWith(head + QLatin1Char(' '))) << head.toStdString();
}

} // namespace
} // namespace vantrel
