// The emulator's --owner-field rules over real HTTP: what an end-user ID token
// may do with saved-project records and account keys of its own and of
// another user, as the project's firestore.rules says; administrators are not
// bound by them.
#include <gtest/gtest.h>

#include "emulator_client.h"

using namespace vantrel::test;

namespace {

const QString kDocs = QStringLiteral("/v1/projects/p1/databases/(default)/documents");
const QString kRecords = kDocs + QStringLiteral("/firebase_creds");
const QString kKeys = kDocs + QStringLiteral("/account_keys");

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

json withFields(json fields)
{
    return json{{"fields", std::move(fields)}};
}

json text(const std::string& value)
{
    return json{{"stringValue", value}};
}

json queryFor(const std::string& field, const std::string& value, const json& from = json{{"collectionId", "firebase_creds"}})
{
    return json{{"structuredQuery",
        json{{"from", json::array({from})},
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
    const QString annId = QString::fromStdString(ann.uid);
    const QString boId = QString::fromStdString(bo.uid);
    for (const char* id : {"anns", "spare", "moving", "renaming"})
        ASSERT_EQ(call(e, "POST", kRecords + "?documentId=" + id, ownedBy(ann.uid), ann.bearer).status, 200);
    ASSERT_EQ(call(e, "POST", kRecords + "?documentId=bos", ownedBy(bo.uid), bo.bearer).status, 200);
    ASSERT_EQ(call(e, "POST", kKeys + "?documentId=" + boId, ownedBy(bo.uid), bo.bearer).status, 200);

    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        json body;
        int status;
    };
    const json giveToBo = withFields({{"userId", text(bo.uid)}});
    const json renamed = withFields({{"name", text("renamed")}});
    const Case cases[] = {
        // Saved-project records.
        {"get own", "GET", kRecords + "/anns", nullptr, 200},
        {"get another's", "GET", kRecords + "/bos", nullptr, 403},
        {"get missing", "GET", kRecords + "/none", nullptr, 403},
        {"list", "GET", kRecords, nullptr, 403},
        {"query own", "POST", kDocs + ":runQuery", queryFor("userId", ann.uid), 200},
        {"query another's", "POST", kDocs + ":runQuery", queryFor("userId", bo.uid), 403},
        {"query other field", "POST", kDocs + ":runQuery", queryFor("name", "x"), 403},
        {"query every collection of that name", "POST", kDocs + ":runQuery",
            queryFor("userId", ann.uid, json{{"collectionId", "firebase_creds"}, {"allDescendants", true}}), 403},
        {"create for another", "POST", kRecords, ownedBy(bo.uid), 403},
        {"create without owner", "POST", kRecords, withFields(json::object()), 403},
        {"create below a record", "POST", kRecords + "/anns/more", ownedBy(ann.uid), 403},
        {"patch another's", "PATCH", kRecords + "/bos?updateMask.fieldPaths=name", renamed, 403},
        {"take another's", "PATCH", kRecords + "/bos?updateMask.fieldPaths=userId",
            withFields({{"userId", text(ann.uid)}}), 403},
        {"patch-create for another", "PATCH", kRecords + "/new", ownedBy(bo.uid), 403},
        {"delete another's", "DELETE", kRecords + "/bos", nullptr, 403},
        {"collection ids", "POST", kDocs + ":listCollectionIds", json::object(), 403},
        {"commit into another's", "POST", kDocs + ":commit",
            json{{"writes",
                json::array({json{{"update",
                    json{{"name", "projects/p1/databases/(default)/documents/firebase_creds/bos"},
                        {"fields", giveToBo["fields"]}}}}})}},
            403},
        // The owner edits and removes their own records; a removed one is
        // nobody's, so removing it again is refused.
        {"edit own", "PATCH", kRecords + "/anns?updateMask.fieldPaths=name", renamed, 200},
        {"drop the owner", "PATCH", kRecords + "/anns?updateMask.fieldPaths=userId", withFields(json::object()),
            403},
        {"delete own", "DELETE", kRecords + "/spare", nullptr, 200},
        {"get what was deleted", "GET", kRecords + "/spare", nullptr, 403},
        {"delete again", "DELETE", kRecords + "/spare", nullptr, 403},
        // A record changes owner only with its sealed secret and nothing else
        // (a guest's projects moving into an account).
        {"give away with a rename", "PATCH",
            kRecords + "/renaming?updateMask.fieldPaths=userId&updateMask.fieldPaths=name",
            withFields({{"userId", text(bo.uid)}, {"name", text("theirs")}}), 403},
        {"give away replacing the record", "PATCH", kRecords + "/renaming",
            withFields({{"userId", text(bo.uid)}, {"name", text("theirs")}}), 403},
        {"give away with the sealed secret", "PATCH",
            kRecords + "/moving?updateMask.fieldPaths=userId&updateMask.fieldPaths=bytes",
            withFields({{"userId", text(bo.uid)}, {"bytes", json{{"bytesValue", "AAEC"}}}}), 200},
        {"give own away", "PATCH", kRecords + "/anns?updateMask.fieldPaths=userId", giveToBo, 200},
        {"get what was given away", "GET", kRecords + "/anns", nullptr, 403},
        // Account keys: one document named by its owner's uid, never removed.
        {"key under a made-up id", "POST", kKeys, ownedBy(ann.uid), 403},
        {"key under another's uid", "POST", kKeys + "?documentId=" + boId + "x", ownedBy(ann.uid), 403},
        {"key naming another owner", "PATCH", kKeys + "/" + annId, ownedBy(bo.uid), 403},
        {"own key", "PATCH", kKeys + "/" + annId, ownedBy(ann.uid), 200},
        {"read own key", "GET", kKeys + "/" + annId, nullptr, 200},
        {"query own key", "POST", kDocs + ":runQuery",
            queryFor("userId", ann.uid, json{{"collectionId", "account_keys"}}), 200},
        {"rewrap own key", "PATCH", kKeys + "/" + annId + "?updateMask.fieldPaths=bytes",
            withFields({{"bytes", json{{"bytesValue", "AAEC"}}}}), 200},
        {"give own key away", "PATCH", kKeys + "/" + annId + "?updateMask.fieldPaths=userId", giveToBo, 403},
        {"delete own key", "DELETE", kKeys + "/" + annId, nullptr, 403},
        {"read another's key", "GET", kKeys + "/" + boId, nullptr, 403},
        {"overwrite another's key", "PATCH", kKeys + "/" + boId, ownedBy(ann.uid), 403},
        // Nothing else is open to end users.
        {"other collection", "POST", kDocs + "/c", ownedBy(ann.uid), 403},
        {"query other collection", "POST", kDocs + ":runQuery",
            queryFor("userId", ann.uid, json{{"collectionId", "c"}}), 403},
    };
    for (const Case& c : cases) {
        const Reply r = call(e, c.method, c.path, c.body, ann.bearer);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw.toStdString();
        if (c.status == 403) {
            EXPECT_EQ(errorMessage(r), "Missing or insufficient permissions.") << c.name;
        }
    }
    // Administrators are not bound by the rules.
    EXPECT_EQ(call(e, "GET", kRecords, nullptr).status, 200);
    EXPECT_EQ(call(e, "POST", kDocs + "/c", ownedBy(ann.uid)).status, 200);
    const Reply bos = call(e, "POST", kDocs + ":runQuery", queryFor("userId", bo.uid), bo.bearer);
    ASSERT_EQ(bos.status, 200);
    EXPECT_EQ(bos.body.size(), 3u); // theirs and the two given to them
}
