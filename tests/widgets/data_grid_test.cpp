#include "support/qstring_printer.h"
#include "support/test_support.h"
#include "ui/theme.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/data_grid.h"
#include "widgets/data_grid_cell_layout.h"
#include "widgets/data_grid_delegate.h"
#include "widgets/data_grid_table_view.h"
#include "widgets/widget_colors.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// A grid shaped like the collection grid: a frozen "id" column with delete
// and edit buttons, sortable field columns, and three time columns grouped
// under "Additional Info".
std::vector<GridColumn> collectionColumns()
{
    std::vector<GridColumn> cols;
    GridColumn id{.key = "id", .title = "Id", .width = 280, .frozen = true, .defaultValue = "-"};
    id.leadingButtons
        = {{.action = "delete", .icon = VectorIcon::DELETE, .color = widget_colors::red, .toolTip = "Delete"},
            {.action = "edit", .icon = VectorIcon::EDIT, .color = widget_colors::blue, .toolTip = "Edit"}};
    id.textStyle = GridTextStyle{.color = widget_colors::purple, .pixelSize = 14, .italic = true};
    cols.push_back(id);
    for (const char* f : {"name", "age", "city", "email", "score", "note"})
        cols.push_back({.key = f, .title = f, .width = 200, .minWidth = 80, .sortable = true, .defaultValue = "-"});
    GridColumn ref{.key = "ref", .title = "ref", .width = 160, .defaultValue = "-"};
    ref.trailingButtons = {{.action = "open",
        .icon = VectorIcon::ARROW_FORWARD,
        .color = widget_colors::blue,
        .width = 25,
        .visible = [](int, const QString& t) { return t != "null"; }}};
    cols.push_back(ref);
    for (auto [k, t] :
        {std::pair{"readTime", "Read Time"}, {"createTime", "Create Time"}, {"updateTime", "Update Time"}}) {
        GridColumn c{.key = k, .title = t, .width = 280, .defaultValue = "-"};
        c.textStyle = GridTextStyle{.color = widget_colors::black, .pixelSize = 12};
        cols.push_back(c);
    }
    return cols;
}

std::vector<GridRow> collectionRows(int n)
{
    std::vector<GridRow> rows;
    for (int i = 0; i < n; ++i) {
        GridRow r{.key = QStringLiteral("projects/p/databases/(default)/documents/users/doc%1").arg(i)};
        r.cells = {QStringLiteral("doc%1").arg(i), QStringLiteral("name %1").arg(i), QString::number(20 + i % 50),
            i % 3 ? QStringLiteral("Paris") : QString(), QStringLiteral("user%1@example.com").arg(i),
            QString::number(i * 1.5), QStringLiteral("note"),
            i % 2 ? QStringLiteral("null") : QStringLiteral("r%1").arg(i),
            QStringLiteral("Dec 15, 2026 4:00:0%1 AM").arg(i % 10), QStringLiteral("Dec 1, 2026"),
            QStringLiteral("Dec 2, 2026")};
        rows.push_back(r);
    }
    return rows;
}

struct GridFixture : ::testing::Test {
    std::unique_ptr<DataGrid> grid;
    std::vector<int> pagesAsked;

    void SetUp() override
    {
        grid = std::make_unique<DataGrid>();
        grid->setColumns(collectionColumns());
        grid->setColumnGroups({{"Additional Info", {"readTime", "createTime", "updateTime"}}});
        grid->setPageSize(100);
        grid->setRows(collectionRows(250));
        // The owner's side of paging: one bar, told the page it turned to.
        auto* bar = new CustomGridPagination(grid->page(), grid->pageCount());
        QObject::connect(bar, &CustomGridPagination::pageRequested, grid.get(), [this, bar](int p) {
            pagesAsked.push_back(p);
            grid->setPage(p);
            bar->setPages(grid->page(), grid->pageCount());
        });
        grid->setFooter(bar);
        grid->resize(1100, 600);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    }

    QPoint headerPoint(const QString& key, int y = 60) const
    {
        auto* h = grid->tableView()->horizontalHeader();
        const int i = grid->columnIndex(key);
        return QPoint(h->sectionViewportPosition(i) + 20, y);
    }
};

// What a person's double click delivers: press, release, double click, release.
void doubleClick(QTableView* view, QPoint pos)
{
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, pos);
}

} // namespace

TEST_F(GridFixture, LoadsFrozenColumnAndGroupHeader)
{
    QSignalSpy loaded(grid.get(), &DataGrid::loaded);
    grid->setRows(collectionRows(250));
    EXPECT_TRUE(test::waitFor([&] { return loaded.count() > 0; })) << "the grid never reported its rows loaded";
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(grid->pageCount(), 3);
    EXPECT_EQ(grid->model()->rowCount(), 100);
    EXPECT_EQ(grid->tableView()->horizontalHeader()->height(), 80); // group row + titles
    // The missing "city" cell shows the column's default.
    EXPECT_EQ(grid->cellText(0, "city"), QStringLiteral("-"));
    EXPECT_EQ(grid->cellText(1, "city"), QStringLiteral("Paris"));
    grid->fitColumnsToContent(400, {"id"}); // as the owners do once loaded
    test::saveScreenshot(grid.get(), QStringLiteral("data_grid_frozen_and_group"));

    // Scrolling sideways moves the field columns and leaves "id" in place.
    const QRect idBefore = grid->frozenView()->visualRect(grid->model()->index(0, 0));
    const QRect nameBefore = grid->cellRect(0, "name");
    auto* bar = grid->tableView()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    bar->setValue(100);
    EXPECT_TRUE(test::waitFor([&] { return grid->cellRect(0, "name").left() == nameBefore.left() - 100; }))
        << "the field columns did not move with the scroll bar: " << grid->cellRect(0, "name").left();
    EXPECT_EQ(grid->frozenView()->visualRect(grid->model()->index(0, 0)), idBefore);
    EXPECT_TRUE(grid->frozenView()->isVisible());
    EXPECT_EQ(grid->frozenView()->width(), grid->columnWidth("id"));
    test::saveScreenshot(grid.get(), QStringLiteral("data_grid_scrolled_sideways"));
    bar->setValue(0);
    grid->resize(1400, 600);
    EXPECT_TRUE(test::waitFor([&] { return grid->width() == 1400; })) << "the grid did not take its new width";
    QCoreApplication::processEvents(); // the layout it asked for
    test::saveScreenshot(grid.get(), QStringLiteral("data_grid_all_columns"));
}

TEST_F(GridFixture, HeaderClicksCycleSortAndOnlyReport)
{
    QSignalSpy sorted(grid.get(), &DataGrid::headerSorted);
    const QString firstName = grid->cellText(0, "name");
    auto* header = grid->tableView()->horizontalHeader()->viewport();
    for (int click = 0; click < 3; ++click) QTest::mouseClick(header, Qt::LeftButton, {}, headerPoint("name"));
    ASSERT_EQ(sorted.count(), 3);
    const GridSortState expected[] = {GridSortState::ascending, GridSortState::descending, GridSortState::none};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sorted.at(i).at(0).toString(), QStringLiteral("name"));
        EXPECT_EQ(sorted.at(i).at(1).value<GridSortState>(), expected[i]);
    }
    EXPECT_EQ(grid->cellText(0, "name"), firstName); // nothing sorted here

    // One sorted column at a time; non-sortable columns report nothing.
    QTest::mouseClick(header, Qt::LeftButton, {}, headerPoint("name"));
    QTest::mouseClick(header, Qt::LeftButton, {}, headerPoint("age"));
    EXPECT_EQ(grid->sortState("name"), GridSortState::none);
    EXPECT_EQ(grid->sortState("age"), GridSortState::ascending);
    const int before = sorted.count();
    QTest::mouseClick(header, Qt::LeftButton, {}, headerPoint("readTime"));
    QTest::mouseClick(header, Qt::LeftButton, {}, headerPoint("ref"));
    EXPECT_EQ(sorted.count(), before);
}

TEST_F(GridFixture, ColumnMenuHidesChoosesAndTakesCustomEntries)
{
    QString removed;
    grid->addColumnMenuEntry(QStringLiteral("remove"), QStringLiteral("Remove"));
    QObject::connect(grid.get(), &DataGrid::columnMenuTriggered, [&](const QString& action, const QString& key) {
        if (action == QStringLiteral("remove")) removed = key;
    });
    std::unique_ptr<QMenu> menu(grid->makeColumnMenu("age", nullptr));
    menu->findChild<QAction*>(QStringLiteral("hideColumnAction"))->trigger();
    EXPECT_TRUE(grid->isColumnHidden("age"));
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Remove")) a->trigger();
    EXPECT_EQ(removed, QStringLiteral("age"));

    QStringList keys;
    for (const auto& c : grid->visibleColumns()) keys << c.key;
    EXPECT_EQ(keys,
        (QStringList{"id", "name", "city", "email", "score", "note", "ref", "readTime", "createTime", "updateTime"}));

    // The chooser brings it back.
    QWidget* chooser = grid->showColumnChooser();
    auto* list = chooser->findChild<QListWidget*>(QStringLiteral("columnChooserList"));
    ASSERT_TRUE(list);
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == QStringLiteral("age"))
            list->item(i)->setCheckState(Qt::Checked);
    EXPECT_FALSE(grid->isColumnHidden("age"));
    chooser->close();
}

TEST_F(GridFixture, HeaderMenuGlyphOpensTheColumnMenuWithoutSorting)
{
    QSignalSpy sorted(grid.get(), &DataGrid::headerSorted);
    auto* header = static_cast<DataGridHeader*>(grid->tableView()->horizontalHeader());
    const QRect glyph = header->menuGlyphRect(grid->columnIndex("age"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, glyph.center());
    EXPECT_EQ(sorted.count(), 0);
    ASSERT_TRUE(test::waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->objectName(), QStringLiteral("columnMenu"));
    QStringList entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{"Hide column", "Choose columns"}));
    menu->close();
}

TEST_F(GridFixture, MovedColumnsGiveTheOnScreenOrderAndFrozenStaysFirst)
{
    grid->moveColumn("email", 1);
    grid->moveColumn("name", 0); // cannot pass the frozen column
    std::vector<QString> titles;
    for (const auto& c : grid->visibleColumns()) titles.push_back(c.title);
    ASSERT_GE(titles.size(), 4u);
    EXPECT_EQ(titles[0], QStringLiteral("Id"));
    EXPECT_EQ(titles[1], QStringLiteral("name"));
    EXPECT_EQ(titles[2], QStringLiteral("email"));
    EXPECT_EQ(titles.back(), QStringLiteral("Update Time"));
}

TEST(DataGrid, FrozenColumnsShowFirstAndCellsFollowTheGivenOrder)
{
    DataGrid grid;
    grid.setColumns({{.key = "a", .title = "A"}, {.key = "b", .title = "B"},
        {.key = "uid", .title = "Uid", .frozen = true}, {.key = "fixed", .title = "Fixed", .movable = false}});
    grid.setRows({{.key = "r", .cells = {"1", "2", "u1", "f"}}});
    QStringList order;
    for (const auto& c : grid.visibleColumns()) order << c.key;
    EXPECT_EQ(order, (QStringList{"uid", "a", "b", "fixed"}));
    EXPECT_EQ(grid.cellText(0, "uid"), QStringLiteral("u1"));
    EXPECT_EQ(grid.cellText(0, "a"), QStringLiteral("1"));
    grid.moveColumn("fixed", 1); // a column that does not move stays
    grid.moveColumn("b", 1);
    order.clear();
    for (const auto& c : grid.visibleColumns()) order << c.key;
    EXPECT_EQ(order, (QStringList{"uid", "b", "a", "fixed"}));
}

TEST_F(GridFixture, DoubleClicksAndCellButtonsReportLoadedRows)
{
    grid->setPage(2);
    QSignalSpy doubled(grid.get(), &DataGrid::cellDoubleClicked);
    QSignalSpy actions(grid.get(), &DataGrid::cellActionTriggered);

    QTableView* view = nullptr;
    const QRect name = grid->cellRect(3, "name", &view);
    doubleClick(view, name.center());
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled.at(0).at(0).toInt(), 103);
    EXPECT_EQ(doubled.at(0).at(1).toString(), QStringLiteral("name"));

    const QRect del = grid->cellButtonRect(3, "id", "delete", &view);
    ASSERT_EQ(view, grid->frozenView());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, del.center());
    const QRect edit = grid->cellButtonRect(4, "id", "edit", &view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, edit.center());
    ASSERT_EQ(actions.count(), 2);
    QHelpEvent tip(QEvent::ToolTip, del.center(), view->viewport()->mapToGlobal(del.center()));
    QApplication::sendEvent(view->viewport(), &tip);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Delete"));
    EXPECT_EQ(actions.at(0), (QList<QVariant>{103, QStringLiteral("id"), QStringLiteral("delete")}));
    EXPECT_EQ(actions.at(1), (QList<QVariant>{104, QStringLiteral("id"), QStringLiteral("edit")}));
    // The text of the id cell is a double click, not a button.
    doubleClick(view, grid->cellRect(4, "id").center() + QPoint(60, 0));
    EXPECT_EQ(doubled.count(), 2);
    EXPECT_EQ(doubled.at(1).at(1).toString(), QStringLiteral("id"));

    // The arrow after the value shows only where the owner says so.
    EXPECT_TRUE(grid->cellButtonRect(0, "ref", "open").isValid()); // row 100: "r100"
    EXPECT_TRUE(grid->cellButtonRect(1, "ref", "open").isNull()); // row 101: "null"
    EXPECT_EQ(grid->cellButtonRect(0, "ref", "open").width(), 25);
}

TEST_F(GridFixture, FooterBarTurnsPages)
{
    QSignalSpy changed(grid.get(), &DataGrid::pageChanged);
    auto* bar = qobject_cast<CustomGridPagination*>(grid->footer());
    ASSERT_TRUE(bar);
    QPushButton* three = nullptr;
    for (auto* b : bar->findChildren<QPushButton*>(QStringLiteral("pageNumberButton")))
        if (b->text() == QStringLiteral("3")) three = b;
    ASSERT_TRUE(three);
    QTest::mouseClick(three, Qt::LeftButton);
    EXPECT_EQ(pagesAsked, std::vector<int>{3});
    EXPECT_EQ(grid->page(), 3);
    EXPECT_TRUE(grid->isLastPage());
    EXPECT_EQ(grid->model()->rowCount(), 50);
    EXPECT_EQ(grid->model()->index(0, 1).data().toString(), QStringLiteral("name 200"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(grid->footer(), bar); // the same bar, on the new page
    EXPECT_EQ(bar->page(), 3);
    EXPECT_FALSE(bar->findChild<QWidget*>(QStringLiteral("nextPageButton"))->isEnabled());
    // Pages keep the column layout.
    grid->setColumnWidth("name", 333);
    grid->setPage(1);
    EXPECT_EQ(grid->columnWidth("name"), 333);
    grid->setPage(99);
    EXPECT_EQ(grid->page(), 3);
}

TEST_F(GridFixture, FitsColumnsToContentWithCap)
{
    std::vector<GridRow> rows = collectionRows(3);
    rows[1].cells[4] = QString(300, QLatin1Char('w'));
    grid->setRows(rows);
    grid->fitColumnsToContent(400, {"id"});
    EXPECT_EQ(grid->columnWidth("email"), 400);
    EXPECT_EQ(grid->columnWidth("id"), 280); // left alone
    EXPECT_GE(grid->columnWidth("age"), 80); // the minimum width
    EXPECT_LT(grid->columnWidth("age"), 200);
}

// The fit shapes only the texts that may be the widest. Whatever the script,
// it must give the width that the widest text (measured in full) alone gives;
// among many texts of one width it may stay a few pixels wider.
TEST_F(GridFixture, FitsToTheWidestTextWhateverItsScript)
{
    std::vector<std::vector<QString>> cases = {
        {"iiiiiiiiiiiiiiii", "WWWWWWWWWW", "mmmm"}, // the longest text is not the widest
        {"Dec 15, 2026 4:00:09\u202FAM", "December 31, 2026 11:59:59\u202FPM", "-"},
        {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", "eeeee", "\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", "abcdefghij"},
        {"\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", "AVAVAVAVAVAVAVAV", "To To To To To"},
        {"\U0001F600\U0001F600\U0001F600", "x", ""}, {}, // filled below: numbers that all have the same width
    };
    for (int i = 0; i < 40; ++i) cases.back().push_back(QString::number(9007199254740993LL + i));
    const QFontMetrics fm(grid->tableView()->font());
    for (const auto& texts : cases) {
        auto fitWith = [&](const std::vector<QString>& shown) {
            std::vector<GridRow> rows;
            for (size_t r = 0; r < shown.size(); ++r) {
                GridRow row = collectionRows(1).front();
                row.cells[6] = shown[r]; // "note"
                rows.push_back(row);
            }
            grid->setRows(rows);
            grid->fitColumnsToContent(400, {"id"});
            return grid->columnWidth("note");
        };
        const QString widest = *std::max_element(texts.begin(), texts.end(),
            [&](const QString& a, const QString& b) { return fm.horizontalAdvance(a) < fm.horizontalAdvance(b); });
        const int alone = fitWith({widest});
        const int all = fitWith(texts);
        if (texts.size() <= 8) EXPECT_EQ(all, alone) << widest.toStdString();
        EXPECT_GE(all, alone) << widest.toStdString();
        EXPECT_LE(all, alone + 5) << widest.toStdString();
    }
}

TEST_F(GridFixture, CopiesSelectionAsTabSeparatedTextAndMovesByKeys)
{
    // Focus moves only inside the active window.
    grid->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
    auto* view = grid->tableView();
    view->setFocus();
    auto* sel = view->selectionModel();
    sel->select(QItemSelection(grid->model()->index(0, 1), grid->model()->index(1, 2)), QItemSelectionModel::Select);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("name 0\t20\nname 1\t21"));

    view->setCurrentIndex(grid->model()->index(0, 1));
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->currentIndex(), grid->model()->index(1, 2));
    QSignalSpy doubled(grid.get(), &DataGrid::cellDoubleClicked);
    QTest::keyClick(view, Qt::Key_Return); // Enter opens like a double click
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled.at(0).at(1).toString(), QStringLiteral("age"));
    // From the frozen column, Right carries on into the main view.
    auto* frozen = grid->frozenView();
    frozen->setFocus();
    ASSERT_TRUE(frozen->hasFocus());
    frozen->setCurrentIndex(grid->model()->index(2, 0));
    QTest::keyClick(frozen, Qt::Key_Right);
    EXPECT_EQ(view->currentIndex(), grid->model()->index(2, 1));
    EXPECT_TRUE(view->hasFocus()) << "Right on the last frozen column did not take the focus to the main view";

    // Walking right to the last column scrolls it into view.
    for (int i = 0; i < 12; ++i) QTest::keyClick(view, Qt::Key_Right);
    EXPECT_EQ(grid->model()->index(1, view->currentIndex().column()).data(DataGridModel::ColumnKeyRole).toString(),
        QStringLiteral("updateTime"));
    EXPECT_GT(view->horizontalScrollBar()->value(), 0);
    const QRect r = view->visualRect(view->currentIndex());
    EXPECT_LE(r.right(), view->viewport()->width());
}

// The "Id" column's purple italic text on the app's dark selection could not
// be read: a selected cell takes a text colour that stands out from the
// selection (the palette's highlighted text), an unselected one keeps the
// column's own.
TEST_F(GridFixture, SelectedCellsOfAStyledColumnAreReadable)
{
    QPalette palette = grid->palette();
    palette.setColor(QPalette::Highlight, theme::primary); // as the app's theme has it
    palette.setColor(QPalette::HighlightedText, theme::onPrimary);
    grid->setPalette(palette);
    QTableView* view = nullptr;
    const QRect rect = grid->cellRect(0, "id", &view);
    ASSERT_EQ(view, grid->frozenView());
    const QModelIndex index = grid->model()->index(0, grid->columnIndex("id"));
    auto* delegate = qobject_cast<DataGridDelegate*>(view->itemDelegateForIndex(index));
    ASSERT_NE(delegate, nullptr);

    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.rect = rect;
    option.font = view->font();
    EXPECT_EQ(delegate->textColor(option, index), widget_colors::purple);
    option.state |= QStyle::State_Selected;
    const QColor background = delegate->selectedBackground(option);
    const QColor text = delegate->textColor(option, index);
    EXPECT_EQ(text, theme::onPrimary);
    EXPECT_GE(grid_cell::contrastRatio(text, background), grid_cell::minSelectedContrast);
    EXPECT_LT(grid_cell::contrastRatio(widget_colors::purple, background), 2.0); // what it was
    // A plain column on the selection, too.
    const QModelIndex name = grid->model()->index(0, grid->columnIndex("name"));
    EXPECT_EQ(delegate->textColor(option, name), theme::onPrimary);

    // Where the selection is light, a column colour that reads well stays.
    QStyleOptionViewItem light = option;
    light.palette.setColor(QPalette::Highlight, Qt::white);
    light.palette.setColor(QPalette::Base, Qt::white);
    EXPECT_EQ(delegate->textColor(light, index), widget_colors::purple);
    // And where the highlighted text would not read either, black or white does.
    QStyleOptionViewItem clash = option;
    clash.palette.setColor(QPalette::Highlight, QColor(0x30, 0x8C, 0xC6));
    clash.palette.setColor(QPalette::Base, QColor(0x30, 0x8C, 0xC6));
    clash.palette.setColor(QPalette::HighlightedText, QColor(0x40, 0x90, 0xD0));
    const QColor fallback = delegate->textColor(clash, index);
    EXPECT_TRUE(fallback == QColor(Qt::black) || fallback == QColor(Qt::white)) << fallback.name().toStdString();
    EXPECT_GE(grid_cell::contrastRatio(fallback, delegate->selectedBackground(clash)), grid_cell::minSelectedContrast);

    // On screen: the selected cell is painted in that background, its text in
    // that colour, and nothing of it purple.
    view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    QApplication::processEvents();
    test::saveScreenshot(grid.get(), QStringLiteral("data_grid_selected_id_cell"));
    const QImage image = view->viewport()->grab(rect).toImage();
    const QColor painted = delegate->selectedBackground(option);
    const auto near = [](const QColor& a, const QColor& b, int tolerance) {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
    };
    int backgroundPixels = 0;
    int textPixels = 0;
    int purplePixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            backgroundPixels += near(pixel, painted, 2) ? 1 : 0;
            textPixels += near(pixel, text, 16) ? 1 : 0;
            purplePixels += near(pixel, widget_colors::purple, 40) ? 1 : 0;
        }
    }
    EXPECT_GT(backgroundPixels, image.width() * image.height() / 2);
    EXPECT_GT(textPixels, 10);
    EXPECT_EQ(purplePixels, 0);
}
