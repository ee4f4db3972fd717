#include "sql/sql_table_controller.h"

#include <QLocale>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/async.h"
#include "sql/sql_helper.h"

namespace vantrel {

QString groupedNumber(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

namespace {

// Foreign keys, columns and first page of a table, one statement after the
// other on the helper's queue.
QCoro::Task<SQLTableLoad> loadTableOf(
    std::shared_ptr<SQLHelper> helper, QString table, SQLSort sort, async::CancelToken cancel)
{
    SQLTableLoad load;
    auto mappingTask = helper->fetchForeignMapping(table, cancel);
    load.mapping = co_await mappingTask;
    auto columnsTask = helper->fetchTableColumns(table, cancel);
    load.columns = co_await columnsTask;
    // A table without the sort column (no `id`) is read in the order of its key.
    load.sort = sort;
    const bool hasSortColumn = std::any_of(
        load.columns.begin(), load.columns.end(), [&](const SQLColumn& c) { return c.name == sort.column; });
    if (!hasSortColumn) load.sort = SQLHelper::defaultSort(load.columns);
    auto pageTask = helper->loadData(0, load.sort, std::nullopt, table, cancel);
    load.rows = co_await pageTask;
    co_return load;
}

class HelperTableSource : public SQLTableSource {
public:
    explicit HelperTableSource(std::shared_ptr<SQLHelper> helper) : helper_(std::move(helper)) { }

    QCoro::Task<SQLTableLoad> loadTable(QString table, SQLSort sort, async::CancelToken cancel) override
    {
        return loadTableOf(helper_, std::move(table), std::move(sort), std::move(cancel));
    }
    QCoro::Task<std::vector<SQLRow>> loadPage(SQLTableQuery query, async::CancelToken cancel) override
    {
        return helper_->loadData(query.offset, query.sort, query.search, query.table, std::move(cancel));
    }
    QCoro::Task<std::int64_t> count(
        SQLTableQuery query, std::optional<QString> countedColumn, async::CancelToken cancel) override
    {
        return helper_->countBeside(query.search, query.table, countedColumn, std::move(cancel));
    }

private:
    std::shared_ptr<SQLHelper> helper_;
};

// The key of each row: all primary-key columns, or nothing when the row
// lacks one of them.
std::vector<SQLRowKey> rowKeysOf(const std::vector<SQLRow>& rows, const QList<SQLColumn>& columns)
{
    std::vector<SQLRowKey> keys;
    keys.reserve(rows.size());
    for (const SQLRow& r : rows) {
        SQLRowKey key;
        for (const SQLColumn& column : columns) {
            if (!column.isPrimaryKey()) continue;
            std::optional<QString> value = r.contains(column.name) ? r.value(column.name) : std::nullopt;
            if (!value) {
                key.clear();
                break;
            }
            key.emplace_back(column.name, *value);
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

// A statement's answer or its failure, so that the caller can look at its
// token before it touches anything.
template <typename T> struct Answer {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<Answer<T>> answerOf(QCoro::Task<T> task)
{
    Answer<T> answer;
    try {
        answer.value = co_await task;
    } catch (...) {
        answer.error = std::current_exception();
    }
    co_return answer;
}

int pagesFor(qint64 rows, int pageSize)
{
    return rows <= 0 ? 0 : int((rows + pageSize - 1) / pageSize);
}

} // namespace

std::shared_ptr<SQLTableSource> helperTableSource(std::shared_ptr<SQLHelper> helper)
{
    return std::make_shared<HelperTableSource>(std::move(helper));
}

SQLTableController::SQLTableController(std::shared_ptr<SQLTableSource> source, QString table,
    std::optional<qint64> tableRows, bool estimate, int pageSize, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      table_(std::move(table)),
      pageSize_(std::max(1, pageSize)),
      tableRows_(tableRows),
      tableEstimate_(tableRows && estimate)
{
    shownSort_ = sort_;
    setCount(tableRows_, tableEstimate_);
}

// The slots cancel what still runs: a count running is stopped on the
// server, so that it does not hold up the count of the table shown next.
SQLTableController::~SQLTableController() = default;

// ---- the query and the page --------------------------------------------------

SQLTableQuery SQLTableController::query() const
{
    return SQLTableQuery{table_, sort_, search_, pageOffset()};
}

int SQLTableController::pageCount() const
{
    if (count_) return pagesFor(*count_, pageSize_);
    return page_ + (int(rows_.size()) == pageSize_ ? 1 : 0);
}

QString SQLTableController::rangeText() const
{
    const qint64 first = pageOffset();
    const int rows = rowsOnPage();
    QString text = rows == 0
        ? QStringLiteral("Showing 0")
        : QStringLiteral("Showing %1\u2013%2").arg(groupedNumber(first + 1), groupedNumber(first + rows));
    if (count_) text += (countIsEstimate() ? QStringLiteral(" of \u2248 ") : QStringLiteral(" of ")) + groupedNumber(*count_);
    return text;
}

SQLRowKey SQLTableController::rowKey(int row, const QString& fallbackColumn) const
{
    if (row < 0 || size_t(row) >= rows_.size()) return {};
    SQLRowKey key = size_t(row) < rowKeys_.size() ? rowKeys_[size_t(row)] : SQLRowKey{};
    const SQLRow& r = rows_[size_t(row)];
    if (key.empty() && !fallbackColumn.isEmpty() && r.contains(fallbackColumn)) {
        if (auto value = r.value(fallbackColumn)) key.emplace_back(fallbackColumn, *value);
    }
    return key;
}

int SQLTableController::rowWithKey(const SQLRowKey& key) const
{
    if (key.empty()) return -1;
    // The same columns with the same values, in any order.
    const auto sameKey = [&key](const SQLRowKey& other) {
        return other.size() == key.size() && std::all_of(key.begin(), key.end(), [&other](const auto& part) {
            return std::any_of(other.begin(), other.end(), [&part](const auto& o) {
                return o.first.compare(part.first, Qt::CaseInsensitive) == 0 && o.second == part.second;
            });
        });
    };
    const auto found = std::find_if(rowKeys_.begin(), rowKeys_.end(), sameKey);
    return found == rowKeys_.end() ? -1 : int(found - rowKeys_.begin());
}

std::optional<QString> SQLTableController::countedColumn() const
{
    if (columns_.isEmpty()) return QStringLiteral("id");
    return SQLHelper::countedColumn(columns_);
}

void SQLTableController::setCount(std::optional<qint64> count, bool estimate)
{
    if (count) count = std::max<qint64>(0, *count);
    estimate = count && estimate;
    if (count == count_ && estimate == estimate_) return;
    count_ = count;
    estimate_ = estimate;
    emit pagingChanged();
}

void SQLTableController::setReading(bool table, bool page)
{
    const bool wasReading = reading();
    const bool wasBusy = busy();
    tableRead_ = table;
    pageRead_ = page;
    if (reading() != wasReading) emit readingChanged(reading());
    if (busy() != wasBusy) emit busyChanged(busy());
}

void SQLTableController::setCounting(bool counting)
{
    const bool wasBusy = busy();
    counting_ = counting;
    if (busy() != wasBusy) emit busyChanged(busy());
    emit pagingChanged();
}

void SQLTableController::setStaleRows(bool stale)
{
    if (staleRows_ == stale) return;
    staleRows_ = stale;
    emit staleRowsChanged(stale);
}

// ---- what the user does ------------------------------------------------------

void SQLTableController::refresh()
{
    search_.reset();
    // A count still running is of what was shown before.
    cancelCount();
    page_ = 1;
    retry_ = Retry::none;
    const async::CancelToken table = tableSlot_.renew();
    // A page asked for meanwhile (a sort) shows instead of this one.
    const async::CancelToken page = pageSlot_.renew();
    setReading(true, false);
    emit pagingChanged();
    async::startDetached(readTable(table, page, query()), "reading a table");
}

void SQLTableController::showPage(int page)
{
    page_ = std::clamp(page, 1, std::max(1, pageCount()));
    emit pagingChanged();
    startPageRead(false);
}

void SQLTableController::sortBy(SQLSort sort)
{
    sort_ = std::move(sort);
    page_ = 1;
    emit pagingChanged();
    startPageRead(true);
}

void SQLTableController::setSearch(std::optional<SearchSQL> search)
{
    search_ = std::move(search);
}

void SQLTableController::search()
{
    if (!search_ || !search_->applies()) return;
    // A new query: what was read for the one before is of no use.
    tableSlot_.cancel();
    page_ = 1;
    // The page comes first; the number of matches follows from beside it
    // (for a large table only when asked for).
    setCount(std::nullopt);
    cancelCount();
    startPageRead(false);
    if (!largeTable()) count();
}

void SQLTableController::startPageRead(bool keepColumns)
{
    const async::CancelToken cancel = pageSlot_.renew();
    setReading(tableRead_, true);
    async::startDetached(readPage(cancel, query(), keepColumns), "reading a page of a table");
}

void SQLTableController::count()
{
    const SQLTableQuery counted = query();
    const bool whole = !counted.search || !counted.search->applies();
    // The last count asked for is the one that counts: one still running is stopped.
    const async::CancelToken cancel = countSlot_.renew();
    setCounting(true);
    async::startDetached(countRows(cancel, counted, whole), "counting the rows of a table");
}

void SQLTableController::cancelCount()
{
    if (!counting_) return;
    countSlot_.cancel();
    setCounting(false);
}

void SQLTableController::cancelLoad()
{
    if (!reading()) return;
    const bool wasRefresh = tableRead_;
    tableSlot_.cancel();
    pageSlot_.cancel();
    setReading(false, false);
    loadCancelled_ = true;
    // The page and sort go back to those of the rows on screen.
    if (sort_ != shownSort_) {
        sort_ = shownSort_;
        emit sortChanged();
    }
    page_ = shownPage_;
    emit pagingChanged();
    if (wasRefresh) {
        retry_ = Retry::refresh;
    } else if (search_ && search_->applies()) {
        retry_ = Retry::search;
    } else {
        retry_ = Retry::page;
    }
    loadProblem_ = tr("Loading was cancelled. The rows below are as they were.");
    emit loadProblemChanged();
    ++loadsFinished_;
    emit loadEnded();
}

void SQLTableController::retry()
{
    const Retry retry = std::exchange(retry_, Retry::none);
    loadProblem_.reset();
    loadCancelled_ = false;
    emit loadProblemChanged();
    switch (retry) {
    case Retry::none:
    case Retry::refresh:
        refresh();
        break;
    case Retry::search:
        search();
        break;
    case Retry::page:
        startPageRead(false);
        break;
    }
}

void SQLTableController::replaceRow(int index, SQLRow row)
{
    if (index < 0 || size_t(index) >= rows_.size()) return;
    rows_[size_t(index)] = std::move(row);
    std::vector<SQLRowKey> key = rowKeysOf({rows_[size_t(index)]}, columns_);
    if (size_t(index) < rowKeys_.size()) rowKeys_[size_t(index)] = std::move(key.front());
    emit rowReplaced(index);
}

// ---- answers -----------------------------------------------------------------

void SQLTableController::show(std::vector<SQLRow> rows, bool keepColumns)
{
    rows_ = std::move(rows);
    if (rows_.size() > size_t(pageSize_)) rows_.resize(size_t(pageSize_));
    rowKeys_ = rowKeysOf(rows_, columns_);
    ++loadsFinished_;
    shownPage_ = page_;
    shownSort_ = sort_;
    loadCancelled_ = false;
    retry_ = Retry::none;
    if (loadProblem_) {
        loadProblem_.reset();
        emit loadProblemChanged();
    }
    setStaleRows(false);
    emit rowsShown(keepColumns);
    emit loadEnded();
}

void SQLTableController::fail(const Failure& failure, Retry retry)
{
    if (failure.kind == Failure::Kind::connectionLost) setStaleRows(true);
    // What "Retry" reads again: a whole table covers a search, a search a page.
    retry_ = std::max(retry_, retry);
    ++loadsFinished_;
    loadProblem_ = rows_.empty() ? tr("The table could not be read.")
                                 : tr("The rows below are those shown before the last read failed.");
    emit loadProblemChanged();
    emit readFailed(failure);
    emit loadEnded();
}

QCoro::Task<void> SQLTableController::readTable(async::CancelToken table, async::CancelToken page, SQLTableQuery query)
{
    const std::shared_ptr<SQLTableSource> source = source_;
    auto reading = answerOf(source->loadTable(query.table, query.sort, table));
    Answer<SQLTableLoad> answer = co_await reading;
    // Cancelled, replaced, or the controller is gone: nothing to apply.
    if (table.cancelled()) co_return;
    setReading(false, pageRead_);
    if (answer.error) {
        fail(failureOf(answer.error), Retry::refresh);
        co_return;
    }
    SQLTableLoad& load = *answer.value;
    // No columns: the table has gone. Keep what is shown; the page reports it.
    if (!load.columns.isEmpty() || columns_.isEmpty()) {
        mapping_ = std::move(load.mapping);
        columns_ = std::move(load.columns);
    }
    if (!page.cancelled() && load.sort != sort_) {
        sort_ = load.sort;
        emit sortChanged();
    }
    emit columnsChanged();
    // The table's figure pages until the exact count is in.
    if (largeTable() && !tableEstimate_) {
        // A count of a large table is not taken again by itself: after a
        // refresh (or a write) it may be out of date.
        tableEstimate_ = true;
        emit tableRowsChanged();
    }
    setCount(tableRows_, tableEstimate_);
    if (!page.cancelled()) show(std::move(load.rows), false);
    if (!largeTable()) count();
}

QCoro::Task<void> SQLTableController::readPage(async::CancelToken cancel, SQLTableQuery query, bool keepColumns)
{
    const std::shared_ptr<SQLTableSource> source = source_;
    auto reading = answerOf(source->loadPage(query, cancel));
    Answer<std::vector<SQLRow>> answer = co_await reading;
    if (cancel.cancelled()) co_return;
    setReading(tableRead_, false);
    if (answer.error) {
        const bool searched = query.search && query.search->applies();
        fail(failureOf(answer.error), searched ? Retry::search : Retry::page);
        co_return;
    }
    show(std::move(*answer.value), keepColumns);
}

QCoro::Task<void> SQLTableController::countRows(async::CancelToken cancel, SQLTableQuery query, bool whole)
{
    const std::shared_ptr<SQLTableSource> source = source_;
    auto counting = answerOf(source->count(query, countedColumn(), cancel));
    const Answer<std::int64_t> answer = co_await counting;
    if (cancel.cancelled()) co_return;
    setCounting(false);
    if (answer.error) {
        emit countFailed(failureOf(answer.error));
        co_return;
    }
    const std::int64_t n = *answer.value;
    setCount(n);
    // Only a count of the whole table is the table's size.
    if (whole) {
        tableRows_ = n;
        tableEstimate_ = false;
        emit tableRowsChanged();
    }
    emit pagingChanged();
}

} // namespace vantrel
