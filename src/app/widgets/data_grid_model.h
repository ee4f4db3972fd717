#pragma once
// The rows behind a data grid: it owns the columns and all loaded rows and
// shows one client-side page of them (page 2 starts at loaded row 100).
// Changing the rows or the page swaps the rows shown without resetting the
// columns, so the views keep widths, order and hidden columns.
#include "core/grid_defaults.h"
#include "widgets/data_grid_types.h"

#include <QAbstractTableModel>
#include <QHash>
#include <functional>
#include <vector>

namespace vantrel {

class DataGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role : int {
        ColumnKeyRole = Qt::UserRole + 400,
        LoadedRowRole,
        // True where the cell has no text of its own and shows the column's default.
        ShowsDefaultRole
    };

    explicit DataGridModel(QObject* parent = nullptr);

    // ---- the rows of the page shown
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // ---- columns
    // New columns reset the model.
    void setColumns(std::vector<GridColumn> columns);
    const std::vector<GridColumn>& columns() const { return columns_; }
    int columnIndex(const QString& key) const;
    // The columns whose cells are names (document ids): their cells, like
    // every column title, are shown with bidirectional controls made
    // visible (see visibleText); cellText keeps the names as they are.
    void setNameColumns(const QStringList& keys);
    // Marks `key` with `state` and every other column with none.
    void setSortState(const QString& key, GridSortState state);

    // ---- all loaded rows
    void setRows(std::vector<GridRow> rows);
    // Replaces one loaded row in place: the views keep their selection and scroll position.
    void replaceRow(int loadedRow, GridRow row);
    // Makes the cells of pending rows when they are first asked for: a grid
    // of many rows formats only those that are shown, fitted or exported.
    using RowSource = std::function<QStringList(int loadedRow)>;
    void setRowSource(RowSource source) { source_ = std::move(source); }
    int loadedRowCount() const { return int(rows_.size()); }
    const GridRow& row(int loadedRow) const { return made(size_t(loadedRow)); }
    // The text a cell shows (its own text or the column's default); empty
    // outside the rows and columns.
    QString cellText(int loadedRow, int column) const;
    // True when the cell has no text of its own (it shows the column's default).
    bool showsDefault(int loadedRow, int column) const;
    // The cell's text as drawn: a name column's with its bidirectional
    // controls made visible.
    QString shownText(int loadedRow, int column) const;

    // ---- client-side pages
    void setPageSize(int rows);
    int pageSize() const { return pageSize_; }
    int pageCount() const;
    int page() const { return page_; }
    // From 1, clamped to the pages there are; true when the page changed.
    bool setPage(int page);
    int pageOffset() const { return (page_ - 1) * pageSize_; }
    int rowsOnPage() const;

private:
    const GridRow& made(size_t loadedRow) const;
    // Applies `change` to the rows or the page and shows the page again.
    void showPage(const std::function<void()>& change);

    void indexColumns();

    std::vector<GridColumn> columns_;
    // Column key -> index of the first column with it.
    QHash<QString, int> indexes_;
    QStringList nameKeys_;
    std::vector<bool> names_; // by column
    // Pending rows get their cells on first use, from const readers too.
    mutable std::vector<GridRow> rows_;
    RowSource source_;
    int pageSize_ = kGridPageSize;
    int page_ = 1;
    int shown_ = 0;
};

} // namespace vantrel
