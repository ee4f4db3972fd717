// SQLHelper when the network or the server misbehaves: a server that stops
// answering without closing the connection (through a relay that stops
// forwarding), a COMMIT whose answer is lost, and a statement cancelled
// while it runs; the SQL console on the same faults.
#include <gtest/gtest.h>

#include "mysql_test_env.h"
#include "sql_write_calls.h"
#include "sql/sql_connection.h"
#include "sql/sql_console_session.h"
#include "sql/sql_helper.h"
#include "support/loopback_relay.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Short enough for a test, long enough for a loaded machine to connect.
SQLLimits faultLimits()
{
    return SQLLimits{
        .connect = std::chrono::seconds(5), .queue = std::chrono::seconds(60), .reply = std::chrono::seconds(2)};
}

class SQLFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto env = mysqlTestEnv();
        if (!env) {
            VANTREL_NEEDS_SERVER("mariadb", "VANTREL_MYSQL_PORT is not set: no MariaDB test server (scripts/test.sh "
                                            "starts one with scripts/test-servers/mariadb.sh)");
        }
        env_ = *env;
        table_ = QStringLiteral("fault_%1").arg(QCoreApplication::applicationPid());
        admin_ = std::make_unique<AdminConnection>(env_);
        admin_->exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.`%2`").arg(env_.scratchDatabase, table_));
        admin_->exec(QStringLiteral("CREATE TABLE `%1`.`%2` (id INT PRIMARY KEY, v VARCHAR(20))")
                         .arg(env_.scratchDatabase, table_));
        admin_->exec(
            QStringLiteral("INSERT INTO `%1`.`%2` VALUES (1, 'one'), (2, 'two')").arg(env_.scratchDatabase, table_));

        // The test server's certificate names 127.0.0.1 (and localhost): the
        // relay listens there, so the host name is still verified.
        relay_ = std::make_unique<LoopbackRelay>(env_.host, env_.host, env_.port);
        SQLCreds creds = env_.creds();
        creds.databaseName = env_.scratchDatabase;
        creds.port = relay_->port();
        auto helper = awaitOutcome(SQLHelper::init(creds, faultLimits()));
        ASSERT_TRUE(helper.value && *helper.value) << "no connection through the relay";
        helper_ = *helper.value;
    }

    void TearDown() override
    {
        helper_.reset();
        relay_.reset();
        if (admin_) admin_->exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.`%2`").arg(env_.scratchDatabase, table_));
    }

    QString valueOf(int id)
    {
        const auto rows = admin_->query(
            QStringLiteral("SELECT v FROM `%1`.`%2` WHERE id = %3").arg(env_.scratchDatabase, table_).arg(id));
        return rows.empty() || !rows[0][0] ? QString() : QString::fromUtf8(*rows[0][0]);
    }

    MySQLTestEnv env_;
    QString table_;
    std::unique_ptr<AdminConnection> admin_;
    std::unique_ptr<LoopbackRelay> relay_;
    std::shared_ptr<SQLHelper> helper_;
};

// Runs `task` to its end in the background, leaving its outcome in `out`.
template <typename T> QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<std::optional<Outcome<T>>> out)
{
    Outcome<T> outcome;
    try {
        outcome.value.emplace(co_await task);
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    *out = std::move(outcome);
}

const std::string kNoReply = "The MySQL server stopped answering (no reply within 2 s).";

// A read and a write while the server is silent: each fails with the reply
// limit's text (not a client error code), the write is not carried out, and
// once the server answers again the next statement opens a new connection.
TEST_F(SQLFaultTest, SilentServerFailsWithinTheReplyLimitAndTheNextStatementReconnects)
{
    ASSERT_EQ(relay_->accepted(), 1);
    relay_->freeze();
    auto read = awaitOutcome(helper_->count(std::nullopt, table_, std::nullopt));
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, kNoReply);

    // The read closed the silent connection; the write's new one gets no
    // greeting from the silent network either, and is not sent.
    auto write = awaitOutcome(helper_->updateRowReporting(
        {{QStringLiteral("v"), QStringLiteral("frozen")}}, table_, {{QStringLiteral("id"), QStringLiteral("1")}}));
    ASSERT_TRUE(write.value && write.value->error);
    EXPECT_EQ(write.value->failedAs, Failure::Kind::noAnswer) << write.value->error->toStdString();
    relay_->resume();
    EXPECT_EQ(valueOf(1), QStringLiteral("one"));

    auto again = awaitOutcome(helper_->count(std::nullopt, table_, std::nullopt));
    ASSERT_TRUE(again.value) << *again.error;
    EXPECT_EQ(*again.value, 2);
    auto saved = awaitOutcome(writeError(helper_->updateRowReporting({{QStringLiteral("v"), QStringLiteral("thawed")}}, table_, {{QStringLiteral("id"), QStringLiteral("1")}})));
    ASSERT_TRUE(saved.value);
    EXPECT_FALSE(*saved.value) << saved.value->value_or(QString()).toStdString();
    EXPECT_EQ(valueOf(1), QStringLiteral("thawed"));
}

// A write on an idle connection that has gone silent: the check before the
// write finds the silence, so the write is never sent and says so plainly.
TEST_F(SQLFaultTest, WriteOnASilentConnectionIsNotSent)
{
    relay_->freeze();
    auto write = awaitOutcome(writeError(helper_->updateRowReporting({{QStringLiteral("v"), QStringLiteral("frozen")}}, table_, {{QStringLiteral("id"), QStringLiteral("2")}})));
    ASSERT_TRUE(write.value && *write.value);
    EXPECT_EQ((*write.value)->toStdString(), kNoReply);
    relay_->resume();
    EXPECT_EQ(valueOf(2), QStringLiteral("two"));
}

// The requests `write` sends through the relay, sent twice so that its
// statement is prepared already the second time, as it is when it is cut.
template <typename Write> int requestsOf(LoopbackRelay& relay, Write write)
{
    write();
    const int before = relay.requests();
    write();
    return relay.requests() - before;
}

// A save whose COMMIT is answered by a reset: once it reached the server the
// row is read back holding the new value ("saved"), and when it was dropped
// on the way, holding the value read ("not saved"); each checked against the
// table itself.
TEST_F(SQLFaultTest, SaveWhoseCommitAnswerIsLostIsReadBackAndToldSavedOrNot)
{
    struct Case {
        const char* name;
        bool reachServer;
        SQLAnswerCheck found;
        const char* stored;
        const char* ending;
    };
    const Case cases[] = {
        {"answer lost after the commit", true, SQLAnswerCheck::done, "written", "the change was saved."},
        {"commit lost on the way", false, SQLAnswerCheck::notDone, "one",
            "the change was not saved. Save again to write it."},
    };
    const SQLRowKey key{{QStringLiteral("id"), QStringLiteral("1")}};
    const SQLValues asRead{{QStringLiteral("v"), QStringLiteral("one")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        admin_->exec(QStringLiteral("UPDATE `%1`.`%2` SET v = 'one' WHERE id = 1").arg(env_.scratchDatabase, table_));
        const int save = requestsOf(*relay_, [&] {
            auto same = awaitOutcome(helper_->updateRowReporting(asRead, table_, key, asRead));
            ASSERT_TRUE(same.value && same.value->ok()) << same.value->error.value_or(QString()).toStdString();
        });
        ASSERT_GT(save, 1);
        relay_->cutAfter(save - 1, c.reachServer);
        auto cut = awaitOutcome(
            helper_->updateRowReporting({{QStringLiteral("v"), QStringLiteral("written")}}, table_, key, asRead));
        ASSERT_TRUE(cut.value) << *cut.error;
        EXPECT_EQ(cut.value->answerLost, c.found);
        const QString told = cut.value->error.value_or(cut.value->notice.value_or(QString()));
        EXPECT_TRUE(told.startsWith(QStringLiteral("The answer to the save was lost (ERROR ")));
        EXPECT_TRUE(told.endsWith(QStringLiteral("The row was read again: ") + QString::fromUtf8(c.ending)))
            << told.toStdString();
        EXPECT_EQ(cut.value->ok(), c.found == SQLAnswerCheck::done);
        ASSERT_TRUE(cut.value->storedRow);
        EXPECT_EQ(cut.value->storedRow->at(1).second, QString::fromUtf8(c.stored));
        EXPECT_EQ(valueOf(1), QString::fromUtf8(c.stored));
    }
}

// The same for a delete: the row gone means it was deleted, the row still
// there that it was not.
TEST_F(SQLFaultTest, DeleteWhoseCommitAnswerIsLostLooksForTheRow)
{
    struct Case {
        const char* name;
        int id;
        bool reachServer;
        bool deleted;
        const char* told;
    };
    const Case cases[] = {
        {"answer lost after the commit", 1, true, true, "The table was read again: the row was deleted."},
        {"commit lost on the way", 2, false, false,
            "The table was read again: the row is still there, so it was not deleted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A delete of a row that is not there has the same requests.
        const int remove = requestsOf(*relay_, [&] {
            auto none = awaitOutcome(helper_->deleteRowReporting({{QStringLiteral("id"), QStringLiteral("99")}}, table_));
            ASSERT_TRUE(none.value && !none.value->error) << none.value->error.value_or(QString()).toStdString();
        });
        relay_->cutAfter(remove - 1, c.reachServer);
        auto cut = awaitOutcome(helper_->deleteRowReporting({{QStringLiteral("id"), QString::number(c.id)}}, table_));
        ASSERT_TRUE(cut.value) << *cut.error;
        EXPECT_EQ(cut.value->deleted, c.deleted);
        EXPECT_EQ(cut.value->answerLost, c.deleted ? SQLAnswerCheck::done : SQLAnswerCheck::notDone);
        const QString told = cut.value->error.value_or(cut.value->notice.value_or(QString()));
        EXPECT_TRUE(told.startsWith(QStringLiteral("The answer to the delete was lost (ERROR ")));
        EXPECT_TRUE(told.endsWith(QString::fromUtf8(c.told))) << told.toStdString();
        EXPECT_EQ(valueOf(c.id).isEmpty(), c.deleted);
    }
}

// An insert whose COMMIT is answered by a reset: the new row is looked for
// once the lost connection has ended, by the key given, by the number the
// server gave it, or (a table without a key) by its values, and the user is
// told saved or not saved; each checked against the table itself.
TEST_F(SQLFaultTest, InsertWhoseCommitAnswerIsLostLooksForTheNewRow)
{
    const QString db = env_.scratchDatabase;
    const QString numbered = table_ + QStringLiteral("_ai");
    const QString keyless = table_ + QStringLiteral("_nokey");
    admin_->exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.`%2`, `%1`.`%3`").arg(db, numbered, keyless));
    admin_->exec(QStringLiteral("CREATE TABLE `%1`.`%2` (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(20))").arg(db, numbered));
    admin_->exec(QStringLiteral("CREATE TABLE `%1`.`%2` (v VARCHAR(20), n INT NULL)").arg(db, keyless));
    struct Case {
        const char* name;
        QString table;
        bool keyGiven; // the id is typed in
        bool reachServer;
    };
    const Case cases[] = {
        {"key given, answer lost after the commit", table_, true, true},
        {"key given, commit lost on the way", table_, true, false},
        {"numbered by the server, answer lost after the commit", numbered, false, true},
        {"numbered by the server, commit lost on the way", numbered, false, false},
        {"no key, answer lost after the commit", keyless, false, true},
        {"no key, commit lost on the way", keyless, false, false},
    };
    int id = 10;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto insert = [&](const QString& v) {
            SQLValues values{{QStringLiteral("v"), v}};
            if (c.keyGiven) values.emplace_back(QStringLiteral("id"), QString::number(id++));
            return helper_->insertRowReporting(values, c.table);
        };
        const int save = requestsOf(*relay_, [&] {
            auto plain = awaitOutcome(insert(QStringLiteral("plain")));
            ASSERT_TRUE(plain.value && plain.value->ok()) << plain.value->error.value_or(QString()).toStdString();
        });
        ASSERT_GT(save, 1);
        const QString written = QStringLiteral("cut %1").arg(++n);
        relay_->cutAfter(save - 1, c.reachServer);
        auto cut = awaitOutcome(insert(written));
        ASSERT_TRUE(cut.value) << *cut.error;
        EXPECT_EQ(cut.value->answerLost, c.reachServer ? SQLAnswerCheck::done : SQLAnswerCheck::notDone);
        EXPECT_EQ(cut.value->ok(), c.reachServer);
        const QString told = cut.value->error.value_or(cut.value->notice.value_or(QString()));
        EXPECT_TRUE(told.startsWith(QStringLiteral("The answer to the save was lost (ERROR "))) << told.toStdString();
        EXPECT_TRUE(told.endsWith(c.reachServer ? QStringLiteral("The table was read again: the new row was saved.")
                                                : QStringLiteral("the new row was not saved. Save again to write it.")))
            << told.toStdString();
        const auto stored = admin_->query(
            QStringLiteral("SELECT COUNT(*) FROM `%1`.`%2` WHERE v = '%3'").arg(db, c.table, written));
        EXPECT_EQ(stored[0][0], c.reachServer ? QByteArray("1") : QByteArray("0"));
    }
    admin_->exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.`%2`, `%1`.`%3`").arg(db, numbered, keyless));
}

// A console that goes through the relay, opened, telling what it finds of
// silent statements.
struct RelayedConsole {
    RelayedConsole(const MySQLTestEnv& env, int port, std::chrono::milliseconds silence)
    {
        SQLCreds creds = env.creds();
        creds.databaseName = env.scratchDatabase;
        creds.port = port;
        session = std::make_unique<SQLConsoleSession>(creds);
        session->setSilenceLimit(silence);
        QObject::connect(session.get(), &SQLConsoleSession::silent, [this](const QString& text) { told << text; });
        await(session->open());
    }
    std::unique_ptr<SQLConsoleSession> session;
    QStringList told;
};

// A console UPDATE whose answer is lost after the server carried it out:
// the outcome is said to be unknown, nothing invites running it again, and
// the table shows it applied once.
TEST_F(SQLFaultTest, ConsoleWriteWhoseAnswerIsLostIsUnknownAndNotOfferedAgain)
{
    RelayedConsole console(env_, relay_->port(), SQLConsoleSession::kDefaultSilenceLimit);
    relay_->cutReplies(1);
    auto outcome = awaitOutcome(console.session->run(
        QStringLiteral("UPDATE `%1` SET v = CONCAT(v, '+') WHERE id = 1").arg(table_)));
    ASSERT_TRUE(outcome.value) << *outcome.error;
    EXPECT_FALSE(outcome.value->ok);
    EXPECT_TRUE(outcome.value->outcomeUnknown);
    const QString error = outcome.value->error;
    EXPECT_TRUE(error.contains(QStringLiteral("so the outcome is unknown: the statement may or may not have been "
                                              "carried out")))
        << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("run it again"), Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("try again"), Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_TRUE(waitFor([&] { return valueOf(1) == QStringLiteral("one+"); })) << valueOf(1).toStdString();

    // A read that loses its answer is only a lost connection.
    auto reopened = awaitOutcome(console.session->run(QStringLiteral("SELECT 1")));
    ASSERT_TRUE(reopened.value && reopened.value->ok);
    relay_->cutReplies(1);
    auto read = awaitOutcome(console.session->run(QStringLiteral("SELECT v FROM `%1`").arg(table_)));
    ASSERT_TRUE(read.value) << *read.error;
    EXPECT_FALSE(read.value->outcomeUnknown);
    EXPECT_TRUE(read.value->error.endsWith(QStringLiteral("The connection was lost; the next statement opens it again.")))
        << read.value->error.toStdString();
    EXPECT_EQ(valueOf(1), QStringLiteral("one+"));
}

// A statement on a connection gone silent is reported once the silence limit
// has passed (the server cannot be reached on the second connection either),
// and Cancel ends it all the same: the connection is closed from this side
// and the outcome is unknown.
TEST_F(SQLFaultTest, ConsoleStatementOnADeadConnectionIsReportedAndCancelled)
{
    RelayedConsole console(env_, relay_->port(), std::chrono::seconds(1));
    relay_->freeze();
    auto outcome = std::make_shared<std::optional<Outcome<SQLConsoleOutcome>>>();
    auto running = collect(
        console.session->run(QStringLiteral("UPDATE `%1` SET v = 'frozen' WHERE id = 2").arg(table_)), outcome);
    ASSERT_TRUE(waitFor([&] { return !console.told.isEmpty(); }));
    EXPECT_TRUE(console.told.front().startsWith(QStringLiteral("No answer from the server for ")))
        << console.told.front().toStdString();
    EXPECT_TRUE(console.told.front().contains(QStringLiteral("it cannot be reached on a second connection")))
        << console.told.front().toStdString();
    EXPECT_FALSE(outcome->has_value());

    auto cancelled = awaitOutcome(console.session->cancel());
    ASSERT_TRUE(cancelled.value) << *cancelled.error;
    EXPECT_TRUE(*cancelled.value);
    ASSERT_TRUE(waitFor([&] { return outcome->has_value(); }));
    ASSERT_TRUE((*outcome)->value) << *(*outcome)->error;
    EXPECT_TRUE((*outcome)->value->cancelled);
    EXPECT_TRUE((*outcome)->value->outcomeUnknown);
    EXPECT_TRUE((*outcome)->value->error.contains(QStringLiteral("the outcome is unknown")))
        << (*outcome)->value->error.toStdString();
    relay_->resume();
}

// A statement the server is still working on is not a lost answer: the
// console says so and the statement ends as usual.
TEST_F(SQLFaultTest, ConsoleTellsALongStatementFromALostAnswer)
{
    RelayedConsole console(env_, relay_->port(), std::chrono::milliseconds(500));
    auto outcome = awaitOutcome(console.session->run(QStringLiteral("SELECT SLEEP(3)")));
    ASSERT_TRUE(outcome.value) << *outcome.error;
    EXPECT_TRUE(outcome.value->ok) << outcome.value->error.toStdString();
    ASSERT_FALSE(console.told.isEmpty());
    EXPECT_TRUE(console.told.front().endsWith(QStringLiteral("the server is still running the statement.")))
        << console.told.front().toStdString();
}

// Cancelling a statement that waits for a table lock: it is killed on the
// server (through a second connection), fails with the server's text, and
// the same connection carries the next statement.
TEST_F(SQLFaultTest, CancelStopsTheRunningStatementAndKeepsTheConnection)
{
    AdminConnection locker(env_);
    locker.exec(QStringLiteral("LOCK TABLES `%1`.`%2` WRITE").arg(env_.scratchDatabase, table_));
    async::TaskSlot read;
    auto page = std::make_shared<std::optional<Outcome<std::vector<SQLRow>>>>();
    auto reading = collect(helper_->loadData(0, SQLSort{}, std::nullopt, table_, read.renew()), page);
    ASSERT_TRUE(waitFor([&] { return helper_->isRunning(); }));

    read.cancel();
    ASSERT_TRUE(waitFor([&] { return page->has_value(); }));
    ASSERT_TRUE((*page)->error);
    EXPECT_EQ(*(*page)->error, "The work was cancelled.");
    EXPECT_TRUE(waitFor([&] { return !helper_->isRunning(); }));

    // The lock is still held: the statement ended because it was killed.
    locker.exec(QStringLiteral("INSERT INTO `%1`.`%2` VALUES (3, 'three')").arg(env_.scratchDatabase, table_));
    locker.exec(QStringLiteral("UNLOCK TABLES"));
    auto after = awaitOutcome(helper_->count(std::nullopt, table_, std::nullopt));
    ASSERT_TRUE(after.value) << *after.error;
    EXPECT_EQ(*after.value, 3);
    // One connection for the statements and one for the kill: the first was
    // not opened again.
    EXPECT_EQ(relay_->accepted(), 2);
}

// The end of the application ends every connection thread: a connect that
// gets no answer is given up at once, and a statement still waiting for the
// server is cut off after the grace time, so that no thread is left behind
// to run into the program's own clean-up.
TEST_F(SQLFaultTest, NoConnectionThreadOutlivesTheApplication)
{
    const SQLLimits patient{
        .connect = std::chrono::seconds(60), .queue = std::chrono::seconds(60), .reply = std::chrono::seconds(60)};
    SQLCreds creds = env_.creds();
    creds.databaseName = env_.scratchDatabase;
    creds.port = relay_->port();
    auto slow = awaitOutcome(SQLHelper::init(creds, patient));
    ASSERT_TRUE(slow.value && *slow.value);
    relay_->freeze();

    auto waiting = std::make_shared<std::optional<Outcome<std::int64_t>>>();
    auto counting = collect((*slow.value)->count(std::nullopt, table_, std::nullopt), waiting);
    auto connecting = std::make_shared<std::optional<Outcome<std::shared_ptr<SQLHelper>>>>();
    auto opening = collect(SQLHelper::init(creds, patient), connecting);
    ASSERT_TRUE(waitFor([&] { return relay_->accepted() == 3; }));

    EXPECT_EQ(joinConnectionThreads(std::chrono::milliseconds(200)), 0);
    ASSERT_TRUE(waitFor([&] { return waiting->has_value() && connecting->has_value(); }));
    EXPECT_TRUE((*waiting)->error.has_value());
    EXPECT_FALSE((*connecting)->value && *(*connecting)->value);
}

} // namespace
