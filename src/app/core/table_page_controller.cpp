#include "core/table_page_controller.h"

#include <QLocale>

#include <algorithm>

namespace vantrel {

TablePageController::TablePageController(PageSource source, int pageSize, QObject* parent)
    : QObject(parent), source_(source), pageSize_(std::max(1, pageSize))
{ }

QString groupedNumber(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

void TablePageController::setCount(std::optional<qint64> count, bool estimate)
{
    if (count) count = std::max<qint64>(0, *count);
    estimate = count && estimate;
    if (count == count_ && estimate == estimate_) return;
    count_ = count;
    estimate_ = estimate;
    emit changed();
}

void TablePageController::setPageRows(int rows)
{
    rows = std::clamp(rows, 0, pageSize_);
    if (rows == pageRows_) return;
    pageRows_ = rows;
    emit changed();
}

void TablePageController::setLoadedRows(qint64 rows, bool more)
{
    rows = std::max<qint64>(0, rows);
    if (rows == loadedRows_ && more == more_) return;
    loadedRows_ = rows;
    more_ = more;
    if (page_ > std::max(1, pageCount())) {
        page_ = std::max(1, pageCount());
        emit pageChanged(page_);
    }
    emit changed();
}

static int pagesFor(qint64 rows, int pageSize)
{
    return rows <= 0 ? 0 : int((rows + pageSize - 1) / pageSize);
}

int TablePageController::pageCount() const
{
    if (source_ == PageSource::loaded) return pagesFor(loadedRows_, pageSize_);
    if (count_) return pagesFor(*count_, pageSize_);
    return page_ + (pageRows_ == pageSize_ ? 1 : 0);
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
    if (source_ == PageSource::server) return pageRows_;
    return int(std::clamp<qint64>(loadedRows_ - pageOffset(), 0, pageSize_));
}

QString TablePageController::rangeText() const
{
    const qint64 first = pageOffset();
    const int rows = rowsOnPage();
    QString text = rows == 0
        ? QStringLiteral("Showing 0")
        : QStringLiteral("Showing %1\u2013%2").arg(groupedNumber(first + 1), groupedNumber(first + rows));
    std::optional<qint64> known = count_;
    if (!known && source_ == PageSource::loaded && !more_) known = loadedRows_;
    if (known) text += (countIsEstimate() ? QStringLiteral(" of \u2248 ") : QStringLiteral(" of ")) + groupedNumber(*known);
    return text;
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

void TablePageController::appendRowKeys(std::vector<TableRowKey> keys)
{
    rowKeys_.insert(rowKeys_.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
}

TableRowKey TablePageController::rowKey(int row) const
{
    if (row < 0 || size_t(row) >= rowKeys_.size()) return {};
    return rowKeys_[size_t(row)];
}

quint64 TablePageController::beginReload()
{
    const bool moved = page_ != 1;
    page_ = 1;
    ++pageGeneration_;
    ++generation_;
    if (moved) {
        emit pageChanged(page_);
        emit changed();
    }
    return generation_;
}

quint64 TablePageController::beginPageLoad()
{
    return ++pageGeneration_;
}

} // namespace vantrel
