// A MySQL project's SSH settings in its saved record: what is stored, what
// is refused, and that the SSH secret is sealed with the rest of the record.
#include <gtest/gtest.h>

#include "backend/local_secrets.h"
#include "core/creds.h"
#include "support/qstring_printer.h"

using namespace vantrel;
using json = nlohmann::ordered_json;

namespace {

SQLCreds tunnelled(SSHAuth auth, const QString& keyFile, const QString& secret)
{
    SQLCreds creds;
    creds.host = QStringLiteral("db.internal");
    creds.name = QStringLiteral("Orders");
    creds.port = 3306;
    creds.userName = QStringLiteral("reader");
    creds.password = QStringLiteral("db-secret");
    creds.databaseName = QStringLiteral("shop");
    creds.ssh = SSHSettings{QStringLiteral("bastion.example.com"), 2222, QStringLiteral("deploy"), auth, keyFile, secret};
    return creds;
}

} // namespace

TEST(SSHSettings, EveryLoginMethodSurvivesTheRecord)
{
    const SQLCreds cases[] = {
        tunnelled(SSHAuth::agent, {}, {}),
        tunnelled(SSHAuth::keyFile, QStringLiteral("/home/me/.ssh/id_ed25519"), {}),
        tunnelled(SSHAuth::keyFile, QStringLiteral("/home/me/.ssh/id_rsa"), QStringLiteral("pass phr\u00e4se")),
        tunnelled(SSHAuth::password, {}, QStringLiteral("p\"w")),
    };
    for (const SQLCreds& creds : cases) {
        SCOPED_TRACE(creds.toJSON().dump());
        const SQLCreds back = SQLCreds::fromJSON(json::parse(creds.toJSON().dump()));
        ASSERT_TRUE(back.ssh);
        EXPECT_EQ(*back.ssh, *creds.ssh);
        EXPECT_EQ(back.host, creds.host);
        EXPECT_EQ(back.password, creds.password);
    }
    // A connection without SSH is stored as before.
    SQLCreds direct = cases[0];
    direct.ssh.reset();
    EXPECT_FALSE(direct.toJSON().contains("ssh"));
    EXPECT_FALSE(SQLCreds::fromJSON(direct.toJSON()).ssh);
}

TEST(SSHSettings, DamagedSettingsAreRefusedByName)
{
    const json good = tunnelled(SSHAuth::password, {}, QStringLiteral("s")).toJSON();
    struct Case {
        const char* key;
        json value;
        const char* named;
    };
    const Case cases[] = {
        {nullptr, json::array(), "\"ssh\" is not a map"},
        {"port", "22", "\"ssh.port\""},
        {"port", 0, "\"ssh.port\""},
        {"port", 65536, "\"ssh.port\""},
        {"auth", "kerberos", "\"ssh.auth\""},
        {"host", 5, "\"ssh.host\""},
        {"secret", nullptr, "\"ssh.secret\""},
    };
    for (const Case& c : cases) {
        json record = good;
        if (c.key)
            record["ssh"][c.key] = c.value;
        else
            record["ssh"] = c.value;
        SCOPED_TRACE(record.dump());
        try {
            SQLCreds::fromJSON(record);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST(SSHSettings, TheSSHSecretIsSealedWithTheRecord)
{
    const SQLCreds creds = tunnelled(SSHAuth::keyFile, QStringLiteral("/k"), QStringLiteral("ssh-passphrase-1"));
    json record{{"name", "Orders"}, {"bytes", creds.toJSON()}, {"projectType", "SQL"}, {"host", "db.internal"}};
    const QByteArray key = local_secrets::newDataKey();
    local_secrets::seal(record, key, QStringLiteral("firebase_creds"), QStringLiteral("d1"));
    EXPECT_EQ(local_secrets::stateOf(record), local_secrets::SecretState::Sealed);
    EXPECT_EQ(record.dump().find("ssh-passphrase-1"), std::string::npos);
    EXPECT_EQ(record.dump().find("bastion"), std::string::npos);

    local_secrets::open(record, key, QStringLiteral("firebase_creds"), QStringLiteral("d1"));
    const DecodedProject decoded = decodeProjectRecord(QStringLiteral("d1"), record);
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    const auto* opened = std::get_if<SQLCreds>(&decoded.project);
    ASSERT_TRUE(opened && opened->ssh);
    EXPECT_EQ(*opened->ssh, *creds.ssh);
}
