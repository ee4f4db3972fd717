// A SQL console's connection against the MariaDB test server: results of
// every kind, rows streamed up to the limit and the whole result exported,
// Cancel, the transaction state, and statements run exactly as typed.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "mysql_test_env.h"
#include "sql/sql_console_session.h"

using namespace vantrel;
using namespace vantrel::test;

class SQLConsoleSessionTest : public ::testing::Test {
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
        creds_ = env_.creds();
        creds_.databaseName = env_.scratchDatabase;
        session_ = std::make_unique<SQLConsoleSession>(creds_);
        QObject::connect(session_.get(), &SQLConsoleSession::resultStarted,
            [this](int, std::shared_ptr<const SQLResultColumns> columns) {
                results_.push_back({columns->names(), {}});
            });
        QObject::connect(session_.get(), &SQLConsoleSession::rowsArrived,
            [this](int index, std::shared_ptr<const SQLResultData> rows) {
                ASSERT_LT(std::size_t(index), results_.size());
                for (std::size_t r = 0; r < rows->rowCount(); ++r) {
                    QStringList row;
                    for (int c = 0; c < rows->columnCount(); ++c) row << rows->cell(r, c).value_or("NULL");
                    results_[std::size_t(index)].rows << row.join('|');
                }
            });
        await(session_->open());
    }

    SQLConsoleOutcome run(const QString& sql, std::size_t limit = SQLConsoleSession::kDefaultRowLimit)
    {
        results_.clear();
        return await(session_->run(sql, limit));
    }

    struct Collected {
        QStringList columns;
        QStringList rows;
    };

    MySQLTestEnv env_;
    std::unique_ptr<AdminConnection> admin_;
    SQLCreds creds_;
    std::unique_ptr<SQLConsoleSession> session_;
    std::vector<Collected> results_;
};

TEST_F(SQLConsoleSessionTest, ShowsEveryKindOfResult)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.c_orders, vantrel_scratch.c_customers");
    admin_->exec("DROP PROCEDURE IF EXISTS vantrel_scratch.c_two_results");
    admin_->exec("CREATE TABLE vantrel_scratch.c_customers (id INT PRIMARY KEY, name VARCHAR(5))");
    admin_->exec("CREATE TABLE vantrel_scratch.c_orders (id INT PRIMARY KEY AUTO_INCREMENT, customer INT, total INT)");
    admin_->exec("INSERT INTO vantrel_scratch.c_customers VALUES (1, 'Ann'), (2, 'Bo')");
    admin_->exec("INSERT INTO vantrel_scratch.c_orders (customer, total) VALUES (1, 10), (1, 5), (2, 7)");
    admin_->exec(
        "CREATE PROCEDURE vantrel_scratch.c_two_results() BEGIN SELECT 1 AS a; SELECT 'x' AS b, NULL AS c; END");

    auto join = run("SELECT c.name, o.total FROM c_customers c JOIN c_orders o ON o.customer = c.id ORDER BY o.id");
    ASSERT_TRUE(join.ok) << join.error.toStdString();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].columns, QStringList({"name", "total"}));
    EXPECT_EQ(results_[0].rows, QStringList({"Ann|10", "Ann|5", "Bo|7"}));

    auto aggregate = run("SELECT customer, SUM(total) AS spent FROM c_orders GROUP BY customer ORDER BY customer");
    ASSERT_TRUE(aggregate.ok);
    EXPECT_EQ(results_[0].rows, QStringList({"1|15", "2|7"}));

    auto two = run("CALL c_two_results()");
    ASSERT_TRUE(two.ok) << two.error.toStdString();
    EXPECT_EQ(two.resultSets, 2);
    ASSERT_EQ(results_.size(), 2u);
    EXPECT_EQ(results_[1].columns, QStringList({"b", "c"}));
    EXPECT_EQ(results_[1].rows, QStringList({"x|NULL"}));

    auto none = run("SELECT * FROM c_orders WHERE total > 1000");
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.resultSets, 1);
    EXPECT_EQ(none.rowsRead, 0u);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].columns.size(), 3);

    auto insert = run("INSERT IGNORE INTO c_orders (customer, total) VALUES (2, 'lots')");
    ASSERT_TRUE(insert.ok) << insert.error.toStdString();
    EXPECT_TRUE(insert.changed);
    EXPECT_EQ(insert.affectedRows, 1u);
    EXPECT_EQ(insert.insertId, 4u);
    ASSERT_FALSE(insert.warnings.empty());
    EXPECT_EQ(insert.warnings[0].code, 1366u);

    // Rows changed, not rows matched: an UPDATE to the same value changes nothing.
    auto same = run("UPDATE c_orders SET total = 10 WHERE id = 1");
    EXPECT_EQ(same.affectedRows, 0u);

    auto error = run("SELECT name\nFROM c_customers\nWHERE id = 1 ORDER name");
    EXPECT_FALSE(error.ok);
    EXPECT_TRUE(error.error.startsWith("ERROR 1064 (42000)")) << error.error.toStdString();
    EXPECT_EQ(error.errorLine, 3);
    // The server points at the word after ORDER.
    EXPECT_EQ(error.errorOffset, QString("SELECT name\nFROM c_customers\nWHERE id = 1 ORDER ").size());
    // The console stays usable after an error.
    EXPECT_TRUE(run("SELECT 1").ok);
}

TEST_F(SQLConsoleSessionTest, KeepsRowsUpToTheLimitAndExportsThemAll)
{
    // 10,000 numbers from a 100-row recursion (the server limits recursion depth).
    const QString sql = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
                        "SELECT a.i * 100 + b.i + 1 AS i, CONCAT('row, \"', a.i * 100 + b.i + 1, '\"') AS label "
                        "FROM n a JOIN n b HAVING i <= 5000 ORDER BY i";
    auto outcome = run(sql, 1000);
    ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.rowLimitReached);
    EXPECT_EQ(outcome.rowsKept, 1000u);
    EXPECT_EQ(outcome.rowsRead, 5000u);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].rows.size(), 1000);
    EXPECT_EQ(results_[0].rows.last(), "1000|row, \"1000\"");

    QTemporaryDir dir;
    const QString path = dir.filePath("all.csv");
    EXPECT_EQ(await(session_->exportCsv(sql, path)), 5000u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5002); // header, 5000 rows, the empty piece after the last line break
    EXPECT_EQ(lines[0], "i,label");
    EXPECT_EQ(lines[1], "1,\"row, \"\"1\"\"\"");
    EXPECT_EQ(lines[5000], "5000,\"row, \"\"5000\"\"\"");

    auto noRows = awaitOutcome(session_->exportCsv("DO 1", dir.filePath("none.csv")));
    EXPECT_EQ(noRows.error, "The statement gives no rows to export.");
}

// The same file from the statement run again and streamed, and from the rows
// the console kept: each format and NULL mark, with texts that read as the
// mark, numbers past what a double holds, bytes, BIT, geometry and JSON.
TEST_F(SQLConsoleSessionTest, ExportsEachValueDistinguishablyInEachFormat)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.c_export");
    admin_->exec("CREATE TABLE vantrel_scratch.c_export (id INT PRIMARY KEY, t VARCHAR(20), big BIGINT, "
                 "u BIGINT UNSIGNED, d DECIMAL(6,2), dl DECIMAL(20,7), f DOUBLE, b VARBINARY(4), bit BIT(8), "
                 "day DATE, p POINT, j JSON, y YEAR)");
    admin_->exec("INSERT INTO vantrel_scratch.c_export VALUES (1, NULL, -9007199254740992, 9007199254740993, 12.50, "
                 "1234567890.1234567, 0.1, X'00FF', b'101', '2024-02-29', ST_GeomFromText('POINT(1 2)', 4326), "
                 "'{\"a\": 1}', 2024)");
    admin_->exec("INSERT INTO vantrel_scratch.c_export (id, t) VALUES (2, ''), (3, '\\\\N'), (4, 'NULL'), "
                 "(5, 'a,\"b\"\\nZo\xC3\xAB')");
    const QString sql = "SELECT * FROM c_export ORDER BY id";
    const QByteArray header = "id,t,big,u,d,dl,f,b,bit,day,p,j,y\n";
    const QByteArray first = "-9007199254740992,9007199254740993,12.50,1234567890.1234567,0.1,0x00FF,b'101',"
                             "2024-02-29,POINT(1 2),\"{\"\"a\"\": 1}\",2024\n";
    // Rows 2 to 5: the text, then NULL in every other column.
    const auto others = [](const char* t2, const char* t3, const char* t4, const QByteArray& null) {
        const QByteArray nulls = QByteArray(",").append(null).repeated(11) + "\n";
        return "2," + QByteArray(t2) + nulls + "3," + t3 + nulls + "4," + t4 + nulls + "5,\"a,\"\"b\"\"\nZo\xC3\xAB\""
            + nulls;
    };
    struct Case {
        SQLExportOptions options;
        QByteArray file;
    };
    const Case cases[] = {
        {{SQLExportFormat::CSV, "\\N"}, header + "1,\\N," + first + others("", "\"\\N\"", "NULL", "\\N")},
        {{SQLExportFormat::CSV, "NULL"}, header + "1,NULL," + first + others("", "\\N", "\"NULL\"", "NULL")},
        {{SQLExportFormat::CSV, ""}, header + "1,," + first + others("\"\"", "\\N", "NULL", "")},
        {{SQLExportFormat::JSON_LINES, "\\N"},
            "{\"id\":1,\"t\":null,\"big\":-9007199254740992,\"u\":\"9007199254740993\",\"d\":12.50,"
            "\"dl\":\"1234567890.1234567\",\"f\":0.1,\"b\":\"AP8=\",\"bit\":5,\"day\":\"2024-02-29\","
            "\"p\":\"POINT(1 2)\",\"j\":\"{\\\"a\\\": 1}\",\"y\":2024}\n"
            "{\"id\":2,\"t\":\"\",\"big\":null,\"u\":null,\"d\":null,\"dl\":null,\"f\":null,\"b\":null,\"bit\":null,"
            "\"day\":null,\"p\":null,\"j\":null,\"y\":null}\n"
            "{\"id\":3,\"t\":\"\\\\N\",\"big\":null,\"u\":null,\"d\":null,\"dl\":null,\"f\":null,\"b\":null,"
            "\"bit\":null,\"day\":null,\"p\":null,\"j\":null,\"y\":null}\n"
            "{\"id\":4,\"t\":\"NULL\",\"big\":null,\"u\":null,\"d\":null,\"dl\":null,\"f\":null,\"b\":null,"
            "\"bit\":null,\"day\":null,\"p\":null,\"j\":null,\"y\":null}\n"
            "{\"id\":5,\"t\":\"a,\\\"b\\\"\\nZo\xC3\xAB\",\"big\":null,\"u\":null,\"d\":null,\"dl\":null,"
            "\"f\":null,\"b\":null,\"bit\":null,\"day\":null,\"p\":null,\"j\":null,\"y\":null}\n"},
    };
    std::shared_ptr<const SQLResultColumns> columns;
    std::vector<std::shared_ptr<const SQLResultData>> chunks;
    QObject::connect(session_.get(), &SQLConsoleSession::resultStarted, session_.get(),
        [&](int, std::shared_ptr<const SQLResultColumns> c) { columns = std::move(c); });
    QObject::connect(session_.get(), &SQLConsoleSession::rowsArrived, session_.get(),
        [&](int, std::shared_ptr<const SQLResultData> rows) { chunks.push_back(std::move(rows)); });
    ASSERT_TRUE(run(sql).ok);
    ASSERT_TRUE(columns);

    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.format == SQLExportFormat::CSV ? "CSV, NULL as " + c.options.nullMarker.toStdString()
                                                              : std::string("JSON Lines"));
        const QString streamed = dir.filePath("streamed");
        EXPECT_EQ(await(session_->exportResult(sql, streamed, c.options)), 5u);
        const QString kept = dir.filePath("kept");
        EXPECT_EQ(sqlExportRows(kept, c.options, columns, chunks), 5u);
        for (const QString& path : {streamed, kept}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll().toStdString(), c.file.toStdString()) << path.toStdString();
        }
    }

    // A file that cannot be made is named with the system's reason, and none is left.
    const QString nowhere = dir.filePath("missing/result.csv");
    auto failed = awaitOutcome(session_->exportResult(sql, nowhere, {}));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, ("Cannot write " + nowhere + ": No such file or directory").toStdString());
    try {
        sqlExportRows(nowhere, {}, columns, chunks);
        ADD_FAILURE() << "the rows were written to a folder that is not there";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Cannot write " + nowhere + ": No such file or directory");
    }
    EXPECT_FALSE(QFile::exists(nowhere));

    // A disk that fills up (a file-size limit stands in for it): the file
    // there before is kept as it was, and the reason is the system's.
    const QString earlier = dir.filePath("kept");
    auto contents = [&earlier] {
        QFile file(earlier);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    ASSERT_FALSE(before.isEmpty());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit tiny{64, saved.rlim_max};
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    QString full;
    try {
        sqlExportRows(earlier, {SQLExportFormat::CSV, "\\N"}, columns, chunks);
    } catch (const std::runtime_error& e) {
        full = QString::fromUtf8(e.what());
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(full, "Cannot write " + earlier + ": File too large");
    EXPECT_EQ(contents(), before);
}

TEST_F(SQLConsoleSessionTest, CancelStopsALongStatementAndTheConsoleGoesOn)
{
    results_.clear();
    auto running = session_->run("SELECT SLEEP(30) AS slept");
    auto state = std::make_shared<std::optional<SQLConsoleOutcome>>();
    auto driver = [](QCoro::Task<SQLConsoleOutcome> task,
                      std::shared_ptr<std::optional<SQLConsoleOutcome>> out) -> QCoro::Task<> {
        *out = co_await task;
    }(std::move(running), state);
    ASSERT_TRUE(waitFor([&] { return session_->isRunning(); }));
    EXPECT_TRUE(await(session_->cancel()));
    ASSERT_TRUE(waitFor([&] { return state->has_value(); }, 20000)) << "the statement did not end";
    EXPECT_TRUE((*state)->cancelled);
    EXPECT_FALSE(session_->isRunning());
    EXPECT_FALSE(await(session_->cancel()));
    auto after = run("SELECT 2");
    ASSERT_TRUE(after.ok) << after.error.toStdString();
    EXPECT_EQ(results_[0].rows, QStringList({"2"}));
}

TEST_F(SQLConsoleSessionTest, FollowsTheTransactionTheUserOpens)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.c_tx");
    admin_->exec("CREATE TABLE vantrel_scratch.c_tx (id INT PRIMARY KEY) ENGINE=InnoDB");
    EXPECT_FALSE(run("INSERT INTO c_tx VALUES (1)").inTransaction); // autocommit as the server has it
    EXPECT_TRUE(run("START TRANSACTION").inTransaction);
    EXPECT_TRUE(run("INSERT INTO c_tx VALUES (2)").inTransaction);
    EXPECT_TRUE(session_->inTransaction());
    await(session_->endTransaction(false));
    EXPECT_FALSE(session_->inTransaction());
    EXPECT_EQ(admin_->query("SELECT id FROM vantrel_scratch.c_tx").size(), 1u);

    EXPECT_TRUE(run("BEGIN").inTransaction);
    run("INSERT INTO c_tx VALUES (3)");
    await(session_->endTransaction(true));
    EXPECT_FALSE(session_->inTransaction());
    EXPECT_EQ(admin_->query("SELECT id FROM vantrel_scratch.c_tx").size(), 2u);
}

TEST_F(SQLConsoleSessionTest, RunsHostileTextExactlyAsTyped)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.c_keep, vantrel_scratch.`x``; DROP TABLE c_keep; --`");
    admin_->exec("CREATE TABLE vantrel_scratch.c_keep (id INT)");
    auto create = run("CREATE TABLE `x``; DROP TABLE c_keep; --` (`a'b\"c` INT, `;` INT)");
    ASSERT_TRUE(create.ok) << create.error.toStdString();
    EXPECT_EQ(admin_->query("SHOW TABLES FROM vantrel_scratch LIKE 'c_keep'").size(), 1u);
    EXPECT_EQ(admin_->columnNames("SELECT * FROM vantrel_scratch.`x``; DROP TABLE c_keep; --`"),
        QStringList({"a'b\"c", ";"}));

    // The server sees the very text that was typed: nothing added, nothing taken away.
    const QString typed = "/* mine; */ SELECT INFO FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID() "
                          "AND 'it''s' <> \"\\\"\" -- tail";
    auto seen = run(typed);
    ASSERT_TRUE(seen.ok) << seen.error.toStdString();
    ASSERT_EQ(results_.size(), 1u);
    ASSERT_EQ(results_[0].rows.size(), 1);
    EXPECT_EQ(results_[0].rows[0], typed);
}
