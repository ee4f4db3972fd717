// SSH tunnels against the OpenSSH server of scripts/test-servers/sshd.sh, in
// front of the MariaDB servers of scripts/test-servers/mariadb.sh: the logins,
// the host-key check, MySQL connections through a tunnel (with the server's
// certificate checked for the database host name), and a tunnel that breaks
// under an open connection.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "mysql_test_env.h"
#include "sql/sql_connection.h"
#include "sql/ssh_tunnel.h"
#include "sql/tls_peer_check.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

struct SSHTestEnv {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString key;
    QString passphraseKey;
    QString passphrase;
    QString agentKey;
    QString hostKeyFile;  // the server's public host key
    QString spareKeyFile; // another key, never the server's
    QString drop;         // the command that ends every open SSH connection
};

std::optional<SSHTestEnv> sshTestEnv()
{
    if (qEnvironmentVariableIsEmpty("VANTREL_SSHD_PORT")) return std::nullopt;
    SSHTestEnv env;
    env.host = qEnvironmentVariable("VANTREL_SSHD_HOST");
    env.port = qEnvironmentVariableIntValue("VANTREL_SSHD_PORT");
    env.user = qEnvironmentVariable("VANTREL_SSHD_USER");
    env.password = qEnvironmentVariable("VANTREL_SSHD_PASSWORD");
    env.key = qEnvironmentVariable("VANTREL_SSHD_KEY");
    env.passphraseKey = qEnvironmentVariable("VANTREL_SSHD_PASSPHRASE_KEY");
    env.passphrase = qEnvironmentVariable("VANTREL_SSHD_KEY_PASSPHRASE");
    env.agentKey = qEnvironmentVariable("VANTREL_SSHD_AGENT_KEY");
    env.hostKeyFile = qEnvironmentVariable("VANTREL_SSHD_HOST_KEY");
    env.spareKeyFile = qEnvironmentVariable("VANTREL_SSHD_SPARE_HOST_KEY");
    env.drop = qEnvironmentVariable("VANTREL_SSHD_DROP");
    return env;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// "type base64" of an OpenSSH public key file.
QByteArray keyOf(const QString& publicKeyFile)
{
    const QList<QByteArray> parts = readAll(publicKeyFile).trimmed().split(' ');
    return parts.size() >= 2 ? parts[0] + ' ' + parts[1] : QByteArray();
}

// What OpenSSH itself says the key's fingerprint is.
QString opensshFingerprint(const QString& publicKeyFile)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                                                   QStringLiteral("-f"), publicKeyFile});
    keygen.waitForFinished(kDeadlineMs);
    const QList<QByteArray> parts = keygen.readAllStandardOutput().split(' ');
    return parts.size() >= 2 ? QString::fromLatin1(parts[1]) : QString();
}

// A connected socket to a loopback port, or -1.
int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
}

// The MySQL server's greeting read through a port: its version text.
QByteArray greetingThrough(int port)
{
    const int fd = connectLoopback(port);
    if (fd < 0) return {};
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    const QByteArray got = n > 5 ? QByteArray(buffer + 5, int(n - 5)) : QByteArray();
    return got.left(got.indexOf('\0'));
}

bool refusesConnections(int port)
{
    const int fd = connectLoopback(port);
    if (fd >= 0) ::close(fd);
    return fd < 0;
}

// An ssh-agent of the test's own, holding one key, for as long as it lives.
class TestAgent {
public:
    TestAgent(const QString& folder, const QString& key) : socket_(folder + QStringLiteral("/agent.sock"))
    {
        agent_.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket_});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket_);
        // ssh-add exits 2 until the agent listens.
        ready_ = waitFor([&] {
            QProcess add;
            add.setProcessEnvironment(environment);
            add.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), key});
            add.waitForFinished(kDeadlineMs);
            return add.exitStatus() == QProcess::NormalExit && add.exitCode() == 0;
        });
    }
    ~TestAgent()
    {
        agent_.terminate();
        agent_.waitForFinished(kDeadlineMs);
    }
    bool ready() const { return ready_; }
    const QString& socket() const { return socket_; }

private:
    QString socket_;
    QProcess agent_;
    bool ready_ = false;
};

} // namespace

class SSHTunnelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto mysql = mysqlTestEnv();
        if (!mysql) {
            VANTREL_NEEDS_SERVER("mariadb", "VANTREL_MYSQL_PORT is not set: no MariaDB test server (scripts/test.sh "
                                            "starts one with scripts/test-servers/mariadb.sh)");
        }
        auto ssh = sshTestEnv();
        if (!ssh) {
            VANTREL_NEEDS_SERVER("sshd", "VANTREL_SSHD_PORT is not set: no OpenSSH test server (scripts/test.sh "
                                         "starts one with scripts/test-servers/sshd.sh)");
        }
        mysql_ = *mysql;
        ssh_ = *ssh;
        ASSERT_TRUE(folder_.isValid());
        knownHosts_.userFile = folder_.filePath(QStringLiteral("user_known_hosts"));
        knownHosts_.acceptedFile = folder_.filePath(QStringLiteral("data/ssh_known_hosts"));
        // Known from the start, as after the user accepted it.
        trustServer();
    }

    // The known-hosts files where a MySQL connection looks (~/.ssh and the
    // data folder), in the test's folder, with the server known.
    void useTheStandardFiles()
    {
        home_.emplace("HOME", folder_.path().toLocal8Bit());
        data_.emplace("VANTREL_DATA_DIR", folder_.filePath(QStringLiteral("data")).toLocal8Bit());
        QDir().mkpath(folder_.filePath(QStringLiteral(".ssh")));
        writeFile(standardUserFile(), hostPattern() + ' ' + keyOf(ssh_.hostKeyFile) + '\n');
    }
    QString standardUserFile() const { return folder_.filePath(QStringLiteral(".ssh/known_hosts")); }

    QByteArray hostPattern() const { return QStringLiteral("[%1]:%2").arg(ssh_.host).arg(ssh_.port).toUtf8(); }
    void trustServer() { writeFile(knownHosts_.userFile, hostPattern() + ' ' + keyOf(ssh_.hostKeyFile) + '\n'); }

    SSHSettings keyLogin() const
    {
        SSHSettings settings;
        settings.host = ssh_.host;
        settings.port = ssh_.port;
        settings.user = ssh_.user;
        settings.auth = SSHAuth::keyFile;
        settings.keyFile = ssh_.key;
        return settings;
    }

    std::shared_ptr<SSHTunnel> openTo(const SSHSettings& settings, int targetPort)
    {
        SSHTunnel::Options options;
        options.knownHosts = knownHosts_;
        return SSHTunnel::open(settings, QStringLiteral("127.0.0.1"), targetPort, options);
    }

    // Opens a tunnel and returns the failure, or nullopt when it opened and
    // the MariaDB server greeted through it.
    std::optional<SSHTunnelError> tryOpen(const SSHSettings& settings)
    {
        try {
            auto tunnel = openTo(settings, mysql_.port);
            EXPECT_TRUE(greetingThrough(tunnel->localPort()).contains("MariaDB"));
            return std::nullopt;
        } catch (const SSHTunnelError& e) {
            return e;
        }
    }

    // The MySQL settings of the TLS server, reached through the SSH server.
    SQLCreds tunnelledCreds(const QString& dbHost, int dbPort) const
    {
        SQLCreds creds = mysql_.creds();
        creds.host = dbHost;
        creds.port = dbPort;
        creds.ssh = keyLogin();
        return creds;
    }

    MySQLTestEnv mysql_;
    SSHTestEnv ssh_;
    QTemporaryDir folder_;
    SSHKnownHosts knownHosts_;
    std::optional<ScopedEnv> home_, data_;
};

TEST_F(SSHTunnelTest, LogsInWithEachMethodAndRefusesWrongCredentials)
{
    TestAgent agent(folder_.path(), ssh_.agentKey);
    ASSERT_TRUE(agent.ready()) << "ssh-agent did not take the key";

    using Kind = SSHTunnelError::Kind;
    struct Case {
        const char* name;
        SSHAuth auth;
        QString keyFile;
        QString secret;
        QString user;
        QByteArray agentSocket; // null: SSH_AUTH_SOCK unset
        std::optional<Kind> refused;
    };
    const QByteArray socket = agent.socket().toLocal8Bit();
    const QString wrong = QStringLiteral("not-the-secret");
    const Case cases[] = {
        {"key file", SSHAuth::keyFile, ssh_.key, {}, ssh_.user, {}, std::nullopt},
        {"key file with its passphrase", SSHAuth::keyFile, ssh_.passphraseKey, ssh_.passphrase, ssh_.user, {},
            std::nullopt},
        {"password", SSHAuth::password, {}, ssh_.password, ssh_.user, {}, std::nullopt},
        {"agent", SSHAuth::agent, {}, {}, ssh_.user, socket, std::nullopt},
        {"key file without its passphrase", SSHAuth::keyFile, ssh_.passphraseKey, {}, ssh_.user, {}, Kind::local},
        {"key file with a wrong passphrase", SSHAuth::keyFile, ssh_.passphraseKey, wrong, ssh_.user, {}, Kind::local},
        {"missing key file", SSHAuth::keyFile, folder_.filePath(QStringLiteral("none")), {}, ssh_.user, {},
            Kind::local},
        {"a key the server does not know", SSHAuth::keyFile, ssh_.spareKeyFile.chopped(4), {}, ssh_.user, {},
            Kind::authentication},
        {"wrong password", SSHAuth::password, {}, wrong, ssh_.user, {}, Kind::authentication},
        {"wrong user", SSHAuth::keyFile, ssh_.key, {}, QStringLiteral("vantrel-nobody"), {}, Kind::authentication},
        {"no agent running", SSHAuth::agent, {}, {}, ssh_.user, QByteArray(), Kind::authentication},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv agentSocket("SSH_AUTH_SOCK", c.agentSocket);
        SSHSettings settings = keyLogin();
        settings.auth = c.auth;
        settings.keyFile = c.keyFile;
        settings.secret = c.secret;
        settings.user = c.user;
        const auto error = tryOpen(settings);
        if (!c.refused) {
            EXPECT_FALSE(error) << error->what();
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, *c.refused) << error->what();
        // The secret is never part of what the user is shown.
        EXPECT_FALSE(QString::fromUtf8(error->what()).contains(wrong)) << error->what();
        if (c.refused == Kind::authentication && c.auth != SSHAuth::agent)
            EXPECT_TRUE(QString::fromUtf8(error->what()).contains(c.user)) << error->what();
    }
}

TEST_F(SSHTunnelTest, ChecksTheHostKeyAgainstBothKnownHostsFiles)
{
    using Kind = SSHTunnelError::Kind;
    const QByteArray real = keyOf(ssh_.hostKeyFile);
    const QByteArray spare = keyOf(ssh_.spareKeyFile);
    const QByteArray otherPort = QStringLiteral("[%1]:%2").arg(ssh_.host).arg(ssh_.port + 1).toUtf8();
    struct Case {
        const char* name;
        QByteArray userFile;
        QByteArray acceptedFile;
        std::optional<Kind> refused;
    };
    const Case cases[] = {
        {"known in the user's file", hostPattern() + ' ' + real + '\n', {}, std::nullopt},
        {"accepted in Vantrel's file", {}, hostPattern() + ' ' + real + '\n', std::nullopt},
        {"among other hosts and comments", "# mine\nexample.invalid " + spare + '\n' + hostPattern() + ' ' + real + '\n',
            {}, std::nullopt},
        {"in neither file", {}, {}, Kind::unknownHostKey},
        {"known only for another port", otherPort + ' ' + real + '\n', {}, Kind::unknownHostKey},
        {"another key known in the user's file", hostPattern() + ' ' + spare + '\n', {}, Kind::changedHostKey},
        {"another key accepted before", {}, hostPattern() + ' ' + spare + '\n', Kind::changedHostKey},
    };
    const QString serverPrint = opensshFingerprint(ssh_.hostKeyFile);
    const QString sparePrint = opensshFingerprint(ssh_.spareKeyFile);
    ASSERT_TRUE(serverPrint.startsWith(QStringLiteral("SHA256:")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(knownHosts_.userFile, c.userFile);
        QFile::remove(knownHosts_.acceptedFile);
        if (!c.acceptedFile.isEmpty()) {
            QDir().mkpath(QFileInfo(knownHosts_.acceptedFile).absolutePath());
            writeFile(knownHosts_.acceptedFile, c.acceptedFile);
        }
        const auto error = tryOpen(keyLogin());
        if (!c.refused) {
            EXPECT_FALSE(error) << error->what();
            continue;
        }
        ASSERT_TRUE(error);
        ASSERT_EQ(error->kind, *c.refused) << error->what();
        EXPECT_EQ(error->serverKey.type, QStringLiteral("ssh-ed25519"));
        EXPECT_EQ(error->serverKey.fingerprint, serverPrint);
        const QString message = QString::fromUtf8(error->what());
        EXPECT_TRUE(message.contains(serverPrint)) << error->what();
        if (c.refused == Kind::changedHostKey) {
            EXPECT_EQ(error->knownFingerprints, QStringList{sparePrint});
            EXPECT_TRUE(message.contains(sparePrint)) << error->what();
            const QString holder = c.userFile.isEmpty() ? knownHosts_.acceptedFile : knownHosts_.userFile;
            EXPECT_TRUE(message.contains(QStringLiteral("remove the old one from ") + holder)) << error->what();
        }
    }
}

TEST_F(SSHTunnelTest, AnAcceptedKeyIsKeptInVantrelsFileOnly)
{
    writeFile(knownHosts_.userFile, "# the user's own file\n");
    const auto unknown = tryOpen(keyLogin());
    ASSERT_TRUE(unknown);
    ASSERT_EQ(unknown->kind, SSHTunnelError::Kind::unknownHostKey);

    QString problem;
    ASSERT_TRUE(acceptSSHHostKey(knownHosts_, unknown->host, unknown->port, unknown->serverKey, &problem))
        << problem.toStdString();
    const auto again = tryOpen(keyLogin());
    EXPECT_FALSE(again) << again->what();
    EXPECT_EQ(readAll(knownHosts_.userFile), QByteArray("# the user's own file\n"));
    // OpenSSH reads the line as its own.
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
        {QStringLiteral("-F"), QString::fromUtf8(hostPattern()), QStringLiteral("-f"), knownHosts_.acceptedFile});
    keygen.waitForFinished(kDeadlineMs);
    EXPECT_EQ(keygen.exitCode(), 0) << readAll(knownHosts_.acceptedFile).toStdString();

    // Text that would make a second entry or another host is refused.
    SSHHostKey forged = unknown->serverKey;
    forged.base64 += QStringLiteral("\n[evil]:1 ssh-ed25519 AAAA");
    EXPECT_FALSE(acceptSSHHostKey(knownHosts_, unknown->host, unknown->port, forged, &problem));
    EXPECT_FALSE(acceptSSHHostKey(knownHosts_, QStringLiteral("a b"), unknown->port, unknown->serverKey, &problem));
}

TEST_F(SSHTunnelTest, RefusesToForwardWhereTheServerForbidsIt)
{
    try {
        SSHTunnel::Options options;
        options.knownHosts = knownHosts_;
        SSHTunnel::open(keyLogin(), QStringLiteral("example.invalid"), 3306, options);
        FAIL() << "the tunnel opened";
    } catch (const SSHTunnelError& e) {
        EXPECT_EQ(e.kind, SSHTunnelError::Kind::channelRefused) << e.what();
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("example.invalid:3306"))) << e.what();
    }
}

TEST_F(SSHTunnelTest, ADestroyedTunnelClosesItsPortAndItsConnections)
{
    auto tunnel = openTo(keyLogin(), mysql_.port);
    const int port = tunnel->localPort();
    ASSERT_TRUE(greetingThrough(port).contains("MariaDB"));
    tunnel.reset();
    EXPECT_TRUE(refusesConnections(port));
}

// The certificate is verified for the name asked for, whatever address the
// connection goes to: both servers are reached on 127.0.0.1.
TEST_F(SSHTunnelTest, VerifiesTheCertificateForTheNameAskedFor)
{
    using Kind = TLSPeerCheckError::Kind;
    const QString emptyTrust = folder_.filePath(QStringLiteral("no-ca.pem"));
    writeFile(emptyTrust, {});
    struct Case {
        const char* name;
        int port;
        QString expectedName;
        bool trustTestCA;
        std::optional<Kind> refused;
        QString caFile = {}; // the project's own CA file
    };
    const Case cases[] = {
        {"certificate for localhost", mysql_.port, QStringLiteral("localhost"), true, std::nullopt},
        {"certificate for 127.0.0.1", mysql_.port, QStringLiteral("127.0.0.1"), true, std::nullopt},
        {"certificate for another host", mysql_.wrongNamePort, QStringLiteral("db.example.invalid"), true,
            std::nullopt},
        {"localhost's certificate for another name", mysql_.port, QStringLiteral("db.example.invalid"), true,
            Kind::nameMismatch},
        {"another host's certificate for 127.0.0.1", mysql_.wrongNamePort, QStringLiteral("127.0.0.1"), true,
            Kind::nameMismatch},
        {"a CA nobody trusts", mysql_.port, QStringLiteral("localhost"), false, Kind::untrusted},
        {"a CA only the project trusts", mysql_.port, QStringLiteral("localhost"), false, std::nullopt, mysql_.ca},
        {"a server without TLS", mysql_.noTlsPort, QStringLiteral("localhost"), true, Kind::noTLS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv trust("SSL_CERT_FILE", (c.trustTestCA ? mysql_.ca : emptyTrust).toLocal8Bit());
        try {
            const std::string fingerprint = verifiedServerFingerprint(
                QStringLiteral("127.0.0.1"), c.port, c.expectedName, std::chrono::seconds(10), c.caFile);
            EXPECT_FALSE(c.refused) << "accepted";
            EXPECT_EQ(fingerprint.size(), 40u);
        } catch (const TLSPeerCheckError& e) {
            ASSERT_TRUE(c.refused) << e.what();
            EXPECT_EQ(e.kind, *c.refused) << e.what();
            if (e.kind == Kind::nameMismatch)
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.expectedName)) << e.what();
        }
    }
}

TEST_F(SSHTunnelTest, MySQLThroughATunnelVerifiesTheDatabaseHostName)
{
    useTheStandardFiles();
    struct Case {
        const char* name;
        QString dbHost;
        int dbPort;
        bool opens;
        const char* says;
        SQLConnectReason reason = SQLConnectReason::none;
    };
    const Case cases[] = {
        {"the TLS server by the name of its certificate", QStringLiteral("localhost"), mysql_.port, true, ""},
        {"a certificate for another host", QStringLiteral("localhost"), mysql_.wrongNamePort, false,
            "certificate is for db.example.invalid, not for localhost", SQLConnectReason::nameMismatch},
        {"a server without TLS", QStringLiteral("localhost"), mysql_.noTlsPort, false, "does not offer TLS",
            SQLConnectReason::tlsRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLSession session;
        const bool opened = session.open(tunnelledCreds(c.dbHost, c.dbPort));
        ASSERT_EQ(opened, c.opens) << session.openError().text;
        if (!opened) {
            EXPECT_NE(session.openError().text.find(c.says), std::string::npos) << session.openError().text;
            EXPECT_TRUE(session.openError().cause);
            EXPECT_STREQ(connectReasonName(session.openError().reason), connectReasonName(c.reason));
            EXPECT_TRUE(session.openError().message.contains(QString::fromUtf8(c.says)))
                << session.openError().message.toStdString();
            continue;
        }
        const auto result = session.execute("SELECT @@port, CONNECTION_ID()", {});
        ASSERT_EQ(result.rows.size(), 1u);
        EXPECT_EQ(result.rows[0].at(0).value_or(QString()).toInt(), c.dbPort);
    }

    // An unknown SSH server stops the connection with its fingerprint.
    writeFile(standardUserFile(), {});
    SQLSession session;
    ASSERT_FALSE(session.open(tunnelledCreds(QStringLiteral("localhost"), mysql_.port)));
    EXPECT_NE(session.openError().text.find(opensshFingerprint(ssh_.hostKeyFile).toStdString()), std::string::npos)
        << session.openError().text;
    EXPECT_STREQ(connectReasonName(session.openError().reason), "sshHostKey");
    try {
        std::rethrow_exception(session.openError().cause);
    } catch (const SSHTunnelError& e) {
        EXPECT_EQ(e.kind, SSHTunnelError::Kind::unknownHostKey);
    } catch (...) {
        ADD_FAILURE() << "the cause is not an SSHTunnelError";
    }
}

TEST_F(SSHTunnelTest, ConnectionsOfOneProjectShareATunnelThatReopensAfterItBroke)
{
    useTheStandardFiles();
    const SQLCreds creds = tunnelledCreds(QStringLiteral("localhost"), mysql_.port);

    SQLSession table, console;
    ASSERT_TRUE(table.open(creds)) << table.openError().text;
    ASSERT_TRUE(console.open(creds)) << console.openError().text;
    const auto first = sharedSSHTunnel(creds, std::chrono::seconds(10));
    EXPECT_GE(first->forwardedConnections(), 4u) << "both sessions go through one tunnel";
    const auto before = table.execute("SELECT CONNECTION_ID()", {}).rows.at(0).at(0).value_or(QString());

    // A statement in progress when the tunnel breaks fails as on a lost
    // connection; the connection is opened again, through a new tunnel.
    std::string failure;
    std::thread statement([&] {
        try {
            table.execute("DO SLEEP(20)", {});
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    AdminConnection admin(mysql_);
    const bool sleeping = waitFor([&] {
        return admin.query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'DO SLEEP(20)'")[0][0]
            != QByteArray("0");
    });
    if (sleeping) EXPECT_EQ(std::system(ssh_.drop.toLocal8Bit().constData()), 0);
    statement.join();
    ASSERT_TRUE(sleeping) << "the statement did not reach the server";
    EXPECT_FALSE(first->alive());
    EXPECT_NE(failure.find("The connection has been opened again"), std::string::npos) << failure;

    const auto after = table.execute("SELECT CONNECTION_ID()", {}).rows.at(0).at(0).value_or(QString());
    EXPECT_NE(after, before);
    const auto second = sharedSSHTunnel(creds, std::chrono::seconds(10));
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->alive());
    // A read on the other connection is run again on a new connection by itself.
    EXPECT_EQ(console.execute("SELECT 2", {}).rows.at(0).at(0).value_or(QString()), QStringLiteral("2"));
}

TEST_F(SSHTunnelTest, AClientThatStopsReadingHoldsUpNoOtherConnection)
{
    useTheStandardFiles();
    const SQLCreds creds = tunnelledCreds(QStringLiteral("localhost"), mysql_.port);
    const auto tunnel = sharedSSHTunnel(creds, std::chrono::seconds(10));

    // A client through the same tunnel asks for 50 MB and reads none of it.
    MYSQL* slow = mysql_init(nullptr);
    const QByteArray user = mysql_.user.toUtf8(), password = mysql_.password.toUtf8();
    ASSERT_TRUE(mysql_real_connect(slow, "127.0.0.1", user.constData(), password.constData(), nullptr,
        unsigned(tunnel->localPort()), nullptr, 0))
        << mysql_error(slow);
    const char* big
        = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) SELECT REPEAT('x', 1000000) FROM n";
    ASSERT_EQ(mysql_send_query(slow, big, (unsigned long)std::strlen(big)), 0) << mysql_error(slow);

    SQLSession other;
    ASSERT_TRUE(other.open(creds)) << other.openError().text;
    EXPECT_EQ(other.execute("SELECT 7", {}).rows.at(0).at(0).value_or(QString()), QStringLiteral("7"));

    // Everything reaches the slow client once it reads.
    ASSERT_EQ(mysql_read_query_result(slow), 0) << mysql_error(slow);
    MYSQL_RES* rows = mysql_use_result(slow);
    ASSERT_TRUE(rows) << mysql_error(slow);
    int count = 0;
    while (MYSQL_ROW row = mysql_fetch_row(rows)) count += mysql_fetch_lengths(rows)[0] == 1000000 && row[0];
    mysql_free_result(rows);
    EXPECT_EQ(count, 50);
    mysql_close(slow);
}
