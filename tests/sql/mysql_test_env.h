#pragma once
// The MariaDB servers started by scripts/test-servers/mariadb.sh, and a plain
// administrative connection to the TLS one (root over its local socket).
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include <mysql.h>

#include "core/creds.h"
#include "support/await.h"
#include "support/qstring_printer.h"
#include "support/test_support.h"

namespace vantrel::test {

struct MySQLTestEnv {
    QString host;
    int port = 0;
    int noTlsPort = 0;
    int wrongNamePort = 0;
    QString user;
    QString password;
    QString database;
    QString scratchDatabase; // for tests that make their own tables
    QString restrictedUser;
    QString restrictedPassword;
    QString ca;
    QString socket;
    QString ed25519User;
    QString ed25519Password;

    SQLCreds creds() const;
};

// The servers' settings, or none when VANTREL_MYSQL_PORT is not set. Makes the
// test CA trusted (SSL_CERT_FILE) before the first connection.
std::optional<MySQLTestEnv> mysqlTestEnv();

#define VANTREL_REQUIRE_MYSQL(envVar)                                                                                  \
    auto envVar##Opt = ::vantrel::test::mysqlTestEnv();                                                                \
    if (!envVar##Opt) {                                                                                                \
        VANTREL_NEEDS_SERVER("mariadb", "VANTREL_MYSQL_PORT is not set: no MariaDB test server (scripts/test.sh "   \
                                        "starts one with scripts/test-servers/mariadb.sh)");                           \
    }                                                                                                                  \
    const ::vantrel::test::MySQLTestEnv& envVar = *envVar##Opt

// Sets an environment variable (or unsets it, for a null value) for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

using TextRow = std::vector<std::optional<QByteArray>>;

// Root over the TLS instance's socket, text protocol, utf8mb4.
class AdminConnection {
public:
    explicit AdminConnection(const MySQLTestEnv& env);
    ~AdminConnection();
    AdminConnection(const AdminConnection&) = delete;
    AdminConnection& operator=(const AdminConnection&) = delete;

    // Runs statements; throws std::runtime_error on failure.
    void exec(const QString& sql);
    std::vector<TextRow> query(const QString& sql);
    QStringList columnNames(const QString& sql);

private:
    MYSQL* mysql_ = nullptr;
};

} // namespace vantrel::test
