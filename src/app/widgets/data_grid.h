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
//     grid->setFooter(new CustomGridPagination(page, grid->pageCount(), onPage));
//     connect(grid, &DataGrid::loaded, ...);             // setPage, fitColumnsToContent(400, {"id"})
//     connect(grid, &DataGrid::headerSorted, ...);       // (key, new state): reload sorted
//     connect(grid, &DataGrid::cellDoubleClicked, ...);  // (row among all loaded rows, key)
//     connect(grid, &DataGrid::cellActionTriggered, ...);// (row, key, button action)
//
// Rows are indexed among all loaded rows (page 2 starts at row 100). Every
// page keeps the column widths, order and hidden columns; the "loaded" event
// follows each setColumns / setRows once the event loop runs.
#include "widgets/widget_icons.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHeaderView>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QVBoxLayout;

namespace vantrel {

enum class GridSortState { none, ascending, descending };

// The next state of a header click: none -> ascending -> descending -> none.
GridSortState nextSortState(GridSortState state);

// A button drawn inside a cell; a click reports (row, column key, action).
struct GridCellButton {
    QString action;
    VectorIcon icon = VectorIcon::ARROW_FORWARD;
    QColor color;
    QString toolTip;
    int width = 22; // the button's slot; the icon is `iconSize` square inside it
    int iconSize = 16;
    // When set, the button shows only in the cells for which it gives true
    // (arguments: the row's index among the loaded rows, the cell's text).
    std::function<bool(int row, const QString& text)> visible;
};

struct GridTextStyle {
    QColor color;
    int pixelSize = 0; // 0: the grid's font size
    bool italic = false;
    bool bold = false;
};

struct GridColumn {
    QString key;
    QString title;
    int width = 200;
    int minWidth = 80;
    bool frozen = false; // kept at the start, in place while the rest scrolls
    bool sortable = false; // header clicks report a new sort state
    bool movable = true; // can be dragged to another place
    GridSortState sort = GridSortState::none; // the mark shown at start
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QString defaultValue; // shown for a row without this cell
    std::vector<GridCellButton> leadingButtons;
    std::vector<GridCellButton> trailingButtons;
    std::optional<GridTextStyle> textStyle;
};

// A title over several columns ("Additional Info").
struct GridColumnGroup {
    QString title;
    QStringList keys;
};

// One row: its key and its cells in the order of the grid's columns. A cell
// that is a null QString (or missing at the end) shows the column's default.
struct GridRow {
    QString key;
    QStringList cells;
};

// A visible column, in on-screen order (for exports).
struct GridVisibleColumn {
    QString key;
    QString title;
};

class DataGrid;

class DataGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role : int { ColumnKeyRole = Qt::UserRole + 400, LoadedRowRole };

    explicit DataGridModel(DataGrid* grid);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Swaps the rows shown (page change, new rows) without touching the
    // columns, so widths, order and hidden columns stay.
    void replaceRows(const std::function<void()>& apply);
    // Swaps everything (new columns).
    void resetAll(const std::function<void()>& apply);

private:
    DataGrid* grid_;
    int shown_ = 0;
};

// The header with the optional group row, sort marks and the menu glyph.
class DataGridHeader : public QHeaderView {
    Q_OBJECT
public:
    DataGridHeader(DataGrid* grid, QWidget* parent);

    static constexpr int rowHeight = 40;
    static constexpr int menuGlyphWidth = 20;

    QSize sizeHint() const override;
    QRect menuGlyphRect(int logical) const; // in header coordinates
    QRect groupRect(int logical) const; // the group cell over `logical`, or null

signals:
    void menuRequested(int logical, const QPoint& globalPos);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    DataGrid* grid_;
    bool swallowRelease_ = false;
};

class DataGridTableView : public QTableView {
    Q_OBJECT
public:
    DataGridTableView(DataGrid* grid, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    DataGrid* grid_;
};

class DataGrid : public QWidget {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    // ---- what is shown
    void setColumns(std::vector<GridColumn> columns);
    void setColumnGroups(std::vector<GridColumnGroup> groups);
    void setRows(std::vector<GridRow> rows);
    const std::vector<GridColumn>& columns() const { return columns_; }
    const std::vector<GridColumnGroup>& columnGroups() const { return groups_; }
    int columnIndex(const QString& key) const;
    const GridColumn* column(const QString& key) const;
    int rowCount() const { return int(rows_.size()); }
    const GridRow& row(int loadedRow) const { return rows_.at(size_t(loadedRow)); }
    // The text a cell shows (its own text or the column's default).
    QString cellText(int loadedRow, const QString& key) const;
    QString cellText(int loadedRow, int column) const;

    // ---- client-side pages
    void setPageSize(int rows);
    int pageSize() const { return pageSize_; }
    int pageCount() const;
    int page() const { return page_; }
    void setPage(int page); // from 1; clamped to the pages there are
    bool isLastPage() const { return page_ >= pageCount(); }
    int pageOffset() const { return (page_ - 1) * pageSize_; }
    int rowsOnPage() const;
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
    // An extra entry of every column menu; `callback` gets the column key.
    void addColumnMenuEntry(const QString& text, std::function<void(const QString& key)> callback);
    QMenu* makeColumnMenu(const QString& key, QWidget* parent);
    QWidget* showColumnChooser();

    // ---- selection and keyboard
    QString selectionAsText() const; // tab-separated, rows by line
    void copySelection() const;

    // ---- look
    void setRowHeight(int height);
    int rowHeight() const { return rowHeight_; }

    // ---- parts, for owners and tests
    DataGridTableView* tableView() const { return main_; }
    DataGridTableView* frozenView() const { return frozen_; }
    DataGridModel* model() const { return model_; }
    int frozenCount() const;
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class DataGridTableView;
    friend class DataGridModel;
    friend class DataGridHeader;
    void rebuildViews();
    void updateFrozenGeometry();
    int frozenWidth() const;
    void scheduleLoaded();
    void onSectionMoved(int logical, int oldVisual, int newVisual);

    std::vector<GridColumn> columns_;
    std::vector<GridColumnGroup> groups_;
    std::vector<GridRow> rows_;
    int pageSize_ = 100;
    int page_ = 1;
    int rowHeight_ = 36;
    bool loadedPending_ = false;
    bool syncing_ = false;

    QVBoxLayout* layout_;
    DataGridModel* model_;
    DataGridTableView* main_;
    DataGridTableView* frozen_;
    QPointer<QWidget> footer_;
    struct MenuEntry {
        QString text;
        std::function<void(const QString&)> callback;
    };
    std::vector<MenuEntry> menuEntries_;
};

} // namespace vantrel
