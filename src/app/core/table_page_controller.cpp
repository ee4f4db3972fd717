#include "core/table_page_controller.h"

#include <algorithm>

namespace vantrel {

TablePageController::TablePageController(int pageSize, QObject* parent)
    : QObject(parent)
    , pageSize_(std::max(1, pageSize))
{
}

void TablePageController::setTotalRows(qint64 rows)
{
    rows = std::max<qint64>(0, rows);
    if (rows == totalRows_) return;
    totalRows_ = rows;
    emit changed();
}

int TablePageController::pageCount() const
{
    return totalRows_ <= 0 ? 0 : int((totalRows_ + pageSize_ - 1) / pageSize_);
}

void TablePageController::setPage(int page)
{
    page = std::clamp(page, 1, std::max(1, pageCount()));
    if (page == page_) return;
    page_ = page;
    emit pageChanged(page_);
    emit changed();
}

int TablePageController::rowsOnPage() const
{
    const qint64 left = totalRows_ - pageOffset();
    return int(std::clamp<qint64>(left, 0, pageSize_));
}

QString TablePageController::rangeText() const
{
    const qint64 first = totalRows_ == 0 ? 0 : pageOffset() + 1;
    const qint64 last = pageOffset() + rowsOnPage();
    return QStringLiteral("Showing %1 - %2 of %3").arg(first).arg(totalRows_ == 0 ? 0 : last).arg(totalRows_);
}

void TablePageController::setSort(TableSort sort)
{
    if (sort == sort_) return;
    sort_ = std::move(sort);
    emit changed();
}

void TablePageController::setSearch(std::optional<TableSearch> search)
{
    if (search == search_) return;
    search_ = std::move(search);
    emit changed();
}

const QVariantMap* TablePageController::rowKey(int rowOnPage) const
{
    if (rowOnPage < 0 || size_t(rowOnPage) >= rowKeys_.size()) return nullptr;
    return &rowKeys_[size_t(rowOnPage)];
}

quint64 TablePageController::beginReload()
{
    return ++generation_;
}

} // namespace vantrel
