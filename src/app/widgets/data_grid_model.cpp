#include "widgets/data_grid_model.h"

#include <algorithm>

#include "core/visible_text.h"

namespace vantrel {

DataGridModel::DataGridModel(QObject* parent) : QAbstractTableModel(parent)
{ }

int DataGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shown_;
}

int DataGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DataGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const int loaded = pageOffset() + index.row();
    switch (role) {
    case Qt::DisplayRole:
        return shownText(loaded, index.column());
    case ColumnKeyRole:
        return columns_[size_t(index.column())].key;
    case LoadedRowRole:
        return loaded;
    case ShowsDefaultRole:
        return showsDefault(loaded, index.column());
    default:
        return {};
    }
}

QVariant DataGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < int(columns_.size()))
        return visibleText(columns_[size_t(section)].title);
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) return pageOffset() + section + 1;
    return {};
}

Qt::ItemFlags DataGridModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void DataGridModel::setColumns(std::vector<GridColumn> columns)
{
    beginResetModel();
    columns_ = std::move(columns);
    indexColumns();
    shown_ = rowsOnPage();
    endResetModel();
}

void DataGridModel::indexColumns()
{
    // A grid may have tens of thousands of columns (a document's fields):
    // finding one by key does not walk them.
    indexes_.clear();
    indexes_.reserve(qsizetype(columns_.size()));
    names_.assign(columns_.size(), false);
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!indexes_.contains(columns_[i].key)) indexes_.insert(columns_[i].key, int(i));
        names_[i] = nameKeys_.contains(columns_[i].key);
    }
}

int DataGridModel::columnIndex(const QString& key) const
{
    return indexes_.value(key, -1);
}

QString DataGridModel::shownText(int loadedRow, int column) const
{
    const QString text = cellText(loadedRow, column);
    return column >= 0 && column < int(names_.size()) && names_[size_t(column)] ? visibleText(text) : text;
}

void DataGridModel::setNameColumns(const QStringList& keys)
{
    nameKeys_ = keys;
    names_.assign(columns_.size(), false);
    for (const QString& key : keys)
        if (const int i = columnIndex(key); i >= 0) names_[size_t(i)] = true;
    if (shown_ > 0 && !columns_.empty()) emit dataChanged(index(0, 0), index(shown_ - 1, columnCount() - 1));
}

void DataGridModel::setSortState(const QString& key, GridSortState state)
{
    for (GridColumn& c : columns_) c.sort = c.key == key ? state : GridSortState::none;
}

void DataGridModel::setRows(std::vector<GridRow> rows)
{
    showPage([&] {
        rows_ = std::move(rows);
        page_ = std::clamp(page_, 1, std::max(1, pageCount()));
    });
}

void DataGridModel::replaceRow(int loadedRow, GridRow row)
{
    if (loadedRow < 0 || loadedRow >= int(rows_.size())) return;
    rows_[size_t(loadedRow)] = std::move(row);
    const int shownRow = loadedRow - pageOffset();
    if (shownRow >= 0 && shownRow < shown_ && !columns_.empty())
        emit dataChanged(index(shownRow, 0), index(shownRow, int(columns_.size()) - 1));
}

const GridRow& DataGridModel::made(size_t loadedRow) const
{
    GridRow& r = rows_.at(loadedRow);
    if (r.pending && source_) {
        r.cells = source_(int(loadedRow));
        r.pending = false;
    }
    return r;
}

QString DataGridModel::cellText(int loadedRow, int column) const
{
    if (loadedRow < 0 || loadedRow >= int(rows_.size()) || column < 0 || column >= int(columns_.size())) return {};
    const GridRow& r = made(size_t(loadedRow));
    if (column < r.cells.size() && !r.cells.at(column).isNull()) return r.cells.at(column);
    return columns_[size_t(column)].defaultValue;
}

bool DataGridModel::showsDefault(int loadedRow, int column) const
{
    if (loadedRow < 0 || loadedRow >= int(rows_.size()) || column < 0 || column >= int(columns_.size())) return false;
    const GridRow& r = made(size_t(loadedRow));
    return column >= r.cells.size() || r.cells.at(column).isNull();
}

void DataGridModel::setPageSize(int rows)
{
    showPage([&] {
        pageSize_ = std::max(1, rows);
        page_ = std::clamp(page_, 1, std::max(1, pageCount()));
    });
}

int DataGridModel::pageCount() const
{
    return rows_.empty() ? 0 : int((rows_.size() + size_t(pageSize_) - 1) / size_t(pageSize_));
}

bool DataGridModel::setPage(int page)
{
    const int target = std::clamp(page, 1, std::max(1, pageCount()));
    const bool changed = target != page_;
    showPage([&] { page_ = target; });
    return changed;
}

int DataGridModel::rowsOnPage() const
{
    const int left = int(rows_.size()) - pageOffset();
    return std::clamp(left, 0, pageSize_);
}

void DataGridModel::showPage(const std::function<void()>& change)
{
    if (shown_ > 0) {
        beginRemoveRows({}, 0, shown_ - 1);
        shown_ = 0;
        endRemoveRows();
    }
    change();
    const int n = rowsOnPage();
    if (n > 0) {
        beginInsertRows({}, 0, n - 1);
        shown_ = n;
        endInsertRows();
    }
}

} // namespace vantrel
