/*
 * Reads the test servers' settings from the environment and opens a root connection for preparing
 * and inspecting data apart from the helper under test. Tests call mysqlTestEnv() first; its
 * result supplies creds() for the helper and the socket for AdminConnection. AdminConnection owns
 * one client handle, and a failed connect or statement becomes a std::runtime_error carrying the
 * client library's message.
 */
#include "mysql_test_env.h"

#include <stdexcept>

namespace vantrel::test {

SQLCreds MySQLTestEnv::creds() const
{
    SQLCreds c;
    c.host = host;
    c.name = QStringLiteral("test");
    c.port = port;
    c.userName = user;
    c.password = password;
    c.databaseName = database;
    return c;
}

std::optional<MySQLTestEnv> mysqlTestEnv()
{
    // The port alone decides whether there is a server, and an empty value counts as unset. The
    // other two ports may be missing and then read as 0.
    if (qEnvironmentVariableIsEmpty("VANTREL_MYSQL_PORT")) return std::nullopt;
    MySQLTestEnv env;
    env.host = qEnvironmentVariable("VANTREL_MYSQL_HOST", QStringLiteral("127.0.0.1"));
    env.port = qEnvironmentVariableIntValue("VANTREL_MYSQL_PORT");
    env.noTlsPort = qEnvironmentVariableIntValue("VANTREL_MYSQL_NOTLS_PORT");
    env.wrongNamePort = qEnvironmentVariableIntValue("VANTREL_MYSQL_WRONGCN_PORT");
    env.user = qEnvironmentVariable("VANTREL_MYSQL_USER");
    env.password = qEnvironmentVariable("VANTREL_MYSQL_PASSWORD");
    env.database = qEnvironmentVariable("VANTREL_MYSQL_DATABASE");
    env.scratchDatabase = qEnvironmentVariable("VANTREL_MYSQL_SCRATCH_DATABASE", QStringLiteral("vantrel_scratch"));
    env.restrictedUser = qEnvironmentVariable("VANTREL_MYSQL_RESTRICTED_USER");
    env.restrictedPassword = qEnvironmentVariable("VANTREL_MYSQL_RESTRICTED_PASSWORD");
    env.ca = qEnvironmentVariable("VANTREL_MYSQL_CA");
    env.socket = qEnvironmentVariable("VANTREL_MYSQL_SOCKET");
    env.ed25519User = qEnvironmentVariable("VANTREL_MYSQL_ED25519_USER");
    env.ed25519Password = qEnvironmentVariable("VANTREL_MYSQL_ED25519_PASSWORD");
    // The helper trusts what the system trusts; for the tests that is the test CA.
    if (!env.ca.isEmpty()) qputenv("SSL_CERT_FILE", env.ca.toLocal8Bit());
    return env;
}

AdminConnection::AdminConnection(const MySQLTestEnv& env)
{
    mysql_ = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_SOCKET;
    mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const QByteArray socket = env.socket.toLocal8Bit();
    const QByteArray db = env.database.toUtf8();
    if (!mysql_real_connect(mysql_, "localhost", "root", "", db.constData(), 0, socket.constData(), 0)) {
        // mysql_error() points into the handle, so the text is copied before the close. The
        // destructor does not run when a constructor throws, so the handle must be closed here.
        const std::string error = mysql_error(mysql_);
        mysql_close(mysql_);
        mysql_ = nullptr;
        throw std::runtime_error("admin connection failed: " + error);
    }
    mysql_set_character_set(mysql_, "utf8mb4");
}

AdminConnection::~AdminConnection()
{
    if (mysql_) mysql_close(mysql_);
}

void AdminConnection::exec(const QString& sql)
{
    // Going through query() reads and frees any result set; left unread, it would make the next
    // statement fail as out of sync.
    query(sql);
}

std::vector<TextRow> AdminConnection::query(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(mysql_, text.constData(), static_cast<unsigned long>(text.size())) != 0) {
        throw std::runtime_error(std::string("admin query failed: ") + mysql_error(mysql_));
    }
    std::vector<TextRow> rows;
    MYSQL_RES* res = mysql_store_result(mysql_);
    // A statement without a result set, such as INSERT, ends here with no rows.
    if (!res) return rows;
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lengths = mysql_fetch_lengths(res);
        TextRow r;
        for (unsigned i = 0; i < n; ++i) {
            // A null pointer is SQL NULL and becomes nullopt, while an empty string has length 0
            // and becomes an empty array. The explicit length also keeps zero bytes inside binary
            // values.
            if (row[i]) {
                r.emplace_back(QByteArray(row[i], static_cast<qsizetype>(lengths[i])));
            } else {
                r.emplace_back(std::nullopt);
            }
        }
        rows.push_back(std::move(r));
    }
    mysql_free_result(res);
    return rows;
}

QStringList AdminConnection::columnNames(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(mysql_, text.constData(), static_cast<unsigned long>(text.size())) != 0) {
        throw std::runtime_error(std::string("admin query failed: ") + mysql_error(mysql_));
    }
    QStringList names;
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (!res) return names;
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    // Names come from the result's metadata, so a query that matches no rows still gives them.
    // They are copied because the fields are freed with the result.
    for (unsigned i = 0; i < mysql_num_fields(res); ++i) names << QString::fromUtf8(fields[i].name);
    mysql_free_result(res);
    return names;
}

} // namespace vantrel::test
