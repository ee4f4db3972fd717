// The emulator's --owner-field rule over real HTTP: what an end-user ID token
// may do with documents of its own and of another user; administrators are
// not bound by it.
#include <gtest/gtest.h>

#include "emulator_client.h"

using namespace vantrel::test;

namespace {

const QString kDocs = QStringLiteral("/v1/projects/p1/databases/(default)/documents");

struct User {
    std::string uid;
    QByteArray bearer;
};

User signUp(EmulatorProcess& e)
{
    const Reply r = call(
        e, "POST", "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k", json{{"returnSecureToken", true}}, "");
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return {r.body.value("localId", std::string()), "Bearer " + QByteArray::fromStdString(r.body.value("idToken", ""))};
}

json ownedBy(const std::string& uid)
{
    return json{{"fields", json{{"userId", json{{"stringValue", uid}}}, {"name", json{{"stringValue", "x"}}}}}};
}

json queryFor(const std::string& field, const std::string& value)
{
    return json{{"structuredQuery",
        json{{"from", json::array({json{{"collectionId", "c"}}})},
            {"where",
                json{{"fieldFilter",
                    json{{"field", json{{"fieldPath", field}}}, {"op", "EQUAL"},
                        {"value", json{{"stringValue", value}}}}}}}}}};
}

} // namespace

TEST(OwnerRule, EndUsersReachOnlyTheirOwnDocuments)
{
    EmulatorProcess e({"--project", "p1", "--owner-field", "userId"});
    ASSERT_TRUE(e.start());
    const User ann = signUp(e);
    const User bo = signUp(e);
    ASSERT_EQ(call(e, "POST", kDocs + "/c?documentId=anns", ownedBy(ann.uid), ann.bearer).status, 200);
    ASSERT_EQ(call(e, "POST", kDocs + "/c?documentId=bos", ownedBy(bo.uid), bo.bearer).status, 200);
    ASSERT_EQ(call(e, "POST", kDocs + "/c?documentId=spare", ownedBy(ann.uid), ann.bearer).status, 200);

    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        json body;
        int status;
    };
    const json giveToBo = json{{"fields", json{{"userId", json{{"stringValue", bo.uid}}}}}};
    const Case cases[] = {
        {"get own", "GET", kDocs + "/c/anns", nullptr, 200},
        {"get another's", "GET", kDocs + "/c/bos", nullptr, 403},
        {"get missing", "GET", kDocs + "/c/none", nullptr, 403},
        {"list", "GET", kDocs + "/c", nullptr, 403},
        {"query own", "POST", kDocs + ":runQuery", queryFor("userId", ann.uid), 200},
        {"query another's", "POST", kDocs + ":runQuery", queryFor("userId", bo.uid), 403},
        {"query other field", "POST", kDocs + ":runQuery", queryFor("name", "x"), 403},
        {"create for another", "POST", kDocs + "/c", ownedBy(bo.uid), 403},
        {"create without owner", "POST", kDocs + "/c", json{{"fields", json::object()}}, 403},
        {"patch another's", "PATCH", kDocs + "/c/bos?updateMask.fieldPaths=name",
            json{{"fields", json{{"name", json{{"stringValue", "y"}}}}}}, 403},
        {"take another's", "PATCH", kDocs + "/c/bos?updateMask.fieldPaths=userId",
            json{{"fields", json{{"userId", json{{"stringValue", ann.uid}}}}}}, 403},
        {"patch-create for another", "PATCH", kDocs + "/c/new", ownedBy(bo.uid), 403},
        {"delete another's", "DELETE", kDocs + "/c/bos", nullptr, 403},
        {"collection ids", "POST", kDocs + ":listCollectionIds", json::object(), 403},
        {"commit into another's", "POST", kDocs + ":commit",
            json{{"writes",
                json::array({json{{"update",
                    json{{"name", "projects/p1/databases/(default)/documents/c/bos"},
                        {"fields", giveToBo["fields"]}}}}})}},
            403},
        // The owner edits and removes their own documents; a removed one is
        // nobody's, so removing it again is refused.
        {"edit own", "PATCH", kDocs + "/c/anns?updateMask.fieldPaths=name",
            json{{"fields", json{{"name", json{{"stringValue", "renamed"}}}}}}, 200},
        {"delete own", "DELETE", kDocs + "/c/spare", nullptr, 200},
        {"get what was deleted", "GET", kDocs + "/c/spare", nullptr, 403},
        {"delete again", "DELETE", kDocs + "/c/spare", nullptr, 403},
        // The owner gives a document away: afterwards it is no longer theirs.
        {"give own away", "PATCH", kDocs + "/c/anns?updateMask.fieldPaths=userId", giveToBo, 200},
        {"get what was given away", "GET", kDocs + "/c/anns", nullptr, 403},
    };
    for (const Case& c : cases) {
        const Reply r = call(e, c.method, c.path, c.body, ann.bearer);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw.toStdString();
        if (c.status == 403) {
            EXPECT_EQ(errorMessage(r), "Missing or insufficient permissions.") << c.name;
        }
    }
    // Administrators are not bound by the rule.
    EXPECT_EQ(call(e, "GET", kDocs + "/c", nullptr).status, 200);
    const Reply bos = call(e, "POST", kDocs + ":runQuery", queryFor("userId", bo.uid), bo.bearer);
    ASSERT_EQ(bos.status, 200);
    EXPECT_EQ(bos.body.size(), 2u); // theirs and the one given to them
}
