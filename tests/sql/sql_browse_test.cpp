// What the table view reads through SQLHelper, against a scratch table of the
// real MariaDB server: searches that mean what they say, counts beside the
// page on a second connection, views, and a row lock met by an update.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "mysql_test_env.h"
#include "sql/sql_console_session.h"
#include "sql/sql_helper.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

QStringList ids(const std::vector<SQLRow>& rows)
{
    QStringList out;
    for (const auto& row : rows) out << row.value(QStringLiteral("id")).value_or(QStringLiteral("<NULL>"));
    return out;
}

class SQLBrowseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VANTREL_REQUIRE_MYSQL(env);
        env_ = env;
        admin_ = std::make_unique<AdminConnection>(env_);
        admin_->exec("DROP VIEW IF EXISTS vantrel_scratch.probe_view");
        admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.search_probe, vantrel_scratch.count_free");
        admin_->exec("CREATE TABLE vantrel_scratch.search_probe (id INT NOT NULL PRIMARY KEY, name VARCHAR(40), "
                     "amount DECIMAL(10,2), ratio DOUBLE, born DATE, seen DATETIME, big BIGINT UNSIGNED) ENGINE=InnoDB");
        admin_->exec("INSERT INTO vantrel_scratch.search_probe VALUES "
                     "(1, 'a_b', 1.50, 0.5, '2024-03-05', '2024-03-05 10:00:00', 18446744073709551615), "
                     "(2, 'a%b', 10.00, 2.5, '2024-03-06', '2024-03-05 10:00:01', 18446744073709551614), "
                     "(3, 'a\\\\b', 100.25, 10, '2024-03-05', NULL, 1), "
                     "(10, 'axb', 11.00, NULL, NULL, NULL, NULL), "
                     "(11, 'it''s', NULL, NULL, NULL, NULL, NULL), "
                     "(21, 'ab_', NULL, NULL, NULL, NULL, NULL), "
                     "(100, 'wow!', NULL, NULL, NULL, NULL, NULL)");
        admin_->exec("CREATE VIEW vantrel_scratch.probe_view AS SELECT id, name FROM vantrel_scratch.search_probe "
                     "WHERE id < 20");
        SQLCreds creds = env_.creds();
        creds.databaseName = env_.scratchDatabase;
        SQLLimits limits;
        // A statement the server does not answer within 6 s is given up; the
        // server's lock wait is kept below that.
        limits.reply = std::chrono::seconds(6);
        auto helper = awaitOutcome(SQLHelper::init(creds, limits));
        ASSERT_TRUE(helper.value && *helper.value) << "could not connect to the test server";
        helper_ = *helper.value;
    }

    void TearDown() override
    {
        if (!admin_) return;
        admin_->exec("DROP VIEW IF EXISTS vantrel_scratch.probe_view");
        admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.search_probe, vantrel_scratch.count_free");
    }

    MySQLTestEnv env_;
    std::unique_ptr<AdminConnection> admin_;
    std::shared_ptr<SQLHelper> helper_;
};

TEST_F(SQLBrowseTest, SearchMatchesTheTextAsTypedAndEqualsComparesValues)
{
    const QString table = QStringLiteral("search_probe");
    const SQLSort byId{"id", SQLSortOrder::ascending};
    using M = SearchMatch;
    struct Case {
        const char* column;
        const char* text;
        M match;
        QStringList expected;
    };
    const Case cases[] = {
        // Wildcards and the escape character are plain characters.
        {"name", "_", M::contains, {"1", "21"}},
        {"name", "%", M::contains, {"2"}},
        {"name", "\\", M::contains, {"3"}},
        {"name", "!", M::contains, {"100"}},
        {"name", "'", M::contains, {"11"}},
        {"name", "a_", M::startsWith, {"1"}},
        {"name", "ab", M::startsWith, {"21"}},
        {"name", "a_b", M::equals, {"1"}},
        {"name", "a%b", M::equals, {"2"}},
        {"name", "a\\b", M::equals, {"3"}},
        {"name", "it's", M::equals, {"11"}},
        // Numbers: "equals" is the value, "contains" the text.
        {"id", "1", M::equals, {"1"}},
        {"id", " 1 ", M::equals, {"1"}},
        {"id", "1", M::contains, {"1", "10", "11", "21", "100"}},
        {"id", "1", M::startsWith, {"1", "10", "11", "100"}},
        {"amount", "1.5", M::equals, {"1"}},
        {"amount", "10", M::equals, {"2"}},
        {"amount", "1e1", M::equals, {"2"}},
        {"ratio", "2.5", M::equals, {"2"}},
        {"ratio", "10", M::equals, {"3"}},
        {"big", "18446744073709551614", M::equals, {"2"}}, // beyond a double's precision
        // Dates and times as values.
        {"born", "2024-03-05", M::equals, {"1", "3"}},
        {"seen", "2024-03-05 10:00:00", M::equals, {"1"}},
        {"seen", "2024-03-05 10:00:01", M::equals, {"2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.text + " match " + std::to_string(int(c.match)));
        const SearchSQL search{QString::fromUtf8(c.column), QString::fromUtf8(c.text), c.match};
        auto page = awaitOutcome(helper_->loadData(0, byId, search, table));
        ASSERT_TRUE(page.value) << *page.error;
        EXPECT_EQ(ids(*page.value), c.expected);
        auto counted = awaitOutcome(helper_->count(search, table, std::nullopt));
        ASSERT_TRUE(counted.value) << *counted.error;
        EXPECT_EQ(*counted.value, c.expected.size());
        auto beside = awaitOutcome(helper_->countBeside(search, table, std::nullopt));
        ASSERT_TRUE(beside.value) << *beside.error;
        EXPECT_EQ(*beside.value, c.expected.size());
    }

    // A text that is no number cannot equal a number: said, and nothing read.
    auto wrong = awaitOutcome(helper_->loadData(0, byId, SearchSQL{"id", "1abc", M::equals}, table));
    ASSERT_TRUE(wrong.error);
    EXPECT_EQ(*wrong.error, "\"1abc\" is not a number, and the column id holds numbers.");
    auto after = awaitOutcome(helper_->loadData(0, byId, std::nullopt, table));
    ASSERT_TRUE(after.value) << *after.error;
    EXPECT_EQ(after.value->size(), 7u);
}

// A count that waits (here for a lock) holds up neither pages nor rows of the
// first connection, and stops when cancelled; the next count works.
TEST_F(SQLBrowseTest, CountRunsBesideThePageAndCanBeCancelled)
{
    const QString table = QStringLiteral("search_probe");
    AdminConnection locker(env_);
    locker.exec("LOCK TABLES vantrel_scratch.search_probe WRITE");
    std::optional<std::int64_t> counted;
    std::optional<Failure> countFailure;
    async::TaskSlot countSlot;
    auto counting = [](std::shared_ptr<SQLHelper> h, QString t, async::CancelToken cancel,
                        std::optional<std::int64_t>* out, std::optional<Failure>* failed) -> QCoro::Task<> {
        try {
            auto task = h->countBeside(std::nullopt, t, std::nullopt, cancel);
            *out = co_await task;
        } catch (...) {
            *failed = failureOf(std::current_exception());
        }
    }(helper_, table, countSlot.renew(), &counted, &countFailure);
    ASSERT_TRUE(waitFor([&] { return helper_->isCounting(); }));

    // The first connection answers meanwhile, pages included.
    admin_->exec("CREATE TABLE vantrel_scratch.count_free (id INT NOT NULL PRIMARY KEY)");
    admin_->exec("INSERT INTO vantrel_scratch.count_free VALUES (1), (2)");
    auto page = awaitOutcome(helper_->loadData(0, SQLSort{}, std::nullopt, QStringLiteral("count_free")));
    ASSERT_TRUE(page.value) << *page.error;
    EXPECT_EQ(ids(*page.value), (QStringList{"1", "2"}));
    auto other = awaitOutcome(helper_->fetchTables());
    ASSERT_TRUE(other.value) << *other.error;
    EXPECT_TRUE(helper_->isCounting());

    // Cancelled, the count is stopped on the server while the lock is still held.
    countSlot.cancel();
    ASSERT_TRUE(waitFor([&] { return counted || countFailure; }));
    EXPECT_FALSE(counted);
    ASSERT_TRUE(countFailure);
    EXPECT_EQ(countFailure->kind, Failure::Kind::cancelled) << countFailure->message.toStdString();
    EXPECT_TRUE(waitFor([&] { return !helper_->isCounting(); }));
    locker.exec("UNLOCK TABLES");

    auto again = awaitOutcome(helper_->countBeside(std::nullopt, table, std::nullopt));
    ASSERT_TRUE(again.value) << *again.error;
    EXPECT_EQ(*again.value, 7);
}

// An update that meets a row lock fails with the server's lock wait, in
// words, before the client would give up on the server, and the connection
// stays; when this process's console holds the transaction, it says so.
TEST_F(SQLBrowseTest, LockWaitIsReportedAndTheConnectionStays)
{
    const QString table = QStringLiteral("search_probe");
    const SQLRowKey row{{QStringLiteral("id"), QStringLiteral("1")}};
    AdminConnection holder(env_);
    holder.exec("START TRANSACTION");
    holder.exec("SELECT * FROM vantrel_scratch.search_probe WHERE id = 1 FOR UPDATE");

    const SQLValues change{{QStringLiteral("name"), QStringLiteral("mine")}};
    auto blocked = awaitOutcome(helper_->updateRowReporting(change, table, row));
    ASSERT_TRUE(blocked.value) << *blocked.error;
    ASSERT_TRUE(blocked.value->error);
    const QString message = *blocked.value->error;
    EXPECT_TRUE(message.startsWith(QStringLiteral("The row is locked by another transaction (ERROR 1205")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("Try again once that transaction has ended."))) << message.toStdString();
    EXPECT_EQ(blocked.value->failedAs, Failure::Kind::conflict) << failureKindName(blocked.value->failedAs);
    holder.exec("ROLLBACK");

    // The same connection goes on: nothing was written, and the save works now.
    auto read = awaitOutcome(helper_->fetchRowDetails(row, table));
    ASSERT_TRUE(read.value) << *read.error;
    EXPECT_EQ(read.value->value(QStringLiteral("name")), QStringLiteral("a_b"));
    auto saved = awaitOutcome(helper_->updateRowReporting(change, table, row));
    ASSERT_TRUE(saved.value) << *saved.error;
    EXPECT_FALSE(saved.value->error) << saved.value->error->toStdString();

    // The console's own open transaction holds the lock: the message names it.
    SQLCreds creds = env_.creds();
    creds.databaseName = env_.scratchDatabase;
    SQLConsoleSession console(creds);
    ASSERT_NO_THROW(await(console.open()));
    ASSERT_TRUE(await(console.run(QStringLiteral("START TRANSACTION"))).ok);
    ASSERT_TRUE(await(console.run(QStringLiteral("UPDATE search_probe SET name = 'console' WHERE id = 1"))).ok);
    EXPECT_TRUE(SQLConsoleSession::anyOpenTransaction(creds));
    auto mine = awaitOutcome(helper_->updateRowReporting({{QStringLiteral("name"), QStringLiteral("again")}}, table, row));
    ASSERT_TRUE(mine.value && mine.value->error);
    EXPECT_TRUE(mine.value->error->contains(QStringLiteral("A SQL console of this project has an open transaction")))
        << mine.value->error->toStdString();
    auto deleting = awaitOutcome(helper_->deleteRowReporting(row, table));
    ASSERT_TRUE(deleting.value);
    EXPECT_FALSE(deleting.value->deleted);
    ASSERT_TRUE(deleting.value->error);
    EXPECT_TRUE(deleting.value->error->startsWith(QStringLiteral("The row is locked by another transaction")));
    ASSERT_NO_THROW(await(console.endTransaction(false)));
    EXPECT_FALSE(SQLConsoleSession::anyOpenTransaction(creds));
    auto after = awaitOutcome(helper_->updateRowReporting({{QStringLiteral("name"), QStringLiteral("again")}}, table, row));
    ASSERT_TRUE(after.value) << *after.error;
    EXPECT_FALSE(after.value->error) << after.value->error->toStdString();
}

// A view is listed as one, pages over all its columns, and is refused for
// writes by the browser with the reason; the console's kind of statement
// writes through it.
TEST_F(SQLBrowseTest, ViewsBrowseReadOnly)
{
    auto tables = awaitOutcome(helper_->fetchTables());
    ASSERT_TRUE(tables.value) << *tables.error;
    auto view = std::find_if(
        tables.value->begin(), tables.value->end(), [](const SQLSidebarMenu& t) { return t.name == "probe_view"; });
    ASSERT_NE(view, tables.value->end());
    EXPECT_TRUE(view->isView);
    EXPECT_FALSE(view->count);

    auto structure = awaitOutcome(helper_->fetchTableStructure(QStringLiteral("probe_view")));
    ASSERT_TRUE(structure.value) << *structure.error;
    EXPECT_TRUE(structure.value->isView);
    EXPECT_FALSE(structure.value->hasRowKey());
    ASSERT_TRUE(structure.value->readOnlyReason());
    EXPECT_EQ(*structure.value->readOnlyReason(), viewReadOnlyReason());
    EXPECT_TRUE(viewReadOnlyReason().startsWith(QStringLiteral("This is a view")));

    // Ordered by the chosen column, then by every other one (no key decides ties).
    admin_->exec("INSERT INTO vantrel_scratch.search_probe (id, name) VALUES (12, 'axb'), (5, 'axb')");
    auto page = awaitOutcome(
        helper_->loadData(0, SQLSort{"name", SQLSortOrder::descending}, std::nullopt, QStringLiteral("probe_view")));
    ASSERT_TRUE(page.value) << *page.error;
    ASSERT_EQ(page.value->size(), 7u);
    // The three rows named axb stand together, in the direction chosen.
    const QStringList order = ids(*page.value);
    const qsizetype first = order.indexOf(QStringLiteral("12"));
    EXPECT_EQ(order.mid(first, 3), (QStringList{"12", "10", "5"})) << order.join(',').toStdString();
    auto n = awaitOutcome(helper_->countBeside(std::nullopt, QStringLiteral("probe_view"), std::nullopt));
    ASSERT_TRUE(n.value) << *n.error;
    EXPECT_EQ(*n.value, 7);

    // The console's kind of statement writes through the (updatable) view.
    SQLCreds creds = env_.creds();
    creds.databaseName = env_.scratchDatabase;
    SQLConsoleSession console(creds);
    ASSERT_NO_THROW(await(console.open()));
    auto wrote = awaitOutcome(console.run(QStringLiteral("UPDATE probe_view SET name = 'through' WHERE id = 10")));
    ASSERT_TRUE(wrote.value) << *wrote.error;
    EXPECT_TRUE(wrote.value->ok) << wrote.value->error.toStdString();
    EXPECT_EQ(wrote.value->affectedRows, 1u);
    const auto stored = admin_->query("SELECT name FROM vantrel_scratch.search_probe WHERE id = 10");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(*stored[0][0], "through");
}

} // namespace
