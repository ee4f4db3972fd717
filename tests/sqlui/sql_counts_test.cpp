// Counts the sidebar and the table view can be trusted with, searches that
// mean what they say, and views, on scratch tables of their own.
#include <QApplication>
#include <QToolButton>

#include "sql_ui_fixture.h"
#include "widgets/custom_grid_pagination.h"

namespace vantrel::test {
namespace {

class SQLCountsTest : public SQLUiTest {
protected:
    void SetUp() override
    {
        SQLUiTest::SetUp();
        if (IsSkipped()) return;
        AdminConnection admin(env());
        const QString db = env().scratchDatabase;
        admin.exec(QStringLiteral("DROP VIEW IF EXISTS `%1`.counted_view").arg(db));
        admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.counted, `%1`.counted_other, `%1`.`uni\u202ERTL`").arg(db));
        admin.exec(QStringLiteral("CREATE TABLE `%1`.counted (id INT NOT NULL PRIMARY KEY, name VARCHAR(20) NOT NULL, "
                                  "score INT) ENGINE=InnoDB")
                       .arg(db));
        admin.exec(QStringLiteral("INSERT INTO `%1`.counted SELECT seq, CONCAT('row_', seq), seq % 7 FROM seq_1_to_250")
                       .arg(db));
        admin.exec(QStringLiteral("UPDATE `%1`.counted SET name = '100%' WHERE id = 77").arg(db));
        admin.exec(QStringLiteral("CREATE VIEW `%1`.counted_view AS SELECT id, name FROM `%1`.counted WHERE id <= 30")
                       .arg(db));
        admin.exec(QStringLiteral("CREATE TABLE `%1`.`uni\u202ERTL` (id INT PRIMARY KEY) ENGINE=InnoDB").arg(db));
        admin.exec(QStringLiteral("CREATE TABLE `%1`.counted_other (id INT PRIMARY KEY) ENGINE=InnoDB").arg(db));
        admin.exec(QStringLiteral("INSERT INTO `%1`.counted_other VALUES (1), (2), (3)").arg(db));
    }
    void TearDown() override
    {
        if (env_) {
            AdminConnection admin(env());
            const QString db = env().scratchDatabase;
            admin.exec(QStringLiteral("DROP VIEW IF EXISTS `%1`.counted_view").arg(db));
            admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.counted, `%1`.counted_other, `%1`.`uni\u202ERTL`").arg(db));
        }
        SQLUiTest::TearDown();
    }

    static bool settled(SQLTableDataView* view)
    {
        return waitFor([&] { return !view->isBusy() && !view->isCounting(); });
    }
    // Searches as a person does: the column, how to match, the text, "Search".
    bool search(SQLTableDataView* view, const QString& column, const QString& match, const QString& text)
    {
        QComboBox* columns = view->searchColumnList();
        const int c = columns->findText(column);
        if (c < 0) return false;
        columns->setCurrentIndex(c);
        emit columns->activated(c);
        QComboBox* matches = view->searchMatchList();
        matches->setCurrentIndex(matches->findText(match));
        view->searchField()->clear();
        QTest::keyClicks(view->searchField(), text);
        const bool shown = reload(view, [&] { press(view, QStringLiteral("searchButton")); });
        return shown && settled(view);
    }
    QString label(SQLHomePage* page, const QString& table) { return SQLSideBar::label(*entry(page, table)); }
    // Opens `counted` as the sidebar would list a table the server estimates
    // at 2,000,000 rows.
    SQLTableDataView* openAsLarge(SQLHomePage* page)
    {
        std::shared_ptr<SQLSidebarMenu> counted = entry(page, QStringLiteral("counted"));
        counted->count = 2000000;
        counted->countIsEstimate = true;
        return chooseTable(page, QStringLiteral("counted"));
    }
};

TEST_F(SQLCountsTest, SidebarSaysEstimateThenExactAndNeverASearchsCount)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    const QString before = label(page, QStringLiteral("counted"));
    EXPECT_TRUE(before.startsWith(QString::fromUtf8("counted (≈ "))) << before.toStdString();

    SQLTableDataView* view = chooseTable(page, QStringLiteral("counted"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(label(page, QStringLiteral("counted")), "counted (250)");
    EXPECT_EQ(shownRange(view), "Showing 1–100 of 250");
    EXPECT_FALSE(view->countRowsButton()->isVisible());

    // A search's count is the view's, not the table's.
    ASSERT_TRUE(search(view, QStringLiteral("name"), QStringLiteral("contains"), QStringLiteral("row_1")));
    EXPECT_EQ(shownRange(view), "Showing 1–100 of 111"); // row_1, row_10…19, row_100…199
    EXPECT_EQ(view->pagination()->totalPage(), 2);
    EXPECT_EQ(label(page, QStringLiteral("counted")), "counted (250)");
    page->sideBar()->refreshLabels();
    EXPECT_EQ(label(page, QStringLiteral("counted")), "counted (250)");

    // A write: the table is counted again.
    ASSERT_TRUE(reload(view, [&] {
        QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("clearSearchButton")), Qt::LeftButton);
    }));
    ASSERT_TRUE(settled(view));
    ASSERT_TRUE(clickCellButton(view, 0, QStringLiteral("id"), QStringLiteral("delete")));
    press(topOverlayContent(), QStringLiteral("confirmDeleteButton"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return label(page, QStringLiteral("counted")) == "counted (249)"; }))
        << label(page, QStringLiteral("counted")).toStdString();
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(shownRange(view), "Showing 1–100 of 249");
}

// A table the server estimates past a million rows shows its first page at
// once and is counted only when asked; the count can be cancelled.
TEST_F(SQLCountsTest, LargeTableIsCountedOnlyWhenAskedAndTheCountCanBeCancelled)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = openAsLarge(page);
    ASSERT_TRUE(view && settled(view));
    EXPECT_TRUE(view->largeTable());
    EXPECT_EQ(shownRange(view), "Showing 1–100 of ≈ 2,000,000");
    EXPECT_EQ(view->pagination()->totalPage(), 20000);
    QPushButton* count = view->countRowsButton();
    ASSERT_TRUE(count->isVisible());
    EXPECT_EQ(count->text(), "Count rows");
    saveScreenshot(&window, QStringLiteral("sql_count_on_request"));

    // Pages work with the estimate meanwhile.
    ASSERT_TRUE(reload(view, [&] { view->pagination()->nextPage(); }));
    EXPECT_EQ(shownRange(view), "Showing 101–200 of ≈ 2,000,000");

    // A count held up by a lock: cancelled, it ends without a word.
    AdminConnection locker(env());
    locker.exec(QStringLiteral("LOCK TABLES `%1`.counted WRITE").arg(env().scratchDatabase));
    QTest::mouseClick(count, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return page->sqlHelper()->isCounting(); }));
    EXPECT_EQ(count->text(), "Cancel count");
    QTest::mouseClick(count, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !view->isCounting(); }));
    locker.exec(QStringLiteral("UNLOCK TABLES"));
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
    EXPECT_EQ(count->text(), "Count rows");
    EXPECT_EQ(shownRange(view), "Showing 101–200 of ≈ 2,000,000");

    // Asked for, the exact count replaces the estimate everywhere.
    QTest::mouseClick(count, Qt::LeftButton);
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(shownRange(view), "Showing 101–200 of 250");
    EXPECT_EQ(label(page, QStringLiteral("counted")), "counted (250)");
    EXPECT_FALSE(count->isVisible());
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
}

// Leaving a table whose count is held up stops that count, so that the next
// table's count does not wait behind it.
TEST_F(SQLCountsTest, LeavingATableStopsItsCount)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = openAsLarge(page);
    ASSERT_TRUE(view && settled(view));
    AdminConnection locker(env());
    locker.exec(QStringLiteral("LOCK TABLES `%1`.counted WRITE").arg(env().scratchDatabase));
    QTest::mouseClick(view->countRowsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return page->sqlHelper()->isCounting(); }));

    SQLTableDataView* next = chooseTable(page, QStringLiteral("counted_other"));
    ASSERT_TRUE(next);
    EXPECT_TRUE(waitFor([&] { return !page->sqlHelper()->isCounting() && !next->isCounting(); }));
    locker.exec(QStringLiteral("UNLOCK TABLES"));
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
    EXPECT_EQ(shownRange(next), "Showing 1–3 of 3");
}

TEST_F(SQLCountsTest, SearchMatchesAsChosenWithWildcardsAsPlainCharacters)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("counted"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(settled(view));
    struct Case {
        const char* column;
        const char* match;
        const char* text;
        const char* showing;
        const char* firstId;
    };
    const Case cases[] = {
        {"name", "contains", "%", "Showing 1–1 of 1", "77"},
        {"name", "contains", "_", "Showing 1–100 of 249", "1"},
        {"name", "equals", "row_5", "Showing 1–1 of 1", "5"},
        {"name", "starts with", "row_2", "Showing 1–62 of 62", "2"},
        {"id", "equals", "1", "Showing 1–1 of 1", "1"},
        {"id", "contains", "1", "Showing 1–100 of 133", "1"},
        {"score", "equals", "0", "Showing 1–35 of 35", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.match + " " + c.text);
        ASSERT_TRUE(search(view, QString::fromUtf8(c.column), QString::fromUtf8(c.match), QString::fromUtf8(c.text)));
        EXPECT_EQ(shownRange(view), QString::fromUtf8(c.showing));
        ASSERT_FALSE(view->rows().empty());
        EXPECT_EQ(view->rows().front().value(QStringLiteral("id")), QString::fromUtf8(c.firstId));
    }
    // A text that cannot equal a number says so and keeps the rows shown.
    const auto shown = column(view, QStringLiteral("id"));
    ASSERT_TRUE(search(view, QStringLiteral("id"), QStringLiteral("equals"), QStringLiteral("x1")));
    EXPECT_EQ(bannerText(), "\"x1\" is not a number, and the column id holds numbers.");
    EXPECT_EQ(column(view, QStringLiteral("id")), shown);
    EXPECT_EQ(label(page, QStringLiteral("counted")), "counted (250)");
}

TEST_F(SQLCountsTest, ViewsAreListedApartAndBrowsedReadOnlyWithTheReason)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLSideBar* bar = page->sideBar();
    std::shared_ptr<SQLSidebarMenu> view;
    for (const auto& v : bar->views())
        if (v->name == "counted_view") view = v;
    ASSERT_TRUE(view);
    for (const auto& t : bar->tables()) EXPECT_NE(t->name, "counted_view");
    // Under a heading of its own, after the tables.
    QStandardItem* views = bar->model()->item(1);
    ASSERT_TRUE(views);
    EXPECT_EQ(views->text(), "Views");
    bool listed = false;
    for (int i = 0; i < views->rowCount(); ++i) listed = listed || views->child(i)->text() == "counted_view";
    EXPECT_TRUE(listed);
    // The name with bidirectional controls is drawn with them made visible.
    EXPECT_TRUE(entry(page, QString::fromUtf8("uni\u202ERTL")));
    EXPECT_TRUE(SQLSideBar::label(*entry(page, QString::fromUtf8("uni\u202ERTL"))).startsWith("uni<U+202E>RTL"));
    page->selectMenu(entry(page, QString::fromUtf8("uni\u202ERTL")));
    ASSERT_TRUE(page->tableView() && waitForPage(page->tableView()));
    EXPECT_EQ(page->tableView()->findChild<QLabel*>(QStringLiteral("sqlTableTitle"))->text(), "uni<U+202E>RTL");

    // A click on the view's line opens it like a table.
    bar->tree()->scrollTo(views->child(0)->index());
    QTest::mouseClick(bar->tree()->viewport(), Qt::LeftButton, {},
        bar->tree()->visualRect(views->child(0)->index()).center() + QPoint(10, 0));
    SQLTableDataView* table = page->tableView();
    ASSERT_TRUE(table && table->menu() == view);
    ASSERT_TRUE(waitForPage(table));
    ASSERT_TRUE(settled(table));
    EXPECT_EQ(shownRange(table), "Showing 1–30 of 30");
    EXPECT_EQ(table->grid()->columns().size(), 2u);
    auto* reason = table->findChild<QLabel*>(QStringLiteral("readOnlyReason"));
    ASSERT_TRUE(reason && reason->isVisible());
    EXPECT_EQ(reason->text(), viewReadOnlyReason());
    auto* add = table->findChild<QPushButton*>(QStringLiteral("addItemButton"));
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(add->toolTip(), viewReadOnlyReason());
    EXPECT_TRUE(table->grid()->columns().front().leadingButtons.empty());
    table->openRow(0);
    EXPECT_TRUE(app->overlays().isEmpty());
    // The editor, opened on a row of it, shows it read-only with the reason.
    table->openDocument(RefColumn{QStringLiteral("counted_view"), QStringLiteral("id")}, QStringLiteral("3"));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->readOnlyReason());
    EXPECT_EQ(*doc->readOnlyReason(), viewReadOnlyReason());
    EXPECT_FALSE(doc->findChild<QPushButton*>(QStringLiteral("deleteRowButton")));
    ASSERT_TRUE(field(doc, QStringLiteral("name")));
    EXPECT_FALSE(field(doc, QStringLiteral("name"))->lineEdit()->isEnabled());
    saveScreenshot(&window, QStringLiteral("sql_view_read_only"));
}

} // namespace
} // namespace vantrel::test
