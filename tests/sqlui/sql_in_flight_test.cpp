// Closing a MySQL screen while one of its statements waits on the server: the
// late answer changes nothing on screen (no crash, no notice), and the
// connection goes when its last user has gone.
#include <QPointer>

#include "sql_ui_fixture.h"

namespace vantrel::test {
namespace {

class SQLInFlightTest : public SQLUiTest {
protected:
    void SetUp() override
    {
        SQLUiTest::SetUp();
        if (IsSkipped()) return;
        // An account of its own, so that its connections are told apart from
        // those of tests running beside this one.
        user_ = QStringLiteral("vantrel_flight_%1").arg(QCoreApplication::applicationPid());
        table_ = QStringLiteral("sqlui_flight_%1").arg(QCoreApplication::applicationPid());
        AdminConnection admin(env());
        const QString db = env().scratchDatabase;
        admin.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(user_));
        admin.exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('%2')")
                       .arg(user_, kPassword));
        admin.exec(QStringLiteral("GRANT ALL ON `%1`.* TO '%2'@'%'").arg(db, user_));
        admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.`%2`").arg(db, table_));
        admin.exec(
            QStringLiteral("CREATE TABLE `%1`.`%2` (id INT NOT NULL PRIMARY KEY, v VARCHAR(10))").arg(db, table_));
        admin.exec(QStringLiteral("INSERT INTO `%1`.`%2` VALUES (1, 'a'), (2, 'b')").arg(db, table_));
        locker_ = std::make_unique<AdminConnection>(env());
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            locker_.reset(); // ends its table lock, if any
            AdminConnection admin(env());
            admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.`%2`").arg(env().scratchDatabase, table_));
            admin.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(user_));
        }
        SQLUiTest::TearDown();
    }

    SQLCreds project() const
    {
        SQLCreds c = scratch();
        c.userName = user_;
        c.password = kPassword;
        return c;
    }

    // From now on, reading the table waits until unlock().
    void lock() { locker_->exec(QStringLiteral("LOCK TABLES `%1`.`%2` WRITE").arg(env().scratchDatabase, table_)); }
    void unlock() { locker_->exec(QStringLiteral("UNLOCK TABLES")); }

    // The project's connections to the server; with a state pattern, those
    // in that state.
    int connections(const QString& state = {})
    {
        QString sql
            = QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE user = '%1'").arg(user_);
        if (!state.isEmpty()) sql += QStringLiteral(" AND state LIKE '%1'").arg(state);
        return AdminConnection(env()).query(sql)[0][0]->toInt();
    }
    // True once a statement of the project waits for the table lock.
    bool waitForBlockedStatement()
    {
        return waitFor([&] { return connections(QStringLiteral("Waiting for table%")) == 1; });
    }
    bool noticeShown() const { return app->banner()->isVisible() || app->snackBar()->isVisible(); }

    static constexpr const char* kPassword = "in-flight";
    QString user_;
    QString table_;
    std::unique_ptr<AdminConnection> locker_;
};

TEST_F(SQLInFlightTest, ClosingTheProjectTabWhileAStatementRuns)
{
    QPointer<SQLHomePage> page = openProject(project());
    ASSERT_TRUE(page && page->sideBar());
    ASSERT_EQ(connections(), 1);

    lock();
    clickTable(page, table_);
    ASSERT_TRUE(page->tableView());
    ASSERT_TRUE(waitForBlockedStatement());

    ASSERT_EQ(home()->tabs().size(), 1u);
    home()->closeTab(0);
    ASSERT_TRUE(waitFor([&] { return page.isNull(); }));

    // The answer comes after the screen has gone. The connection closes only
    // once the statement's task has let go of the helper, so by then that
    // task has taken the answer and done whatever it was going to do.
    unlock();
    EXPECT_TRUE(waitFor([&] { return connections() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(noticeShown()) << bannerText().toStdString();
    EXPECT_TRUE(home()->tabs().empty());
}

TEST_F(SQLInFlightTest, ClosingTheRowEditorWhileItsRowLoads)
{
    QPointer<SQLHomePage> page = openProject(project());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, table_);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->rows().size(), 2u);

    lock();
    ASSERT_TRUE(clickCellButton(view, 0, QStringLiteral("id"), QStringLiteral("edit")));
    QPointer<SQLDocumentView> doc = editor();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(waitForBlockedStatement());

    // Escape closes the side panel, as a person would.
    ASSERT_EQ(app->overlays().size(), 1);
    QTest::keyClick(app->overlays().last(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return doc.isNull() && app->overlays().isEmpty(); }));

    // Statements complete in the order sent: once one sent after the row's
    // read has answered, the read's late answer has been handled too.
    unlock();
    auto after = awaitOutcome(page->sqlHelper()->count(std::nullopt, table_, std::nullopt));
    ASSERT_TRUE(after.value) << *after.error;
    EXPECT_EQ(*after.value, 2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(noticeShown()) << bannerText().toStdString();
    EXPECT_TRUE(app->overlays().isEmpty());
    EXPECT_FALSE(editor());

    // The tab still uses its connections (the second one counts the table's
    // rows); closing it closes them.
    EXPECT_EQ(connections(), 2);
    home()->closeTab(0);
    EXPECT_TRUE(waitFor([&] { return page.isNull() && connections() == 0; }));
    EXPECT_FALSE(noticeShown()) << bannerText().toStdString();
}


// Five quick page clicks while the connection is busy with a write: the pages
// asked for before the last are dropped before they reach the server, which
// gets one page statement, the last page's; that page is shown.
TEST_F(SQLInFlightTest, QuickPageClicksSendOnePageStatement)
{
    const QString db = env().scratchDatabase;
    const QString table = table_ + QStringLiteral("_pages");
    AdminConnection admin(env());
    admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.`%2`").arg(db, table));
    admin.exec(QStringLiteral("CREATE TABLE `%1`.`%2` (id INT PRIMARY KEY, v VARCHAR(10))").arg(db, table));
    admin.exec(QStringLiteral("INSERT INTO `%1`.`%2` WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                              " WHERE i < 1000) SELECT i, CONCAT('v', i) FROM n")
                   .arg(db, table));
    QPointer<SQLHomePage> page = openProject(project());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, table);
    ASSERT_TRUE(view);
    ASSERT_EQ(shownRange(view), "Showing 1–100 of 1,000");

    // A save that waits for a row lock holds the connection.
    locker_->exec(QStringLiteral("START TRANSACTION"));
    locker_->query(QStringLiteral("SELECT id FROM `%1`.`%2` WHERE id = 1 FOR UPDATE").arg(db, table));
    auto saving = std::make_shared<std::optional<SQLWriteResult>>();
    const auto save = [](std::shared_ptr<SQLHelper> helper, QString table,
                          std::shared_ptr<std::optional<SQLWriteResult>> out) -> QCoro::Task<> {
        auto writing = helper->updateRowReporting({{QStringLiteral("v"), QStringLiteral("saved")}}, table,
            {{QStringLiteral("id"), QStringLiteral("1")}});
        *out = co_await writing;
    };
    auto saveTask = save(page->sqlHelper(), table, saving);
    ASSERT_TRUE(waitFor([&] { return connections(QStringLiteral("%Updating%")) == 1; }));

    admin.exec(QStringLiteral("SET GLOBAL log_output = 'TABLE'"));
    admin.exec(QStringLiteral("SET GLOBAL general_log = 1"));
    const int loads = view->loadsFinished();
    for (int i = 0; i < 5; ++i) view->pagination()->nextPage();
    EXPECT_EQ(view->currentPage(), 6);
    locker_->exec(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(waitFor([&] { return saving->has_value() && view->loadsFinished() > loads && !view->isBusy(); }));
    admin.exec(QStringLiteral("SET GLOBAL general_log = 0"));

    EXPECT_TRUE((*saving)->ok()) << (*saving)->error.value_or(QString()).toStdString();
    EXPECT_EQ(shownRange(view), "Showing 501–600 of 1,000");
    EXPECT_EQ(column(view, QStringLiteral("id")).first(), "501");
    const auto sent = admin.query(QStringLiteral("SELECT argument FROM mysql.general_log WHERE user_host LIKE '%1[%'"
                                                 " AND command_type IN ('Query', 'Execute') AND argument LIKE"
                                                 " 'SELECT * FROM %%%2%%LIMIT%%'")
                                      .arg(user_, table));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0][0]->endsWith("LIMIT 100 OFFSET 500")) << sent[0][0]->toStdString();
    admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.`%2`").arg(db, table));
}

} // namespace
} // namespace vantrel::test
