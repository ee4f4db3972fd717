// Identity Toolkit end-user flows, the secure token refresh and the admin
// accounts:batchGet listing, over real HTTP.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <set>

#include "emulator_client.h"
#include "support/await.h"

using namespace vantrel::test;

namespace {

const QString kItk = QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:");

Reply endUser(EmulatorProcess& e, const char* method, const json& body, const QString& key = "k")
{
    return call(e, "POST", kItk + method + (key.isEmpty() ? "" : "?key=" + key), body, "");
}

std::string code(const Reply& r)
{
    return errorMessage(r);
}

json lookup(EmulatorProcess& e, const std::string& idToken)
{
    return endUser(e, "lookup", json{{"idToken", idToken}}).body;
}

Reply refresh(EmulatorProcess& e, const std::string& refreshToken)
{
    return callRaw(e, "POST", "/securetoken.googleapis.com/v1/token?key=k",
        "grant_type=refresh_token&refresh_token=" + QByteArray::fromStdString(refreshToken), "",
        "application/x-www-form-urlencoded");
}

json signIn(EmulatorProcess& e, const std::string& email, const std::string& password)
{
    const Reply r
        = endUser(e, "signInWithPassword", json{{"email", email}, {"password", password}, {"returnSecureToken", true}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.body;
}

int64_t validSince(EmulatorProcess& e, const std::string& idToken)
{
    return std::stoll(lookup(e, idToken)["users"][0]["validSince"].get<std::string>());
}

int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

TEST(AuthEndUser, SignUpSignInAndErrors)
{
    EmulatorProcess e({"--project", "a1"});
    ASSERT_TRUE(e.start());
    Reply r = endUser(
        e, "signUp", json{{"email", "ann@example.com"}, {"password", "secret1"}, {"returnSecureToken", true}});
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    for (const char* member : {"idToken", "email", "refreshToken", "expiresIn", "localId"})
        EXPECT_TRUE(r.body.contains(member)) << member;
    EXPECT_EQ(r.body["expiresIn"], "3600");
    const std::string uid = r.body["localId"];

    struct Case {
        const char* name;
        const char* method;
        json body;
        const char* expected; // exact error message
    };
    const std::vector<Case> cases = {
        {"email in use (any case)", "signUp", {{"email", "ANN@example.com"}, {"password", "secret1"}}, "EMAIL_EXISTS"},
        {"weak password", "signUp", {{"email", "bo@example.com"}, {"password", "12345"}},
            "WEAK_PASSWORD : Password should be at least 6 characters"},
        {"malformed address", "signUp", {{"email", "not-an-address"}, {"password", "secret1"}}, "INVALID_EMAIL"},
        {"no password", "signUp", {{"email", "bo@example.com"}}, "MISSING_PASSWORD"},
        {"wrong password", "signInWithPassword", {{"email", "ann@example.com"}, {"password", "wrong!!"}},
            "INVALID_LOGIN_CREDENTIALS"},
        {"unknown address", "signInWithPassword", {{"email", "nobody@example.com"}, {"password", "secret1"}},
            "INVALID_LOGIN_CREDENTIALS"},
        {"lookup with a forged token", "lookup", {{"idToken", "a.b.c"}}, "INVALID_ID_TOKEN"},
        {"unknown request type", "sendOobCode", {{"requestType", "NOPE"}, {"email", "ann@example.com"}},
            "INVALID_REQ_TYPE"},
        {"unknown member", "signUp", {{"emial", "x@y.z"}}, "Invalid JSON payload received. Unknown name \"emial\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply bad = endUser(e, c.method, c.body);
        EXPECT_EQ(bad.status, 400);
        EXPECT_EQ(code(bad).rfind(c.expected, 0), 0u) << code(bad);
        if (std::string(c.expected).rfind("Invalid JSON", 0) != 0)
            EXPECT_EQ(errorOf(bad)["errors"][0]["message"], code(bad)) << "Identity Toolkit error shape";
    }

    r = endUser(e, "signInWithPassword",
        json{{"email", "ann@example.com"}, {"password", "secret1"}, {"returnSecureToken", true}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["localId"], uid);
    EXPECT_EQ(r.body["registered"], true);
    const std::string idToken = r.body["idToken"];

    json users = lookup(e, idToken);
    ASSERT_EQ(users["users"].size(), 1u);
    EXPECT_EQ(users["users"][0]["email"], "ann@example.com");
    EXPECT_EQ(users["users"][0]["emailVerified"], false);

    r = endUser(e, "update", json{{"idToken", idToken}, {"displayName", "Ann"}, {"returnSecureToken", true}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(lookup(e, idToken)["users"][0]["displayName"], "Ann");

    // Anonymous sign-up, then the ID token works on the document store.
    r = endUser(e, "signUp", json{{"returnSecureToken", true}});
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(r.body.contains("email"));
    const QByteArray bearer = "Bearer " + QByteArray::fromStdString(r.body["idToken"].get<std::string>());
    Reply doc = call(e, "POST", "/v1/projects/a1/databases/(default)/documents/firebase_creds",
        json::parse(R"({"fields": {"userId": {"stringValue": "x"}}})"), bearer);
    EXPECT_EQ(doc.status, 200) << doc.raw.toStdString();

    // Refresh gives a new working ID token; a made-up refresh token is refused.
    const std::string refresh
        = endUser(e, "signInWithPassword", json{{"email", "ann@example.com"}, {"password", "secret1"}})
              .body["refreshToken"];
    Reply fresh = callRaw(e, "POST", "/securetoken.googleapis.com/v1/token?key=k",
        QByteArray("grant_type=refresh_token&refresh_token=") + QByteArray::fromStdString(refresh), "",
        "application/x-www-form-urlencoded");
    ASSERT_EQ(fresh.status, 200) << fresh.raw.toStdString();
    EXPECT_EQ(fresh.body["user_id"], uid);
    EXPECT_EQ(fresh.body["project_id"], "a1");
    EXPECT_EQ(fresh.body["token_type"], "Bearer");
    EXPECT_EQ(lookup(e, fresh.body["id_token"])["users"][0]["localId"], uid);
    fresh = callRaw(e, "POST", "/securetoken.googleapis.com/v1/token?key=k",
        "grant_type=refresh_token&refresh_token=zz", "", "application/x-www-form-urlencoded");
    EXPECT_EQ(fresh.status, 400);
    EXPECT_EQ(code(fresh), "INVALID_REFRESH_TOKEN");

    // After the accounts are reset, the old token names nobody.
    EXPECT_EQ(call(e, "DELETE", "/emulator/v1/projects/a1/accounts").status, 200);
    r = endUser(e, "lookup", json{{"idToken", idToken}});
    EXPECT_EQ(code(r), "USER_NOT_FOUND");
}

TEST(AuthEndUser, OutOfBandCodesAndEnumerationProtection)
{
    EmulatorProcess e({"--project", "a2"});
    ASSERT_TRUE(e.start());
    const Reply signup = endUser(e, "signUp", json{{"email", "cy@example.com"}, {"password", "secret1"}});
    const std::string idToken = signup.body["idToken"];

    Reply r = endUser(e, "sendOobCode", json{{"requestType", "VERIFY_EMAIL"}, {"idToken", idToken}});
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(r.body["email"], "cy@example.com");
    r = endUser(e, "sendOobCode", json{{"requestType", "PASSWORD_RESET"}, {"email", "cy@example.com"}});
    EXPECT_EQ(r.status, 200);
    // With enumeration protection (the default) an unknown address succeeds silently.
    r = endUser(e, "sendOobCode", json{{"requestType", "PASSWORD_RESET"}, {"email", "ghost@example.com"}});
    EXPECT_EQ(r.status, 200);

    json codes = call(e, "GET", "/emulator/v1/projects/a2/oobCodes").body["oobCodes"];
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0]["requestType"], "VERIFY_EMAIL");
    EXPECT_EQ(codes[1]["requestType"], "PASSWORD_RESET");
    EXPECT_NE(codes[0]["oobLink"].get<std::string>().find(codes[0]["oobCode"].get<std::string>()), std::string::npos);

    // Opening the verification link verifies the address.
    const QString link = QString::fromStdString(codes[0]["oobLink"].get<std::string>());
    ASSERT_TRUE(link.startsWith(e.baseUrl() + "/emulator/action?"));
    r = call(e, "GET", link.mid(e.baseUrl().size()), nullptr, "");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.raw.contains("is verified")) << r.raw.toStdString();
    EXPECT_EQ(lookup(e, idToken)["users"][0]["emailVerified"], true);
    r = endUser(e, "update", json{{"oobCode", codes[0]["oobCode"]}});
    EXPECT_EQ(code(r), "INVALID_OOB_CODE") << "a code works once";
    const std::string second
        = endUser(e, "sendOobCode", json{{"requestType", "VERIFY_EMAIL"}, {"idToken", idToken}}).body["email"];
    EXPECT_EQ(second, "cy@example.com");
    const json again = call(e, "GET", "/emulator/v1/projects/a2/oobCodes").body["oobCodes"];
    r = endUser(e, "update", json{{"oobCode", again.back()["oobCode"]}});
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(r.body["emailVerified"], true);

    r = endUser(e, "resetPassword", json{{"oobCode", codes[1]["oobCode"]}, {"newPassword", "another1"}});
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    EXPECT_EQ(
        endUser(e, "signInWithPassword", json{{"email", "cy@example.com"}, {"password", "another1"}}).status, 200);

    // Without protection the service tells which part was wrong.
    r = call(e, "PATCH", "/emulator/v1/projects/a2/config", json{{"emailEnumerationProtection", false}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(code(endUser(e, "signInWithPassword", json{{"email", "ghost@example.com"}, {"password", "secret1"}})),
        "EMAIL_NOT_FOUND");
    EXPECT_EQ(code(endUser(e, "signInWithPassword", json{{"email", "cy@example.com"}, {"password", "secret1"}})),
        "INVALID_PASSWORD");
    EXPECT_EQ(code(endUser(e, "sendOobCode", json{{"requestType", "PASSWORD_RESET"}, {"email", "ghost@example.com"}})),
        "EMAIL_NOT_FOUND");
}

TEST(AuthEndUser, PasswordChangeAndResetEndTheOtherSessions)
{
    // validSince starts long ago, so that its move shows at once.
    QTemporaryDir dir;
    QFile seed(dir.filePath("seed.json"));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(R"({"projects": {"a3": {"accounts": [
        {"localId": "dee", "email": "dee@example.com", "password": "secret1", "validSince": "1700000000"},
        {"localId": "eve", "email": "eve@example.com", "password": "secret1", "validSince": "1700000000"}]}}})");
    seed.close();
    EmulatorProcess e({"--seed", seed.fileName()});
    ASSERT_TRUE(e.start());

    const json mine = signIn(e, "dee@example.com", "secret1"); // the session that changes the password
    const json elsewhere = signIn(e, "dee@example.com", "secret1"); // the same account on another computer
    const json eve = signIn(e, "eve@example.com", "secret1");
    ASSERT_EQ(refresh(e, elsewhere["refreshToken"]).status, 200);

    // Other changes of the account end no session.
    ASSERT_EQ(endUser(e, "update", json{{"idToken", mine["idToken"]}, {"displayName", "Dee"}}).status, 200);
    EXPECT_EQ(refresh(e, elsewhere["refreshToken"]).status, 200);
    EXPECT_EQ(validSince(e, mine["idToken"]), 1700000000);
    // A refused change changes nothing at all.
    const Reply weak
        = endUser(e, "update", json{{"idToken", mine["idToken"]}, {"displayName", "Other"}, {"password", "12345"}});
    EXPECT_EQ(code(weak).rfind("WEAK_PASSWORD", 0), 0u) << code(weak);
    EXPECT_EQ(lookup(e, mine["idToken"])["users"][0]["displayName"], "Dee");
    EXPECT_EQ(refresh(e, elsewhere["refreshToken"]).status, 200);

    const int64_t beforeChange = nowSeconds();
    const Reply changed = endUser(
        e, "update", json{{"idToken", mine["idToken"]}, {"password", "secret2"}, {"returnSecureToken", true}});
    const int64_t afterChange = nowSeconds();
    ASSERT_EQ(changed.status, 200) << changed.raw.toStdString();
    ASSERT_TRUE(changed.body.contains("idToken") && changed.body.contains("refreshToken")) << changed.raw.toStdString();
    const std::string kept = changed.body["refreshToken"];
    EXPECT_NE(kept, mine["refreshToken"].get<std::string>());
    for (const json& ended : {mine, elsewhere}) {
        const Reply r = refresh(e, ended["refreshToken"]);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(code(r), "TOKEN_EXPIRED");
    }
    // The session that made the change goes on with the tokens of the reply.
    const Reply renewed = refresh(e, kept);
    ASSERT_EQ(renewed.status, 200) << renewed.raw.toStdString();
    EXPECT_EQ(lookup(e, renewed.body["id_token"])["users"][0]["localId"], "dee");
    const int64_t since = validSince(e, changed.body["idToken"]);
    EXPECT_GE(since, beforeChange);
    EXPECT_LE(since, afterChange);
    EXPECT_EQ(refresh(e, eve["refreshToken"]).status, 200) << "another account keeps its sessions";

    // A reset by mailed code ends the account's sessions too.
    const json eveLater = signIn(e, "eve@example.com", "secret1");
    ASSERT_EQ(
        endUser(e, "sendOobCode", json{{"requestType", "PASSWORD_RESET"}, {"email", "eve@example.com"}}).status, 200);
    const json codes = call(e, "GET", "/emulator/v1/projects/a3/oobCodes").body["oobCodes"];
    ASSERT_EQ(codes.size(), 1u);
    const int64_t beforeReset = nowSeconds();
    const Reply reset = endUser(e, "resetPassword", json{{"oobCode", codes[0]["oobCode"]}, {"newPassword", "secret3"}});
    const int64_t afterReset = nowSeconds();
    ASSERT_EQ(reset.status, 200) << reset.raw.toStdString();
    for (const json& ended : {eve, eveLater}) EXPECT_EQ(code(refresh(e, ended["refreshToken"])), "TOKEN_EXPIRED");
    const json eveAgain = signIn(e, "eve@example.com", "secret3");
    EXPECT_EQ(refresh(e, eveAgain["refreshToken"]).status, 200) << "a sign-in after the reset works";
    const int64_t eveSince = validSince(e, eveAgain["idToken"]);
    EXPECT_GE(eveSince, beforeReset);
    EXPECT_LE(eveSince, afterReset);
    EXPECT_EQ(refresh(e, kept).status, 200) << "another account keeps its sessions";

    // So does a new address; the caller goes on with the reply's tokens.
    const json eveElsewhere = signIn(e, "eve@example.com", "secret3");
    const Reply moved = endUser(e, "update", json{{"idToken", eveAgain["idToken"]}, {"email", "eve@example.org"}});
    ASSERT_EQ(moved.status, 200) << moved.raw.toStdString();
    for (const json& ended : {eveAgain, eveElsewhere})
        EXPECT_EQ(code(refresh(e, ended["refreshToken"])), "TOKEN_EXPIRED");
    EXPECT_EQ(refresh(e, moved.body["refreshToken"]).status, 200) << moved.raw.toStdString();
    EXPECT_EQ(refresh(e, kept).status, 200) << "another account keeps its sessions";
}

TEST(AuthEndUser, ApiKeyRules)
{
    EmulatorProcess e({"--api-key", "right-key"});
    ASSERT_TRUE(e.start());
    const json body = {{"returnSecureToken", true}};
    EXPECT_EQ(endUser(e, "signUp", body, "right-key").status, 200);
    Reply r = endUser(e, "signUp", body, "wrong-key");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(code(r), "API key not valid. Please pass a valid API key.");
    EXPECT_EQ(errorOf(r)["status"], "INVALID_ARGUMENT");
    r = endUser(e, "signUp", body, "");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorOf(r)["status"], "PERMISSION_DENIED");
}

TEST(AuthEndUser, ExpiredIdToken)
{
    EmulatorProcess e({"--token-lifetime", "1"});
    ASSERT_TRUE(e.start());
    const std::string idToken = endUser(e, "signUp", json{{"returnSecureToken", true}}).body["idToken"];
    // Expiry is counted in whole seconds: ask again until the second has passed.
    EXPECT_TRUE(waitFor([&] { return code(endUser(e, "lookup", json{{"idToken", idToken}})) == "TOKEN_EXPIRED"; }));
}

TEST(AuthAdmin, BatchGetPagesAndFields)
{
    QTemporaryDir dir;
    json accounts = json::array();
    for (int i = 0; i < 45; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "user%02d", i);
        accounts.push_back(json{{"localId", id}, {"email", std::string(id) + "@example.com"}});
    }
    accounts[0] = json::parse(R"({"localId": "user00", "email": "zed@example.com", "password": "secret1",
        "displayName": "Zed", "emailVerified": true, "disabled": true, "createdAt": "1700000000000",
        "customAttributes": {"admin": true}, "validSince": "1700000000",
        "mfaInfo": [{"mfaEnrollmentId": "m1", "phoneInfo": "+15555550100", "enrolledAt": "2023-11-14T22:13:20Z"}]})");
    accounts[1]["passwordHash"] = "aGFzaA==";
    accounts[1]["salt"] = "c2FsdA==";
    QFile seed(dir.filePath("seed.json"));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(QByteArray::fromStdString(json{{"projects", {{"b1", {{"accounts", accounts}}}}}}.dump()));
    seed.close();
    EmulatorProcess e({"--seed", seed.fileName()});
    ASSERT_TRUE(e.start());
    const QString path = "/identitytoolkit.googleapis.com/v1/projects/b1/accounts:batchGet";

    std::vector<std::string> ids;
    std::vector<size_t> pageSizes;
    std::string token;
    do {
        const Reply r = call(e, "GET",
            path + "?maxResults=20" + (token.empty() ? "" : "&nextPageToken=" + QString::fromStdString(token)));
        ASSERT_EQ(r.status, 200) << r.raw.toStdString();
        pageSizes.push_back(r.body["users"].size());
        for (const auto& u : r.body["users"]) ids.push_back(u["localId"]);
        token = r.body.value("nextPageToken", "");
    } while (!token.empty() && pageSizes.size() < 10);
    EXPECT_EQ(pageSizes, (std::vector<size_t>{20, 20, 5}));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 45u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

    const Reply first = call(e, "GET", path);
    ASSERT_EQ(first.body["users"].size(), 20u) << "maxResults defaults to 20";
    const json zed = first.body["users"][0];
    EXPECT_EQ(zed["passwordHash"], "UkVEQUNURUQ=") << "the emulator's own hashes are never shown";
    EXPECT_EQ(first.raw.indexOf("secret1"), -1);
    EXPECT_EQ(zed["createdAt"], "1700000000000");
    EXPECT_EQ(zed["validSince"], "1700000000");
    EXPECT_EQ(json::parse(zed["customAttributes"].get<std::string>()), (json{{"admin", true}}));
    EXPECT_EQ(zed["disabled"], true);
    EXPECT_EQ(zed["emailVerified"], true);
    EXPECT_EQ(zed["mfaInfo"][0]["phoneInfo"], "+15555550100");
    EXPECT_EQ(zed["providerUserInfo"][0]["providerId"], "password");
    EXPECT_FALSE(zed.contains("lastLoginAt")) << "never signed in";
    EXPECT_EQ(first.body["users"][1]["passwordHash"], "aGFzaA==") << "imported hashes are shown as given";
    EXPECT_EQ(first.body["users"][1]["salt"], "c2FsdA==");

    // A disabled account cannot sign in.
    EXPECT_EQ(code(call(e, "POST", "/identitytoolkit.googleapis.com/v1/projects/b1/accounts:signInWithPassword?key=k",
                  json{{"email", "zed@example.com"}, {"password", "secret1"}}, "")),
        "USER_DISABLED");

    for (const char* bad : {"0", "1001", "x"}) {
        const Reply r = call(e, "GET", path + "?maxResults=" + bad);
        EXPECT_EQ(r.status, 400) << bad;
    }
    const Reply badToken = call(e, "GET", path + "?nextPageToken=garbage");
    EXPECT_EQ(code(badToken), "INVALID_PAGE_SELECTION");
    EXPECT_EQ(
        call(e, "GET", "/identitytoolkit.googleapis.com/v1/projects/empty/accounts:batchGet").body, json::object());
}
