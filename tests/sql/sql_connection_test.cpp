// SQLHelper's connection: the settings init insists on, the order and the
// time limit of the statement queue, a dropped connection, and destruction.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mysql_test_env.h"
#include "sql_write_calls.h"
#include "sql/sql_connection.h"
#include "core/async.h"
#include "core/failure.h"
#include "core/task_slot.h"
#include "sql/sql_helper.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// A loopback socket that listens: the kernel accepts connections, nobody answers.
class SilentPort {
public:
    SilentPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentPort() { close(); }
    void close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Short limits, so that a test of them waits one second instead of ten.
const SQLLimits kShortLimits{std::chrono::seconds(1), std::chrono::seconds(1)};

} // namespace

class SQLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto env = mysqlTestEnv();
        if (!env) {
            VANTREL_NEEDS_SERVER("mariadb",
                "VANTREL_MYSQL_PORT is not set: no MariaDB test server (scripts/test.sh "
                "starts one with scripts/test-servers/mariadb.sh)");
        }
        env_ = *env;
        admin_ = std::make_unique<AdminConnection>(env_);
    }

    std::shared_ptr<SQLHelper> connectScratch(SQLLimits limits = {})
    {
        SQLCreds creds = env_.creds();
        creds.databaseName = env_.scratchDatabase;
        auto helper = awaitOutcome(SQLHelper::init(creds, limits));
        return helper.value ? *helper.value : nullptr;
    }

    long long sslAccepts() { return admin_->query("SHOW GLOBAL STATUS LIKE 'Ssl_accepts'")[0][1]->toLongLong(); }

    MySQLTestEnv env_;
    std::unique_ptr<AdminConnection> admin_;
};

// Connections made and closed from several threads at once: each new one
// joins the threads of those already closed while others are still ending.
// None may be dropped unjoined (that ends the process), and none is left
// for the application's end.
TEST(SQLConnectionThreads, ClosedConnectionsAreJoinedWhileOthersEnd)
{
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t)
        makers.emplace_back([] {
            for (int i = 0; i < 300; ++i) SQLConnection connection;
        });
    for (auto& maker : makers) maker.join();
    EXPECT_EQ(joinConnectionThreads(), 0);
}

TEST_F(SQLConnectionTest, InitGivesAHelperOnlyForAVerifiedTlsLogin)
{
    SilentPort silent;
    SilentPort closed;
    const int closedPort = closed.port();
    closed.close();

    struct Case {
        const char* what;
        SQLCreds creds;
        bool connects;
        SQLLimits limits = {};
    };
    auto with = [&](auto change) {
        SQLCreds c = env_.creds();
        change(c);
        return c;
    };
    std::vector<Case> cases{
        {"valid", env_.creds(), true},
        {"localhost over TCP", with([](SQLCreds& c) { c.host = "localhost"; }), true},
        {"restricted user", with([&](SQLCreds& c) {
             c.userName = env_.restrictedUser;
             c.password = env_.restrictedPassword;
         }),
            true},
        {"wrong password", with([](SQLCreds& c) { c.password = "wrong"; }), false},
        {"unknown database", with([](SQLCreds& c) { c.databaseName = "no_such_db"; }), false},
        {"server without TLS", with([&](SQLCreds& c) { c.port = env_.noTlsPort; }), false},
        {"certificate for another host", with([&](SQLCreds& c) { c.port = env_.wrongNamePort; }), false},
        {"closed port", with([&](SQLCreds& c) { c.port = closedPort; }), false},
        // Given up by the connect limit (a short one here): were it not,
        // the wait below would miss its deadline.
        {"port that never answers", with([&](SQLCreds& c) { c.port = silent.port(); }), false, kShortLimits},
        {"port out of range", with([](SQLCreds& c) { c.port = 70000; }), false},
    };
    if (!env_.ed25519User.isEmpty()) {
        // The server asks for an authentication method outside the two allowed.
        cases.push_back({"ed25519 account", with([&](SQLCreds& c) {
                             c.userName = env_.ed25519User;
                             c.password = env_.ed25519Password;
                         }),
            false});
    }

    const long long acceptsBefore = sslAccepts();
    // All at once: each helper has its own connection and thread.
    std::vector<QCoro::Task<std::shared_ptr<SQLHelper>>> tasks;
    for (const auto& c : cases) tasks.push_back(SQLHelper::init(c.creds, c.limits));
    for (size_t i = 0; i < cases.size(); ++i) {
        auto helper = awaitOutcome(std::move(tasks[i]));
        ASSERT_TRUE(helper.value) << cases[i].what; // init never throws
        EXPECT_EQ(*helper.value != nullptr, cases[i].connects) << cases[i].what;
        if (*helper.value) {
            auto n = awaitOutcome((*helper.value)->count(std::nullopt, "authors", QStringLiteral("id")));
            EXPECT_EQ(n.value, 4) << cases[i].what;
        }
    }
    // Every successful login used TLS (the localhost one included).
    EXPECT_GE(sslAccepts() - acceptsBefore, 3);

    // A refused login is told apart from a server that cannot be reached.
    auto refused = awaitOutcome(SQLHelper::open(with([](SQLCreds& c) { c.password = "wrong-Pw-123"; })));
    ASSERT_TRUE(refused.value);
    ASSERT_TRUE(refused.value->refusal.has_value());
    EXPECT_TRUE(refused.value->refusal->startsWith("The MySQL server refused the user name or password"))
        << refused.value->refusal->toStdString();
    EXPECT_FALSE(refused.value->refusal->contains("wrong-Pw-123"));
    auto unreachable = awaitOutcome(SQLHelper::open(with([&](SQLCreds& c) { c.port = closedPort; })));
    ASSERT_TRUE(unreachable.value);
    EXPECT_FALSE(unreachable.value->helper);
    ASSERT_TRUE(unreachable.value->refusal.has_value());
    EXPECT_FALSE(unreachable.value->refusal->startsWith("The MySQL server refused the user name or password"))
        << unreachable.value->refusal->toStdString();
}

TEST_F(SQLConnectionTest, Ed25519AccountIsReachableWithoutTheRestriction)
{
    if (env_.ed25519User.isEmpty()) GTEST_SKIP() << "the server has no ed25519 plugin";
    // The refusal above comes from the restriction, not from the account.
    MYSQL* mysql = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const my_bool yes = 1;
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
    mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
    const bool ok
        = mysql_real_connect(mysql, env_.host.toUtf8().constData(), env_.ed25519User.toUtf8().constData(),
              env_.ed25519Password.toUtf8().constData(), nullptr, static_cast<unsigned>(env_.port), nullptr, 0)
        != nullptr;
    EXPECT_TRUE(ok) << mysql_error(mysql);
    mysql_close(mysql);
}

TEST_F(SQLConnectionTest, StatementsCompleteInCallOrder)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.queue_order");
    admin_->exec("CREATE TABLE vantrel_scratch.queue_order (id INT NOT NULL PRIMARY KEY, v VARCHAR(10))");
    admin_->exec("INSERT INTO vantrel_scratch.queue_order VALUES (1, 'a'), (2, 'b')");
    auto helper = connectScratch();
    ASSERT_TRUE(helper);

    // Sent without waiting, as the table view sends them.
    auto count = helper->count(std::nullopt, "queue_order", QStringLiteral("id"));
    auto page = helper->loadData(0, SQLSort{}, std::nullopt, "queue_order");
    auto insert = writeError(helper->insertRowReporting(SQLValues{{"id", "3"}, {"v", "c"}}, "queue_order"));
    auto read = helper->fetchRowDetails(SQLRowKey{{"id", "3"}}, "queue_order");
    auto update = writeError(helper->updateRowReporting(SQLValues{{"v", "d"}}, "queue_order", SQLRowKey{{"id", "3"}}));
    auto reread = helper->fetchRowDetails(SQLRowKey{{"id", "3"}}, "queue_order");
    auto remove = deleted(helper->deleteRowReporting(SQLRowKey{{"id", "3"}}, "queue_order"));
    auto recount = helper->count(std::nullopt, "queue_order", QStringLiteral("id"));

    auto recounted = awaitOutcome(std::move(recount));
    EXPECT_TRUE(count.isReady());
    EXPECT_TRUE(page.isReady());
    EXPECT_TRUE(remove.isReady());
    EXPECT_EQ(recounted.value, 2);
    EXPECT_EQ(awaitOutcome(std::move(count)).value, 2);
    auto rows = awaitOutcome(std::move(page));
    ASSERT_TRUE(rows.value);
    EXPECT_EQ(rows.value->size(), 2u);
    EXPECT_EQ(awaitOutcome(std::move(insert)).value, std::optional<std::optional<QString>>(std::optional<QString>()));
    auto first = awaitOutcome(std::move(read));
    ASSERT_TRUE(first.value) << *first.error;
    EXPECT_EQ(first.value->value("v"), QString("c"));
    EXPECT_EQ(awaitOutcome(std::move(update)).value, std::optional<std::optional<QString>>(std::optional<QString>()));
    auto second = awaitOutcome(std::move(reread));
    ASSERT_TRUE(second.value) << *second.error;
    EXPECT_EQ(second.value->value("v"), QString("d"));
    EXPECT_EQ(awaitOutcome(std::move(remove)).value, true);
    admin_->exec("DROP TABLE vantrel_scratch.queue_order");
}

// A statement queued behind one that holds the connection for longer than
// the queue limit fails; the one holding it still completes. Destroying the
// helper meanwhile returns while that statement is still blocked.
TEST_F(SQLConnectionTest, QueueLimitAndDestruction)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.queue_lock");
    admin_->exec("CREATE TABLE vantrel_scratch.queue_lock (id INT NOT NULL PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB");
    admin_->exec("INSERT INTO vantrel_scratch.queue_lock VALUES (1, 'a'), (2, 'b')");
    auto helper = connectScratch(kShortLimits);
    ASSERT_TRUE(helper);

    // The administrative connection holds row 1, so an update of it waits.
    admin_->exec("START TRANSACTION");
    admin_->exec("SELECT * FROM vantrel_scratch.queue_lock WHERE id = 1 FOR UPDATE");
    auto blocked = writeError(helper->updateRowReporting(SQLValues{{"v", "x"}}, "queue_lock", SQLRowKey{{"id", "1"}}));
    auto waiting = helper->count(std::nullopt, "queue_lock", QStringLiteral("id"));
    auto waitingWrite = deleted(helper->deleteRowReporting(SQLRowKey{{"id", "2"}}, "queue_lock"));
    auto failed = awaitOutcome(std::move(waiting));
    ASSERT_TRUE(failed.error);
    // Failed by the queue's timer, not by the server.
    EXPECT_EQ(*failed.error, "The statement waited more than 1 second for the connection");
    EXPECT_EQ(awaitOutcome(std::move(waitingWrite)).value, false); // delete reports failure as false
    EXPECT_FALSE(blocked.isReady());

    // A statement sent now waits behind the blocked one; destroying the helper fails it at once.
    auto late = helper->loadData(0, SQLSort{}, std::nullopt, "queue_lock");
    // The row is still locked, so a destructor that waited for the thread
    // would never return.
    helper.reset();
    EXPECT_FALSE(blocked.isReady());
    auto lateResult = awaitOutcome(std::move(late));
    ASSERT_TRUE(lateResult.error);
    EXPECT_NE(lateResult.error->find("closed"), std::string::npos) << *lateResult.error;

    // The statement in progress finishes on its own once the row is free.
    admin_->exec("ROLLBACK");
    auto done = awaitOutcome(std::move(blocked));
    EXPECT_EQ(done.value, std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_EQ(admin_->query("SELECT v FROM vantrel_scratch.queue_lock WHERE id = 1")[0][0], QByteArray("x"));
    EXPECT_EQ(admin_->query("SELECT COUNT(*) FROM vantrel_scratch.queue_lock")[0][0], QByteArray("2"));
    admin_->exec("DROP TABLE vantrel_scratch.queue_lock");
}

TEST_F(SQLConnectionTest, LostConnectionIsOpenedAgainOnceByTheNextStatement)
{
    const QString user = QStringLiteral("vantrel_drop_%1").arg(QCoreApplication::applicationPid());
    const QString account = "'" + user + "'@'%'";
    admin_->exec("DROP USER IF EXISTS " + account);
    admin_->exec("CREATE USER " + account + " IDENTIFIED VIA mysql_native_password USING PASSWORD('dropme')");
    admin_->exec("GRANT ALL ON vantrel_scratch.* TO " + account);
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.reconnect_log");
    admin_->exec("CREATE TABLE vantrel_scratch.reconnect_log (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10))");
    admin_->exec("INSERT INTO vantrel_scratch.reconnect_log (v) VALUES ('a'), ('b')");
    SQLCreds creds = env_.creds();
    creds.userName = user;
    creds.password = "dropme";
    creds.databaseName = env_.scratchDatabase;
    const auto rows = [](const std::shared_ptr<SQLHelper>& h) {
        return awaitOutcome(h->count(std::nullopt, "reconnect_log", std::nullopt));
    };
    auto init = awaitOutcome(SQLHelper::init(creds));
    ASSERT_TRUE(init.value && *init.value);
    auto helper = *init.value;
    EXPECT_EQ(rows(helper).value, 2);
    const auto killConnection = [&] {
        const auto ids = admin_->query("SELECT id FROM information_schema.processlist WHERE user = '" + user + "'");
        ASSERT_EQ(ids.size(), 1u);
        admin_->exec("KILL CONNECTION " + QString::fromUtf8(*ids[0][0]));
    };

    // A read after the loss is answered on a new connection.
    killConnection();
    EXPECT_EQ(rows(helper).value, 2);
    // A write too, exactly once: the connection is found lost before the write is sent.
    killConnection();
    auto write = awaitOutcome(writeError(helper->insertRowReporting(SQLValues{{"v", "x"}}, "reconnect_log")));
    ASSERT_TRUE(write.value);
    EXPECT_EQ(*write.value, std::nullopt) << (*write.value).value_or("").toStdString();
    EXPECT_EQ(rows(helper).value, 3);

    // While the server refuses the account, each statement tries once and fails at once with the client's error.
    admin_->exec("ALTER USER " + account + " ACCOUNT LOCK");
    killConnection();
    for (int i = 0; i < 2; ++i) {
        std::optional<Failure> failure;
        try {
            await(helper->count(std::nullopt, "reconnect_log", std::nullopt));
        } catch (const AwaitTimeout&) {
            throw;
        } catch (...) {
            failure = failureOf(std::current_exception());
        }
        ASSERT_TRUE(failure) << "statement " << i;
        EXPECT_TRUE(failure->message.startsWith("ERROR ")) << failure->message.toStdString();
        EXPECT_EQ(failure->kind, Failure::Kind::connectionLost) << failureKindName(failure->kind);
    }
    admin_->exec("ALTER USER " + account + " ACCOUNT UNLOCK");
    EXPECT_EQ(rows(helper).value, 3);
    helper.reset();
    admin_->exec("DROP USER " + account);
    admin_->exec("DROP TABLE vantrel_scratch.reconnect_log");
}

TEST_F(SQLConnectionTest, DestroyedHelperClosesItsConnection)
{
    const QString user = QStringLiteral("vantrel_close_%1").arg(QCoreApplication::applicationPid());
    admin_->exec("DROP USER IF EXISTS '" + user + "'@'%'");
    admin_->exec("CREATE USER '" + user + "'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('closeme')");
    admin_->exec("GRANT SELECT ON vantrel_test.* TO '" + user + "'@'%'");
    SQLCreds creds = env_.creds();
    creds.userName = user;
    creds.password = "closeme";
    auto init = awaitOutcome(SQLHelper::init(creds));
    ASSERT_TRUE(init.value && *init.value);
    const QString countSql = "SELECT COUNT(*) FROM information_schema.processlist WHERE user = '" + user + "'";
    EXPECT_EQ(admin_->query(countSql)[0][0], QByteArray("1"));
    init.value->reset();
    EXPECT_TRUE(waitFor([&] { return admin_->query(countSql)[0][0] == QByteArray("0"); }));
    admin_->exec("DROP USER '" + user + "'@'%'");
}

TEST_F(SQLConnectionTest, SessionUsesUtf8mb4WithGeneralCollation)
{
    // The session's own settings, read through the catalogue like any table.
    SQLCreds creds = env_.creds();
    creds.databaseName = "information_schema";
    auto init = awaitOutcome(SQLHelper::init(creds));
    ASSERT_TRUE(init.value && *init.value);
    std::map<QString, QString> settings;
    for (const SearchSQL& search : {SearchSQL{QString("VARIABLE_NAME"), QString("CHARACTER_SET_"), SearchMatch::startsWith},
             SearchSQL{QString("VARIABLE_NAME"), QString("COLLATION_CONNECTION"), SearchMatch::equals}}) {
        auto rows = awaitOutcome(
            (*init.value)->loadData(0, SQLSort{"VARIABLE_NAME", SQLSortOrder::ascending}, search, "SESSION_VARIABLES"));
        ASSERT_TRUE(rows.value) << *rows.error;
        for (const auto& row : *rows.value) settings[row.required("VARIABLE_NAME")] = row.required("VARIABLE_VALUE");
    }
    EXPECT_EQ(settings["CHARACTER_SET_CLIENT"], "utf8mb4");
    EXPECT_EQ(settings["CHARACTER_SET_CONNECTION"], "utf8mb4");
    EXPECT_EQ(settings["CHARACTER_SET_RESULTS"], "utf8mb4");
    EXPECT_EQ(settings["COLLATION_CONNECTION"], "utf8mb4_general_ci");
}

// What a failed statement stands for, as the screens get it: the server's
// refusals with their number and kind, and a connection lost under a
// transaction (which is never opened again behind the transaction's back).
TEST_F(SQLConnectionTest, FailuresSayWhatKindTheyAre)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.failure_kinds");
    admin_->exec("CREATE TABLE vantrel_scratch.failure_kinds (id INT NOT NULL PRIMARY KEY, v VARCHAR(3) NOT NULL)");
    admin_->exec("INSERT INTO vantrel_scratch.failure_kinds VALUES (1, 'a')");
    SQLCreds creds = env_.creds();
    creds.databaseName = env_.scratchDatabase;
    SQLSession session;
    ASSERT_TRUE(session.open(creds)) << session.openError().text;
    const auto failureOfStatement = [&session](const QByteArray& sql, const std::vector<SQLParam>& params) {
        try {
            session.execute(sql, params);
        } catch (...) {
            return failureOf(std::current_exception());
        }
        return Failure{Failure::Kind::other, "no failure", {}};
    };
    struct Case {
        const char* sql;
        std::vector<SQLParam> params;
        Failure::Kind kind;
        const char* code;
    };
    const Case cases[] = {
        {"INSERT INTO failure_kinds VALUES (1, 'b')", {}, Failure::Kind::conflict, "1062"},
        {"INSERT INTO failure_kinds VALUES (?, ?)", {std::int64_t(1), QString("b")}, Failure::Kind::conflict, "1062"},
        {"SELECT * FROM no_such_table", {}, Failure::Kind::notFound, "1146"},
        {"SELEKT 1", {}, Failure::Kind::invalid, "1064"},
        {"INSERT INTO failure_kinds VALUES (?, ?)", {std::int64_t(2), QString("toolong")}, Failure::Kind::invalid,
            "1406"},
        {"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'", {}, Failure::Kind::refused, "1644"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const Failure failure = failureOfStatement(c.sql, c.params);
        EXPECT_STREQ(failureKindName(failure.kind), failureKindName(c.kind)) << failure.message.toStdString();
        EXPECT_EQ(failure.code, c.code);
        EXPECT_FALSE(failure.message.isEmpty());
    }
    // Each left the connection open.
    EXPECT_EQ(session.execute("SELECT COUNT(*) FROM failure_kinds", {}).rows.size(), 1u);

    const QByteArray id = session.execute("SELECT CONNECTION_ID()", {}).rows.at(0).at(0).value_or(QString()).toUtf8();
    std::exception_ptr lost;
    try {
        session.inTransaction([&] {
            admin_->exec("KILL CONNECTION " + QString::fromUtf8(id));
            session.execute("SELECT 1", {});
            return true;
        });
    } catch (...) {
        lost = std::current_exception();
    }
    EXPECT_EQ(failureOf(lost).kind, Failure::Kind::connectionLost) << failureOf(lost).message.toStdString();
    admin_->exec("DROP TABLE vantrel_scratch.failure_kinds");
}

namespace {

// The failure a job ended with (`other` with "no failure" when it succeeded).
template <typename T> Failure failureOfJob(const std::shared_ptr<SQLTypedJob<T>>& job)
{
    try {
        await(async::takeResult(job->future()));
    } catch (...) {
        return failureOf(std::current_exception());
    }
    return {Failure::Kind::other, "no failure", {}};
}

} // namespace

// Cancelling a job that waits in the queue drops it (it never runs, and the
// statement before it goes on); cancelling a cancellable one that runs ends
// its statement on the server (KILL QUERY over a second connection), and the
// connection serves the next job.
TEST_F(SQLConnectionTest, CancelDropsAQueuedJobAndEndsARunningStatement)
{
    SQLCreds creds = env_.creds();
    creds.databaseName = env_.scratchDatabase;
    SQLConnection connection;
    auto open = std::make_shared<SQLTypedJob<bool>>([creds](SQLSession& session) { return session.open(creds); });
    connection.enqueue(open);
    ASSERT_TRUE(await(async::takeResult(open->future())));

    const QString marker = QStringLiteral("vantrel_cancel_%1").arg(QCoreApplication::applicationPid());
    const auto running = [&] {
        return admin_->query("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '%" + marker
                   + "%' AND id <> CONNECTION_ID()")[0][0]
            == QByteArray("1");
    };
    const QByteArray sleep = ("SELECT SLEEP(30) AS " + marker).toUtf8();
    async::TaskSlot sleepSlot;
    async::TaskSlot queuedSlot;
    auto sleeping = std::make_shared<SQLTypedJob<int>>([sleep](SQLSession& session) {
        session.execute(sleep, {});
        return 1;
    });
    connection.enqueue(sleeping, {sleepSlot.renew(), true});
    std::atomic<bool> queuedRan{false};
    auto queued = std::make_shared<SQLTypedJob<int>>([&queuedRan](SQLSession&) {
        queuedRan = true;
        return 2;
    });
    connection.enqueue(queued, {queuedSlot.renew(), true});
    ASSERT_TRUE(waitFor(running)) << "the statement never showed in the process list";

    queuedSlot.cancel();
    EXPECT_EQ(failureOfJob(queued).kind, Failure::Kind::cancelled);
    EXPECT_TRUE(running()) << "dropping the queued job ended the statement before it";

    sleepSlot.cancel();
    EXPECT_TRUE(waitFor([&] { return !running(); })) << "the statement still runs on the server";
    EXPECT_EQ(failureOfJob(sleeping).kind, Failure::Kind::cancelled);
    EXPECT_FALSE(queuedRan.load());

    auto next = std::make_shared<SQLTypedJob<QString>>(
        [](SQLSession& session) { return session.execute("SELECT 7", {}).rows.at(0).at(0).value_or(QString()); });
    connection.enqueue(next, {queuedSlot.renew(), true});
    EXPECT_EQ(await(async::takeResult(next->future())), QString("7"));
}
