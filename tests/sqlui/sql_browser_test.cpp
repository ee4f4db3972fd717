// The project page, the tables sidebar and the table view against the
// fixture database (read only) and scratch tables of their own.
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include "sql_ui_fixture.h"
#include "widgets/custom_grid_pagination.h"

namespace vantrel::test {
namespace {

class SQLBrowserTest : public SQLUiTest { };

TEST_F(SQLBrowserTest, ConnectionFailureShowsCardAndRetryConnectsAgain)
{
    SQLCreds wrong = creds();
    wrong.password = QStringLiteral("not-the-password");
    SQLHomePage* page = openProject(wrong);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->connected(), std::optional<bool>(false));
    EXPECT_TRUE(findByText(page, QStringLiteral("Error while establishing connection!")));
    EXPECT_FALSE(page->sideBar());

    // "Retry" shows the progress indicator until the attempt ends.
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("retryButton")), Qt::LeftButton);
    EXPECT_FALSE(page->connected().has_value());
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("connectingIndicator"))->isVisible());
    ASSERT_TRUE(waitFor([&] { return page->connected().has_value(); }));
    EXPECT_EQ(page->connected(), std::optional<bool>(false));
}

TEST_F(SQLBrowserTest, SidebarListsBaseTablesAndTheTableViewPages)
{
    SQLHomePage* page = openProject(creds());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->connected(), std::optional<bool>(true));
    SQLSideBar* bar = page->sideBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->tableMenu().name, "Table");
    QStringList names;
    for (const auto& e : bar->tables()) names << e->name;
    names.sort();
    EXPECT_EQ(names,
        QStringList({"archive_books", "authors", "book_tags", "books", "genre", "items", "odd`name'; drop",
            "playlist_track", "publishers", "reviews", "tags", "track", "type_samples"}));
    // InnoDB's figure is the server's estimate until the table is counted.
    EXPECT_EQ(SQLSideBar::label(*entry(page, QStringLiteral("items"))), "items (≈ 250)");
    ASSERT_EQ(bar->views().size(), 1);
    EXPECT_EQ(bar->views().front()->name, "author_names");
    EXPECT_EQ(bar->viewMenu().name, "Views");
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("sqlEmptyState")));

    // Pressing the "Table" root chooses nothing.
    QStandardItem* root = bar->model()->item(0);
    QTest::mouseClick(bar->tree()->viewport(), Qt::LeftButton, {}, bar->tree()->visualRect(root->index()).center());
    EXPECT_FALSE(page->selectedMenu());

    SQLTableDataView* view = chooseTable(page, QStringLiteral("items"));
    ASSERT_TRUE(view);
    EXPECT_EQ(page->selectedMenu()->name, "items");
    EXPECT_TRUE(root->child(bar->tables().indexOf(entry(page, "items")))->data(TreeRowRoles::Highlighted).toBool());
    EXPECT_EQ(shownRange(view), "Showing 1–100 of 250");
    EXPECT_EQ(view->pagination()->totalPage(), 3);
    EXPECT_TRUE(view->pagination()->isVisible());
    EXPECT_EQ(view->grid()->columns().size(), 20u);
    EXPECT_GE(view->grid()->columnWidth(QStringLiteral("id")), 60);
    EXPECT_LE(view->grid()->columnWidth(QStringLiteral("c19")), 400);
    EXPECT_EQ(column(view, QStringLiteral("id")).first(), "1");
    saveScreenshot(&window, QStringLiteral("sql_table_open"));

    // The page bar moves to the last page.
    ASSERT_TRUE(reload(view, [&] { view->pagination()->lastPage(); }));
    EXPECT_EQ(view->currentPage(), 3);
    EXPECT_EQ(shownRange(view), "Showing 201–250 of 250");
    EXPECT_EQ(column(view, QStringLiteral("id")).first(), "201");

    // Pages asked for in quick succession: an answer to the older page that
    // arrives after the newer one was asked for is dropped, so only page 2 is
    // drawn from then on. (Page 1's answer may already have been drawn when it
    // was ready at once; "|" marks the moment page 2 is asked for.)
    QStringList drawn;
    QObject::connect(view, &SQLTableDataView::pageShown, view,
        [&drawn, view] { drawn << column(view, QStringLiteral("id")).value(0); });
    ASSERT_TRUE(reload(view, [&] {
        view->changePage(1);
        drawn << QStringLiteral("|");
        view->changePage(2);
    }));
    ASSERT_TRUE(waitFor([&] { return !view->isBusy(); }));
    EXPECT_EQ(view->currentPage(), 2);
    EXPECT_EQ(shownRange(view), "Showing 101–200 of 250");
    EXPECT_EQ(column(view, QStringLiteral("id")).first(), "101");
    EXPECT_EQ(view->pagination()->page(), 2);
    EXPECT_EQ(drawn.mid(drawn.indexOf(QStringLiteral("|")) + 1), QStringList{QStringLiteral("101")})
        << drawn.join(',').toStdString();

    // Choosing the same table again starts from page 1.
    view = chooseTable(page, QStringLiteral("items"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->currentPage(), 1);

    // Tables without `id`: ordered by the first key column, all rows counted;
    // a composite key: the rows' buttons carry the whole key.
    struct Case {
        QString table;
        QString firstColumnValues;
        QString showing;
    };
    for (const Case& c :
        {Case{"tags", "bio,poetry,sf", "Showing 1–3 of 3"}, Case{"book_tags", "1,1,2", "Showing 1–3 of 3"}}) {
        SCOPED_TRACE(c.table.toStdString());
        view = chooseTable(page, c.table);
        ASSERT_TRUE(view);
        EXPECT_EQ(column(view, view->sqlColumns().first().name).join(','), c.firstColumnValues);
        EXPECT_EQ(shownRange(view), c.showing);
    }
    EXPECT_EQ(view->rowKey(0, QStringLiteral("tag")), (SQLRowKey{{"book_id", "1"}, {"tag", "bio"}}));

    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
}

TEST_F(SQLBrowserTest, SortAndSearchRunOnTheServer)
{
    SQLHomePage* page = openProject(creds());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("items"));
    ASSERT_TRUE(view);
    DataGrid* grid = view->grid();

    // Header clicks: ascending, then descending, back to page 1.
    ASSERT_TRUE(reload(view, [&] { view->pagination()->lastPage(); }));
    ASSERT_TRUE(reload(view, [&] { grid->headerClicked(grid->columnIndex(QStringLiteral("name"))); }));
    ASSERT_TRUE(reload(view, [&] { grid->headerClicked(grid->columnIndex(QStringLiteral("name"))); }));
    EXPECT_EQ(view->currentPage(), 1);
    EXPECT_EQ(view->sort().column, "name");
    EXPECT_EQ(view->sort().order, SQLSortOrder::descending);
    EXPECT_EQ(column(view, QStringLiteral("name")).first(), "item 250");

    // A search with only a text, or only a column, changes nothing.
    const int loads = view->loadsFinished();
    QTest::keyClicks(view->searchField(), QStringLiteral("item 01"));
    press(view, QStringLiteral("searchButton"));
    EXPECT_EQ(view->loadsFinished(), loads);
    view->searchField()->clear();
    view->searchColumnList()->setCurrentIndex(1);
    emit view->searchColumnList()->activated(1);
    press(view, QStringLiteral("searchButton"));
    QApplication::processEvents();
    EXPECT_EQ(view->loadsFinished(), loads);
    EXPECT_EQ(shownRange(view), "Showing 1–100 of 250");

    // Column and text: the server filters and counts.
    ASSERT_TRUE(reload(view, [&] {
        QTest::keyClicks(view->searchField(), QStringLiteral("item 01"));
        press(view, QStringLiteral("searchButton"));
    }));
    EXPECT_EQ(shownRange(view), "Showing 1–10 of 10");
    EXPECT_EQ(view->pagination()->totalPage(), 1);
    EXPECT_EQ(column(view, QStringLiteral("name")).first(), "item 019"); // still descending
    saveScreenshot(&window, QStringLiteral("sql_search"));

    // Sorting keeps the search.
    ASSERT_TRUE(reload(view, [&] { grid->headerClicked(grid->columnIndex(QStringLiteral("name"))); }));
    EXPECT_EQ(view->sort().order, SQLSortOrder::none);
    EXPECT_EQ(column(view, QStringLiteral("name")).first(), "item 010");
    EXPECT_EQ(view->rows().size(), 10u);

    // A search without matches: 0 pages.
    ASSERT_TRUE(reload(view, [&] {
        QTest::keyClicks(view->searchField(), QStringLiteral("zzz"));
        press(view, QStringLiteral("searchButton"));
    }));
    EXPECT_EQ(shownRange(view), "Showing 0 of 0");
    EXPECT_EQ(view->pagination()->totalPage(), 0);

    // "Clear search": empty field, no search, page 1, full count, order kept.
    ASSERT_TRUE(reload(view, [&] {
        QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("clearSearchButton")), Qt::LeftButton);
    }));
    EXPECT_TRUE(view->searchField()->text().isEmpty());
    EXPECT_FALSE(view->search());
    EXPECT_EQ(shownRange(view), "Showing 1–100 of 250");
    EXPECT_EQ(view->sort().column, "name");

    // The sidebar shows the count the view took.
    EXPECT_EQ(SQLSideBar::label(*entry(page, QStringLiteral("items"))), "items (250)");
}

TEST_F(SQLBrowserTest, NewPageAndRefreshStartAtTheTopLeftAndASortKeepsTheColumnsInView)
{
    SQLHomePage* page = openProject(creds());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("items"));
    ASSERT_TRUE(view);
    QScrollBar* down = view->grid()->tableView()->verticalScrollBar();
    QScrollBar* across = view->grid()->tableView()->horizontalScrollBar();
    ASSERT_GT(down->maximum(), 0);
    ASSERT_GT(across->maximum(), 0);
    const auto scrollToTheEnd = [&] {
        down->setValue(down->maximum());
        across->setValue(across->maximum());
        ASSERT_GT(down->value(), 0);
        ASSERT_GT(across->value(), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        bool columnsKept;
    };
    auto* refresh = view->findChild<QToolButton*>(QStringLiteral("refreshButton"));
    const std::vector<Case> cases = {
        {"next page", [&] { view->pagination()->nextPage(); }, false},
        {"last page", [&] { view->pagination()->lastPage(); }, false},
        {"refresh", [&] { QTest::mouseClick(refresh, Qt::LeftButton); }, false},
        {"sort", [&] { view->grid()->headerClicked(view->grid()->columnIndex(QStringLiteral("name"))); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scrollToTheEnd();
        const int columnsAt = across->value();
        ASSERT_TRUE(reload(view, c.act));
        EXPECT_EQ(down->value(), 0);
        EXPECT_EQ(across->value(), c.columnsKept ? columnsAt : 0);
    }
    EXPECT_EQ(view->currentPage(), 1);
}

class SQLDeleteTest : public SQLBrowserTest {
protected:
    void SetUp() override
    {
        SQLBrowserTest::SetUp();
        if (IsSkipped()) return;
        AdminConnection admin(env());
        const QString db = env().scratchDatabase;
        admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.sqlui_pairs, `%1`.sqlui_people").arg(db));
        admin.exec(QStringLiteral("CREATE TABLE `%1`.sqlui_people (id INT PRIMARY KEY, name VARCHAR(40))").arg(db));
        admin.exec(QStringLiteral("INSERT INTO `%1`.sqlui_people VALUES (1,'Ann'),(2,'Bob'),(3,'Cid')").arg(db));
        admin.exec(QStringLiteral("CREATE TABLE `%1`.sqlui_pairs (a INT, b INT, note VARCHAR(20), PRIMARY KEY (a, b))")
                       .arg(db));
        admin.exec(QStringLiteral("INSERT INTO `%1`.sqlui_pairs VALUES (1,1,'x'),(1,2,'y'),(2,1,'z')").arg(db));
    }
    QStringList remaining(const QString& sql)
    {
        AdminConnection admin(env());
        QStringList out;
        for (const TextRow& r : admin.query(sql.arg(env().scratchDatabase))) out << QString::fromUtf8(*r[0]);
        return out;
    }
    // Presses the delete button of a cell and confirms.
    void deleteVia(SQLTableDataView* view, int row, const QString& column)
    {
        ASSERT_TRUE(clickCellButton(view, row, column, QStringLiteral("delete")));
        QWidget* dialog = topOverlayContent();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(findByText(dialog, QStringLiteral("Are you sure?")));
        EXPECT_TRUE(findByText(dialog, QStringLiteral("This action can not be reverted.")));
        press(dialog, QStringLiteral("confirmDeleteButton"));
        ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty() && !view->isBusy(); }));
    }
};

TEST_F(SQLDeleteTest, DeleteAddressesExactlyOneRowAndReportsRefusals)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());

    // "Cancel" deletes nothing.
    SQLTableDataView* view = chooseTable(page, QStringLiteral("sqlui_people"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(clickCellButton(view, 1, QStringLiteral("id"), QStringLiteral("delete")));
    press(topOverlayContent(), QStringLiteral("cancelDeleteButton"));
    EXPECT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));

    deleteVia(view, 1, QStringLiteral("id"));
    EXPECT_TRUE(waitFor([&] { return shownRange(view) == "Showing 1–2 of 2"; })) << shownRange(view).toStdString();
    EXPECT_EQ(remaining(QStringLiteral("SELECT name FROM `%1`.sqlui_people ORDER BY id")), QStringList({"Ann", "Cid"}));
    EXPECT_TRUE(app->snackBar()->isVisible());
    EXPECT_TRUE(findByText(app->snackBar(), QStringLiteral("Deleted")));

    // A composite key: only the row with both key values goes.
    view = chooseTable(page, QStringLiteral("sqlui_pairs"));
    ASSERT_TRUE(view);
    deleteVia(view, 0, QStringLiteral("a")); // (1,1)
    EXPECT_TRUE(waitFor([&] { return view->rows().size() == 2; }));
    EXPECT_EQ(remaining(QStringLiteral("SELECT note FROM `%1`.sqlui_pairs ORDER BY a, b")), QStringList({"y", "z"}));

    // A row another user removed meanwhile: said so, and the table is read again without it.
    AdminConnection(env()).exec(QStringLiteral("DELETE FROM `%1`.sqlui_pairs WHERE a = 2").arg(env().scratchDatabase));
    deleteVia(view, 1, QStringLiteral("a"));
    EXPECT_EQ(bannerText(), "This row no longer exists. The table was refreshed.");
    EXPECT_TRUE(waitFor([&] { return view->rows().size() == 1 && !view->isBusy(); }));
    EXPECT_EQ(column(view, QStringLiteral("note")), QStringList({"y"}));
}

TEST_F(SQLDeleteTest, DeleteWithoutTheRightIsRefused)
{
    SQLCreds restricted = scratch();
    restricted.userName = env().restrictedUser;
    restricted.password = env().restrictedPassword;
    SQLHomePage* page = openProject(restricted);
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("sqlui_people"));
    ASSERT_TRUE(view);
    deleteVia(view, 0, QStringLiteral("id"));
    EXPECT_EQ(bannerText(), "Error while deleting. Please check your permissions.");
    EXPECT_EQ(remaining(QStringLiteral("SELECT name FROM `%1`.sqlui_people ORDER BY id")),
        QStringList({"Ann", "Bob", "Cid"}));
}

TEST_F(SQLDeleteTest, FailedReadShowsTheServersMessageAndKeepsTheRows)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("sqlui_people"));
    ASSERT_TRUE(view);
    AdminConnection(env()).exec(QStringLiteral("DROP TABLE `%1`.sqlui_people").arg(env().scratchDatabase));
    ASSERT_TRUE(reload(view,
        [&] { QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("refreshButton")), Qt::LeftButton); }));
    EXPECT_TRUE(bannerText().contains(QStringLiteral("doesn't exist"))) << bannerText().toStdString();
    EXPECT_EQ(view->rows().size(), 3u);
    EXPECT_EQ(view->grid()->rowCount(), 3);
    EXPECT_EQ(view->grid()->columns().size(), 2u);
}

TEST_F(SQLBrowserTest, ForeignKeyArrowOpensTheReferencedRow)
{
    SQLHomePage* page = openProject(creds());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("books"));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->foreignMapping().count(QStringLiteral("author_id")), 1u);

    // A NULL foreign key (book 3 has no publisher) refers to no row: it has no arrow.
    EXPECT_FALSE(clickCellButton(view, 2, QStringLiteral("publisher_id"), QStringLiteral("open")));
    EXPECT_TRUE(clickCellButton(view, 1, QStringLiteral("publisher_id"), QStringLiteral("open")));
    ASSERT_TRUE(waitForEditor());
    press(editor(), QStringLiteral("backButton"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));

    ASSERT_TRUE(clickCellButton(view, 0, QStringLiteral("author_id"), QStringLiteral("open")));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->isNewRow());
    EXPECT_TRUE(findByText(doc, QStringLiteral("authors")));
    EXPECT_EQ(field(doc, QStringLiteral("name"))->lineEdit()->text(), QString::fromUtf8("Zoë Ångström"));
    EXPECT_EQ(doc->findChild<QLabel*>(QStringLiteral("keyValue"))->text(), "1");

    // The back button closes the editor.
    press(doc, QStringLiteral("backButton"));
    EXPECT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
}

} // namespace
} // namespace vantrel::test
