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

} // namespace
} // namespace vantrel::test
