#pragma once
// The read-only data grid shared by the collection, users and table views.
// The owner describes columns and rows; the grid shows them a page at a time
// (client-side pages), keeps frozen columns in place while the rest scrolls
// sideways, draws column groups and custom cells (buttons before the text, an
// arrow after it, styled text), and reports what the user does: header sort
// clicks (the grid never sorts by itself), double clicks, cell buttons.
//
// A screen only describes columns and rows:
//
//     auto* grid = new DataGrid(this);
//     grid->setColumns({{.key = "id", .title = "Id", .width = 280, .frozen = true,
//                        .defaultValue = "-", .leadingButtons = {deleteButton, editButton}},
//                       {.key = "name", .title = "name", .sortable = true, .defaultValue = "-"}});
//     grid->setColumnGroups({{"Additional Info", {"readTime", "createTime", "updateTime"}}});
//     grid->setRows(rows);                  // cells in the order of the columns
//     grid->setFooter(bar);                 // a CustomGridPagination, updated with setPages
//     connect(grid, &DataGrid::loaded, ...);             // setPage, fitColumnsToContent(400, {"id"})
//     connect(grid, &DataGrid::headerSorted, ...);       // (key, new state): reload sorted
//     connect(grid, &DataGrid::cellDoubleClicked, ...);  // (row among all loaded rows, key)
//     connect(grid, &DataGrid::cellActionTriggered, ...);// (row, key, button action)
//
// Rows are indexed among all loaded rows (page 2 starts at row 100). The
// columns and rows live in the grid's model (DataGridModel); every page keeps
// the column widths, order and hidden columns; the "loaded" event follows
// each setColumns / setRows once the event loop runs.
#include "widgets/data_grid_header.h"
#include "widgets/data_grid_model.h"
#include "widgets/data_grid_table_view.h"
#include "widgets/data_grid_types.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QMenu;
class QVBoxLayout;

namespace vantrel {

class DataGrid : public QWidget {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    // ---- what is shown
    void setColumns(std::vector<GridColumn> columns);
    void setColumnGroups(std::vector<GridColumnGroup> groups);
    void setRows(std::vector<GridRow> rows);
    // Replaces one loaded row in place, keeping the selection and the scroll position.
    void replaceRow(int loadedRow, GridRow row) { model_->replaceRow(loadedRow, std::move(row)); }
    // Makes the cells of pending rows on first use (see DataGridModel).
    void setRowSource(std::function<QStringList(int loadedRow)> source);
    // Tells which cells hold a null value; they are drawn in their column's
    // nullStyle. Asked only for the painted cells of columns that have one.
    // `cells` (none: no null cells) must outlive the grid.
    class NullCells {
    public:
        virtual ~NullCells() = default;
        virtual bool isNullCell(int loadedRow, int column) const = 0;
    };
    void setNullCells(const NullCells* cells) { nullCells_ = cells; }
    bool isNullCell(int loadedRow, int column) const { return nullCells_ && nullCells_->isNullCell(loadedRow, column); }
    // The columns whose cells are names (ids), shown with bidirectional
    // controls made visible; see DataGridModel::setNameColumns.
    void setNameColumns(const QStringList& keys) { model_->setNameColumns(keys); }
    const std::vector<GridColumn>& columns() const { return model_->columns(); }
    const std::vector<GridColumnGroup>& columnGroups() const { return groups_; }
    int columnIndex(const QString& key) const;
    const GridColumn* column(const QString& key) const;
    int rowCount() const { return model_->loadedRowCount(); }
    const GridRow& row(int loadedRow) const { return model_->row(loadedRow); }
    // The text a cell shows (its own text or the column's default).
    QString cellText(int loadedRow, const QString& key) const;
    QString cellText(int loadedRow, int column) const;

    // ---- client-side pages
    void setPageSize(int rows);
    int pageSize() const { return model_->pageSize(); }
    int pageCount() const { return model_->pageCount(); }
    int page() const { return model_->page(); }
    void setPage(int page); // from 1; clamped to the pages there are
    bool isLastPage() const { return page() >= pageCount(); }
    int pageOffset() const { return model_->pageOffset(); }
    int rowsOnPage() const { return model_->rowsOnPage(); }
    // The widget under the grid (the page bar); replaces and deletes the previous one.
    void setFooter(QWidget* footer);
    QWidget* footer() const { return footer_; }

    // ---- columns
    GridSortState sortState(const QString& key) const;
    void setSortState(const QString& key, GridSortState state); // shows the mark only
    void setColumnHidden(const QString& key, bool hidden);
    bool isColumnHidden(const QString& key) const;
    void setColumnWidth(const QString& key, int width);
    int columnWidth(const QString& key) const;
    // Moves a column to `visualIndex` among all columns (frozen ones stay first).
    void moveColumn(const QString& key, int visualIndex);
    std::vector<GridVisibleColumn> visibleColumns() const;
    // Sizes the columns to their title and the cells of the current page,
    // each at least its minimum width and at most `cap`.
    void fitColumnsToContent(int cap = 400, const QStringList& except = {});
    // An extra entry of every column menu; choosing it emits
    // columnMenuTriggered with `action` and the column key.
    void addColumnMenuEntry(const QString& action, const QString& text);
    QMenu* makeColumnMenu(const QString& key, QWidget* parent);
    QWidget* showColumnChooser();

    // ---- selection and keyboard
    QString selectionAsText() const; // tab-separated, rows by line
    void copySelection() const;

    // ---- look
    void setRowHeight(int height);
    int rowHeight() const { return rowHeight_; }
    // Draws the cells faded (rows that may be out of date); they stay usable.
    void setDimmed(bool dimmed);
    bool isDimmed() const { return dimmed_; }
    // Shows the first row and the first column.
    void scrollToStart();
    // Shows the first row; the columns stay where they were scrolled to.
    void scrollToFirstRow();

    // ---- parts, for owners and tests
    DataGridTableView* tableView() const { return main_; }
    DataGridTableView* frozenView() const { return frozen_; }
    DataGridModel* model() const { return model_; }
    int frozenCount() const;
    // The width of the frozen columns shown.
    int frozenWidth() const;
    // The cell's rectangle in the viewport of the view that shows it.
    QRect cellRect(int pageRow, const QString& key, QTableView** view = nullptr) const;
    QRect cellButtonRect(int pageRow, const QString& key, const QString& action, QTableView** view = nullptr) const;

    // Reports a header click on column `logical` (the header calls it).
    void headerClicked(int logical);
    void openColumnMenu(int logical, const QPoint& globalPos);
    void reportAction(const QModelIndex& index, const QString& action);
    void reportDoubleClick(const QModelIndex& index);

signals:
    void loaded();
    void headerSorted(const QString& key, vantrel::GridSortState state);
    void cellDoubleClicked(int row, const QString& key);
    void cellActionTriggered(int row, const QString& key, const QString& action);
    void pageChanged(int page);
    // An entry of addColumnMenuEntry was chosen in the menu of column `key`.
    void columnMenuTriggered(const QString& action, const QString& key);

protected:
    void showEvent(QShowEvent* event) override;

private:
    const NullCells* nullCells_ = nullptr;
    void rebuildViews();
    void updateFrozenGeometry();
    void scheduleLoaded();
    void onSectionMoved(int logical, int oldVisual, int newVisual);

    std::vector<GridColumnGroup> groups_;
    int rowHeight_ = 36;
    bool dimmed_ = false;
    bool loadedPending_ = false;
    bool syncing_ = false;

    QVBoxLayout* layout_ = nullptr;
    DataGridModel* model_ = nullptr;
    DataGridTableView* main_ = nullptr;
    DataGridTableView* frozen_ = nullptr;
    QPointer<QWidget> footer_;
    struct MenuEntry {
        QString action;
        QString text;
    };
    std::vector<MenuEntry> menuEntries_;
};

} // namespace vantrel
