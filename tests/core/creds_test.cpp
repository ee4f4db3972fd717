#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/creds.h"

using json = nlohmann::ordered_json;
using namespace vantrel;

namespace {

json validKey()
{
    return json{{"type", "service_account"}, {"project_id", "demo-project"}, {"private_key_id", "abc123"},
        {"private_key",
            "-----BEGIN "
            "PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"},
        {"client_email", "svc@demo-project.iam.gserviceaccount.com"}, {"client_id", "1234567890"},
        {"auth_uri", "https://accounts.example.com/o/oauth2/auth"}, {"token_uri", "https://oauth2.example.com/token"}};
}

QByteArray bytesOf(const json& j)
{
    return QByteArray::fromStdString(j.dump(2));
}

TEST(FirebaseAdminCreds, ConvertAcceptsOnlyKeyFilesWithAllTextFields)
{
    json extra = validKey();
    extra["universe_domain"] = "example.com";
    json numericClientId = validKey();
    numericClientId["client_id"] = 1234567890;
    json noTokenUri = validKey();
    noTokenUri.erase("token_uri");
    json numericTokenUri = validKey();
    numericTokenUri["token_uri"] = 1;
    json nullType = validKey();
    nullType["type"] = nullptr;
    json accented = validKey();
    accented["project_id"] = "d\u00e9mo";
    json noAuthUri = validKey();
    noAuthUri.erase("auth_uri");

    QByteArray latin1 = bytesOf(validKey());
    latin1.replace("demo-project\"", "d\xe9mo-project\""); // a Latin-1 byte inside a text

    // `problem`: what the refusal says (empty when accepted).
    struct Case {
        const char* name;
        QByteArray bytes;
        QString problem;
    };
    const QString notJson = QStringLiteral("not JSON text");
    const QString notObject = QStringLiteral("no JSON object");
    const Case cases[] = {
        {"valid key", bytesOf(validKey()), {}},
        {"extra fields", bytesOf(extra), {}},
        {"non-ASCII UTF-8 text", bytesOf(accented), {}},
        {"no token_uri", bytesOf(noTokenUri), QStringLiteral("has no \"token_uri\" field")},
        {"numeric client_id", bytesOf(numericClientId), QStringLiteral("\"client_id\" of the key file is not a text")},
        {"numeric token_uri", bytesOf(numericTokenUri), QStringLiteral("\"token_uri\" of the key file is not a text")},
        {"null type", bytesOf(nullType), QStringLiteral("\"type\" of the key file is not a text")},
        {"no auth_uri", bytesOf(noAuthUri), QStringLiteral("has no \"auth_uri\" field")},
        {"not UTF-8", latin1, notJson},
        {"not JSON", QByteArray("type = service_account\n"), notJson},
        {"truncated JSON", bytesOf(validKey()).left(40), notJson},
        {"JSON array", QByteArray::fromStdString(json::array({validKey()}).dump()), notObject},
        {"JSON text", QByteArray("\"service_account\""), notObject},
        {"empty file", QByteArray(), notJson},
    };
    for (const auto& c : cases) {
        QString problem;
        const auto creds = FirebaseAdminCreds::convert(c.bytes, &problem);
        EXPECT_EQ(creds.has_value(), c.problem.isEmpty()) << c.name;
        if (creds) {
            EXPECT_EQ(creds->bytes, c.bytes) << c.name;
        }
        EXPECT_EQ(problem.isEmpty(), c.problem.isEmpty()) << c.name;
        EXPECT_TRUE(problem.contains(c.problem)) << c.name << ": " << problem.toStdString();
    }
}

TEST(FirebaseAdminCreds, KeepsTheKeyFieldsAndTheWholeFile)
{
    json key = validKey();
    key["universe_domain"] = "example.com";
    const QByteArray bytes = bytesOf(key);
    const auto creds = FirebaseAdminCreds::convert(bytes);
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->projectId, "demo-project");
    EXPECT_EQ(creds->clientEmail, "svc@demo-project.iam.gserviceaccount.com");
    EXPECT_EQ(creds->privateKey.toStdString(), key["private_key"].get<std::string>());
    EXPECT_TRUE(creds->bytes.contains("universe_domain"));

    // Stored as a list of integers and read back byte for byte.
    const json list = creds->bytesAsJson();
    ASSERT_EQ(list.size(), static_cast<size_t>(bytes.size()));
    const auto again = FirebaseAdminCreds::convert(list);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, bytes);
}

// Root reads any file whatever its mode: the calling thread gives up the
// capabilities that allow it while an unreadable file is read.
class WithoutReadOverride {
public:
    WithoutReadOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutReadOverride()
    {
        if (active_) syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

TEST(ReadKeyFile, RefusesWhatIsNoKeyFileSayingWhyBeforeReadingMuch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString& name, const QByteArray& bytes, QFile::Permissions permissions) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        file.setPermissions(permissions);
        return path;
    };
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner;
    // A real key padded with spaces (valid JSON) to exactly the limit, and one byte more.
    QByteArray atLimit = bytesOf(validKey());
    atLimit.append(QByteArray(kMaxKeyFileBytes - atLimit.size(), ' '));
    const QByteArray overLimit = atLimit + ' ';
    json noAuthUri = validKey();
    noAuthUri.erase("auth_uri");

    struct Case {
        const char* name;
        QString path;
        QString problem; // empty: accepted
    };
    const Case cases[] = {
        {"a key", write("key.json", bytesOf(validKey()), readable), {}},
        {"a key of 64 KB", write("at_limit.json", atLimit, readable), {}},
        {"a key of 64 KB and a byte", write("over_limit.json", overLimit, readable), "larger than 64 KB"},
        {"50 MB", write("huge.json", bytesOf(validKey()) + QByteArray(50 << 20, ' '), readable), "larger than 64 KB"},
        {"no permission to read", write("locked.json", bytesOf(validKey()), QFile::WriteOwner), "Permission denied"},
        {"a field missing", write("no_auth_uri.json", bytesOf(noAuthUri), readable), "no \"auth_uri\" field"},
        {"a folder", dir.path(), "not a regular file"},
        {"no such file", dir.filePath("missing.json"), "does not exist"},
    };
    WithoutReadOverride unprivileged;
    for (const auto& c : cases) {
        const KeyFile read = readKeyFile(c.path);
        EXPECT_EQ(read.creds.has_value(), c.problem.isEmpty()) << c.name;
        if (c.problem.isEmpty()) {
            EXPECT_TRUE(read.error.isEmpty()) << c.name;
            continue;
        }
        EXPECT_TRUE(read.error.startsWith("Invalid credentials: ")) << c.name << ": " << read.error.toStdString();
        EXPECT_TRUE(read.error.contains(c.problem)) << c.name << ": " << read.error.toStdString();
    }
}

TEST(FirebaseAdminCreds, StoredByteListMustHoldBytes)
{
    const json good = FirebaseAdminCreds::convert(bytesOf(validKey()))->bytesAsJson();
    json tooLarge = good;
    tooLarge[0] = 256;
    json negative = good;
    negative[0] = -1;
    json text = good;
    text[0] = "{";
    json fraction = good;
    fraction[0] = 123.5;
    for (const json& list : {tooLarge, negative, text, fraction, json::object(), json("bytes")})
        EXPECT_FALSE(FirebaseAdminCreds::convert(list)) << list.dump().substr(0, 20);
}

// An emulator project's record: host:port and project id, read back from the
// stored bytes as an emulator project (no key); addresses and ids that could
// not reach an emulator or would change a request's path are refused.
TEST(FirebaseAdminCreds, EmulatorProjectsRoundTripThroughTheirRecord)
{
    const struct {
        const char* host;
        const char* project;
        bool accepted;
    } cases[] = {
        {"127.0.0.1:8080", "demo", true}, {"localhost:9099", "demo-project", true}, {"[::1]:8080", "p", true},
        {"emulator.internal:1", "example.com:p", true}, {"localhost", "demo", false}, {"127.0.0.1:0", "demo", false},
        {"127.0.0.1:65536", "demo", false}, {"http://127.0.0.1:8080", "demo", false}, {"127.0.0.1:8080", "", false},
        {"127.0.0.1:8080", "a/b", false}, {"127.0.0.1:8080", "two words", false},
    };
    for (const auto& c : cases) {
        QString problem;
        const auto creds = FirebaseAdminCreds::forEmulator(c.host, c.project, &problem);
        ASSERT_EQ(creds.has_value(), c.accepted) << c.host << " " << c.project;
        if (!creds) {
            EXPECT_FALSE(problem.isEmpty()) << c.host;
            continue;
        }
        const auto stored = FirebaseAdminCreds::convert(creds->bytesAsJson());
        ASSERT_TRUE(stored) << c.host;
        EXPECT_EQ(stored->emulatorHost, c.host);
        EXPECT_EQ(stored->projectId, c.project);
        EXPECT_TRUE(stored->privateKey.isEmpty());
        EXPECT_EQ(stored->bytes, creds->bytes);
    }
    // A key file is never taken for an emulator record.
    EXPECT_FALSE(FirebaseAdminCreds::convert(QByteArray(R"({"type": "emulator", "host": 8080, "project_id": "p"})")));
}

TEST(SQLCreds, RoundTripKeepsKeyOrderAndAnIntegerPort)
{
    SQLCreds creds;
    creds.host = "db.example.com";
    creds.name = "Orders";
    creds.port = 3306;
    creds.userName = "reader";
    creds.password = "p\u00e4ss\"word";
    creds.databaseName = "shop";
    const json map = creds.toJSON();
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"host", "name", "port", "userName", "password", "databaseName"}));
    EXPECT_TRUE(map["port"].is_number_integer());

    const SQLCreds back = SQLCreds::fromJSON(json::parse(map.dump()));
    EXPECT_EQ(back.host, creds.host);
    EXPECT_EQ(back.name, creds.name);
    EXPECT_EQ(back.port, 3306);
    EXPECT_EQ(back.userName, creds.userName);
    EXPECT_EQ(back.password, creds.password);
    EXPECT_EQ(back.databaseName, creds.databaseName);
    EXPECT_EQ(back.workspace, VantrelWorkspace::PERSONAL);

    json textPort = map;
    textPort["port"] = "3306";
    json noPassword = map;
    noPassword.erase("password");
    json numericHost = map;
    numericHost["host"] = 10;
    for (const json& bad : {textPort, noPassword, numericHost, json::array()})
        EXPECT_THROW(SQLCreds::fromJSON(bad), std::invalid_argument) << bad.dump();
}

TEST(Project, AllOffersFirebaseThenMySQL)
{
    const auto all = Project::all();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].title, "Firebase");
    EXPECT_EQ(all[0].type, ProjectType::FIREBASE);
    EXPECT_EQ(all[0].icon, "assets/firebase.svg");
    EXPECT_EQ(all[1].title, "MySQL");
    EXPECT_EQ(all[1].type, ProjectType::SQL);
    EXPECT_EQ(all[1].icon, "assets/mysql.svg");
}

TEST(DecodeProjectRecord, ReadsBothKindsAndReportsWhatCannotBeRead)
{
    const json keyBytes = FirebaseAdminCreds::convert(bytesOf(validKey()))->bytesAsJson();
    SQLCreds sql;
    sql.host = "localhost";
    sql.name = "Local";
    sql.port = 3307;
    sql.userName = "root";
    sql.password = "secret";
    sql.databaseName = "test";
    json textPort = sql.toJSON();
    textPort["port"] = "3307";

    struct Case {
        const char* name;
        json record;
        bool ok;
        std::optional<ProjectType> type;
    };
    const Case cases[] = {
        {"firebase", {{"name", "demo-project"}, {"userId", "u"}, {"bytes", keyBytes}, {"projectType", "FIREBASE"}},
            true, ProjectType::FIREBASE},
        {"no projectType", {{"name", "demo-project"}, {"userId", "u"}, {"bytes", keyBytes}}, true,
            ProjectType::FIREBASE},
        {"null projectType", {{"name", "demo-project"}, {"bytes", keyBytes}, {"projectType", nullptr}}, true,
            ProjectType::FIREBASE},
        {"sql", {{"name", "Local"}, {"userId", "u"}, {"bytes", sql.toJSON()}, {"projectType", "SQL"}}, true,
            ProjectType::SQL},
        {"unknown kind", {{"name", "x"}, {"bytes", keyBytes}, {"projectType", "MONGO"}}, false, std::nullopt},
        {"kind not a text", {{"name", "x"}, {"bytes", keyBytes}, {"projectType", 1}}, false, std::nullopt},
        {"firebase bytes not a key", {{"name", "x"}, {"bytes", json::array({1, 2, 3})}, {"projectType", "FIREBASE"}},
            false, ProjectType::FIREBASE},
        {"firebase bytes missing", {{"name", "x"}, {"projectType", "FIREBASE"}}, false, ProjectType::FIREBASE},
        {"sql port as text", {{"name", "Local"}, {"bytes", textPort}, {"projectType", "SQL"}}, false, ProjectType::SQL},
        {"sql bytes a list", {{"name", "Local"}, {"bytes", keyBytes}, {"projectType", "SQL"}}, false, ProjectType::SQL},
        {"not a map", json::array({1}), false, std::nullopt},
    };
    for (const auto& c : cases) {
        const DecodedProject decoded = decodeProjectRecord(QStringLiteral("doc1"), c.record);
        EXPECT_EQ(decoded.ok(), c.ok) << c.name;
        EXPECT_EQ(decoded.type, c.type) << c.name;
        EXPECT_EQ(decoded.documentId, "doc1");
        if (c.ok) {
            EXPECT_FALSE(std::holds_alternative<std::monostate>(decoded.project)) << c.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(decoded.project)) << c.name;
            EXPECT_TRUE(decoded.error.contains("cannot be read")) << c.name;
            // The message never repeats the record's secrets.
            EXPECT_FALSE(decoded.error.contains("secret")) << c.name;
        }
    }
    const auto decodedSql
        = decodeProjectRecord("d", {{"name", "Local"}, {"bytes", sql.toJSON()}, {"projectType", "SQL"}});
    ASSERT_TRUE(std::holds_alternative<SQLCreds>(decodedSql.project));
    EXPECT_EQ(std::get<SQLCreds>(decodedSql.project).port, 3307);
    EXPECT_EQ(decodedSql.name, "Local");
}

} // namespace
