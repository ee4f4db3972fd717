// Reading a console's text: statements split where a person means them to
// end, the statements that ask first, passwords masked, and what the
// consoles keep in the data folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "sql/sql_console_store.h"
#include "sql/sql_statement_splitter.h"
#include "support/qstring_printer.h"

using namespace vantrel;

namespace {

QStringList texts(const QString& sql)
{
    QStringList out;
    for (const SQLStatementSpan& s : splitSQLStatements(sql)) {
        // Every span addresses its own text in the input.
        EXPECT_EQ(sql.mid(s.start, s.end - s.start), s.text);
        out << s.text;
    }
    return out;
}

} // namespace

TEST(SQLStatementSplitterTest, SplitsOnlyWhereTheDelimiterEndsAStatement)
{
    struct Case {
        const char* name;
        QString sql;
        QStringList expected;
    };
    const Case cases[] = {
        {"plain", "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
        {"no final delimiter", "SELECT 1;\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        {"empty statements", ";; SELECT 1;;\n ; ", {"SELECT 1"}},
        {"semicolon in quotes", "SELECT 'a;b', \"c;d\"; SELECT 2", {"SELECT 'a;b', \"c;d\"", "SELECT 2"}},
        {"escaped and doubled quotes", "SELECT 'it\\'s;', 'don''t;'; SELECT 3",
            {"SELECT 'it\\'s;', 'don''t;'", "SELECT 3"}},
        {"backticks", "SELECT `a;b``;c` FROM t; SELECT 4", {"SELECT `a;b``;c` FROM t", "SELECT 4"}},
        {"comments", "SELECT 1 -- no; split\n; # nor; here\nSELECT /* ; */ 2",
            {"SELECT 1 -- no; split", "# nor; here\nSELECT /* ; */ 2"}},
        {"only comments", "-- nothing here;\n/* nor; here */", {}},
        {"double dash without a blank is an operator", "SELECT 5--1; SELECT 6", {"SELECT 5--1", "SELECT 6"}},
        {"DELIMITER", "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\nDELIMITER ;\nCALL p();",
            {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "CALL p()"}},
        {"unclosed quote runs to the end", "SELECT 1; SELECT 'a;b", {"SELECT 1", "SELECT 'a;b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(c.sql), c.expected) << c.name;
}

TEST(SQLStatementSplitterTest, TheStatementUnderTheCursor)
{
    const QString sql = QStringLiteral("SELECT 1;  \nSELECT 2;\n\nSELECT 3");
    EXPECT_EQ(sqlStatementAt(sql, 3)->text, QStringLiteral("SELECT 1"));
    // After the delimiter on the same line: still that statement.
    EXPECT_EQ(sqlStatementAt(sql, 10)->text, QStringLiteral("SELECT 1"));
    EXPECT_EQ(sqlStatementAt(sql, 14)->text, QStringLiteral("SELECT 2"));
    // On the blank line between two: the next one.
    EXPECT_EQ(sqlStatementAt(sql, 22)->text, QStringLiteral("SELECT 3"));
    EXPECT_FALSE(sqlStatementAt(QStringLiteral("  ;  "), 1));
}

TEST(SQLStatementSplitterTest, AsksBeforeChangingEveryRowOrDropping)
{
    struct Case {
        QString sql;
        std::optional<QString> question;
    };
    const Case cases[] = {
        {"UPDATE `order items` SET qty = 0", QStringLiteral("This changes every row of `order items`")},
        {"update shop.t set a = (select 1 from u where x = 1)", QStringLiteral("This changes every row of shop.t")},
        {"DELETE FROM customers", QStringLiteral("This changes every row of customers")},
        {"DELETE LOW_PRIORITY FROM t LIMIT 5", QStringLiteral("This changes every row of t")},
        {"/* where */ DELETE FROM t -- WHERE id = 1", QStringLiteral("This changes every row of t")},
        {"UPDATE t SET note = 'where' ", QStringLiteral("This changes every row of t")},
        {"TRUNCATE TABLE logs", QStringLiteral("This removes every row of logs")},
        {"DROP TABLE IF EXISTS old", QStringLiteral("This drops table old. It cannot be undone.")},
        {"drop database shop", QStringLiteral("This drops database shop. It cannot be undone.")},
        {"UPDATE t SET a = 1 WHERE id = 2", std::nullopt},
        {"DELETE FROM t WHERE id IN (1, 2)", std::nullopt},
        {"SELECT * FROM t", std::nullopt},
        {"INSERT INTO t VALUES (1)", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sqlRiskQuestion(c.sql), c.question) << c.sql.toStdString();
}

// A limited result is exported by running its statement again: only for
// statements that change nothing when they run twice.
TEST(SQLStatementSplitterTest, OnlyReadingStatementsMayRunAgain)
{
    const struct {
        const char* sql;
        bool onlyReads;
    } cases[] = {
        {"SELECT * FROM t JOIN u ON t.id = u.t", true},
        {"/* big */ with x as (select 1) select * from x", true},
        {"SHOW TABLES", true},
        {"SELECT 'insert into' FROM t", true},
        {"SELECT * FROM t FOR UPDATE", false},
        {"SELECT id INTO @last FROM t", false},
        {"CALL fill_report()", false},
        {"WITH old AS (SELECT id FROM t) DELETE FROM t WHERE id IN (SELECT id FROM old)", false},
        {"INSERT INTO t SELECT * FROM u", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlOnlyReads(QString::fromUtf8(c.sql)), c.onlyReads) << c.sql;
}

TEST(SQLStatementSplitterTest, MasksTypedPasswords)
{
    struct Case {
        QString sql;
        QString masked;
    };
    const Case cases[] = {
        {"CREATE USER 'bob'@'%' IDENTIFIED BY 'Tr0ub4dor&3'", "CREATE USER 'bob'@'%' IDENTIFIED BY '****'"},
        {"ALTER USER bob IDENTIFIED WITH mysql_native_password BY \"it's;secret\"",
            "ALTER USER bob IDENTIFIED WITH mysql_native_password BY '****'"},
        {"SET PASSWORD FOR bob = PASSWORD('h\\'unter2')", "SET PASSWORD FOR bob = PASSWORD('****')"},
        {"set password = 'plain'", "set password = '****'"},
        {"GRANT ALL ON *.* TO x IDENTIFIED BY PASSWORD '*ABCDEF'",
            "GRANT ALL ON *.* TO x IDENTIFIED BY PASSWORD '****'"},
        {"SELECT 'IDENTIFIED' FROM t", "SELECT 'IDENTIFIED' FROM t"},
        // Words inside a string or a comment are no clause; quoting is kept.
        {"SELECT 'user identified by ''hunter2'' here'", "SELECT 'user identified by ''hunter2'' here'"},
        {"SELECT 1 /* identified by 'x' */", "SELECT 1 /* identified by 'x' */"},
        {"CREATE USER a IDENTIFIED /* why */ BY 'it''s', b IDENTIFIED BY 'two'",
            "CREATE USER a IDENTIFIED /* why */ BY '****', b IDENTIFIED BY '****'"},
        {"ALTER USER c IDENTIFIED VIA ed25519 USING PASSWORD('s3cret')",
            "ALTER USER c IDENTIFIED VIA ed25519 USING PASSWORD('****')"},
        {"CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD = 'repl'",
            "CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD = '****'"},
        {"SELECT password FROM accounts WHERE password = 'kept'",
            "SELECT password FROM accounts WHERE password = 'kept'"},
    };
    for (const Case& c : cases) EXPECT_EQ(maskSQLSecrets(c.sql), c.masked) << c.sql.toStdString();
}

TEST(SQLConsoleStoreTest, KeepsTextAsTypedAndHistoryMaskedOwnerOnly)
{
    QTemporaryDir dir;
    const SQLConsoleStore store(dir.filePath("data/sql-consoles"));
    SQLCreds project;
    project.name = "Shop";
    project.host = "db.example";
    project.port = 3306;
    project.userName = "ann";
    project.databaseName = "shop";

    // The console's text is the user's script: kept as typed, secrets included.
    const QString script = "SELECT 1;\nCREATE USER x IDENTIFIED BY 'hunter2-secret';";
    store.saveConsoleText(project, 1, script);
    EXPECT_EQ(store.consoleText(project, 1), script);
    EXPECT_EQ(store.consoleText(project, 2), QString());

    for (const char* statement : {"SELECT 1", "SET PASSWORD = PASSWORD('hunter2-secret')", "DELETE FROM t"})
        store.addHistory(
            {SQLConsoleStore::projectLabel(project), QDateTime::currentDateTimeUtc(), 12, "OK", statement});
    const auto all = store.history();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].statement, "DELETE FROM t"); // newest first
    EXPECT_EQ(all[1].statement, "SET PASSWORD = PASSWORD('****')");
    EXPECT_EQ(all[2].durationMs, 12);
    EXPECT_EQ(all[2].project, "Shop (ann@db.example:3306/shop)");
    ASSERT_EQ(store.history("password").size(), 1u);
    EXPECT_TRUE(store.history("nothing like it").empty());

    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& path : {store.historyFile(), store.consoleFile(project, 1)}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        if (path == store.historyFile()) EXPECT_FALSE(file.readAll().contains("hunter2")) << path.toStdString();
        EXPECT_EQ(QFile::permissions(path) & others, QFileDevice::Permissions()) << path.toStdString();
    }
    EXPECT_EQ(QFile::permissions(dir.filePath("data/sql-consoles")) & others, QFileDevice::Permissions());
}
