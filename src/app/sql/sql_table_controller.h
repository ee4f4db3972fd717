#pragma once
// The state of one MySQL table as the table view shows it, without any
// widget: the query (table, sort, search, page), what is known of the row
// count, the columns and foreign keys, the rows of the page on screen and
// their keys, and whether a read is running, failed or was cancelled (and
// what "Retry" reads again). The view draws it and forwards what the user
// does; unit tests drive it directly with a page source of their own.
//
// Every page is a statement of its own (LIMIT/OFFSET). The server may have
// counted the rows; without a count a next page is offered while pages come
// back full. Reads, pages and counts each run in a task slot: a new page
// replaces the one asked for before, whose answer is never applied.
#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "core/failure.h"
#include "core/grid_defaults.h"
#include "core/task_slot.h"
#include "sql/sql_records.h"
#include "sql/sql_row.h"

namespace vantrel {

class SQLHelper;

// `n` with its thousands grouped, as the screens write counts: 16,044.
QString groupedNumber(qint64 n);

// One read of a table's rows: which rows, in which order, from where.
struct SQLTableQuery {
    QString table;
    SQLSort sort;
    std::optional<SearchSQL> search;
    std::int64_t offset = 0;
};

// What reading a table anew gives: its foreign keys, its columns and its
// first page in `sort` (or in the table's own order when it lacks the sort's
// column).
struct SQLTableLoad {
    std::map<QString, RefColumn> mapping;
    QList<SQLColumn> columns;
    SQLSort sort;
    std::vector<SQLRow> rows;
};

// The statements a table controller runs: SQLHelper's in the app. Once its
// token is cancelled, a statement waiting for the connection is dropped and
// a read running on the server is stopped there.
class SQLTableSource {
public:
    virtual ~SQLTableSource() = default;
    virtual QCoro::Task<SQLTableLoad> loadTable(QString table, SQLSort sort, async::CancelToken cancel) = 0;
    virtual QCoro::Task<std::vector<SQLRow>> loadPage(SQLTableQuery query, async::CancelToken cancel) = 0;
    // The rows under the query's search (COUNT of `countedColumn`, all rows without one).
    virtual QCoro::Task<std::int64_t> count(
        SQLTableQuery query, std::optional<QString> countedColumn, async::CancelToken cancel) = 0;
};

// The statements of `helper`.
std::shared_ptr<SQLTableSource> helperTableSource(std::shared_ptr<SQLHelper> helper);

class SQLTableController : public QObject {
    Q_OBJECT
public:
    // `tableRows`: the table's size as known before (the sidebar's figure),
    // an estimate when `estimate`.
    SQLTableController(std::shared_ptr<SQLTableSource> source, QString table, std::optional<qint64> tableRows = {},
        bool estimate = false, int pageSize = kGridPageSize, QObject* parent = nullptr);
    ~SQLTableController() override;

    // A table of more than this many rows (as the server estimates) is
    // counted only when asked: its first page never waits for a count.
    static constexpr qint64 kCountOnRequestRows = 1000000;

    const QString& table() const { return table_; }
    int pageSize() const { return pageSize_; }

    // ---- what the user does
    // Reads the table's structure and its first page anew, clears the search,
    // and counts the rows (a small table) beside.
    void refresh();
    // Reads the page (clamped to what is known to exist).
    void showPage(int page);
    // Reads page 1 in the new order.
    void sortBy(SQLSort sort);
    // The search as it is being typed; search() applies it.
    void setSearch(std::optional<SearchSQL> search);
    // Reads page 1 of the search, and counts its rows (a small table) beside.
    void search();
    // Counts the rows under the search on the helper's second connection;
    // only a count without a search is the table's size. A count running
    // still is stopped first.
    void count();
    // Stops the count running, if one is; it ends without a word.
    void cancelCount();
    // Stops the reads running: their answers are dropped, the statement is
    // stopped on the server, and the rows, page and sort shown stay.
    void cancelLoad();
    // Reads again what failed or was cancelled (the whole table when nothing did).
    void retry();
    // Puts `row` in the place of the row on screen at `index` (a row read
    // again after a save): the page, the other rows and the count stay.
    void replaceRow(int index, SQLRow row);

    // ---- the query and the page
    const SQLSort& sort() const { return sort_; }
    const std::optional<SearchSQL>& typedSearch() const { return search_; }
    SQLTableQuery query() const;
    // The page on screen or being read, from 1.
    int page() const { return page_; }
    // From the count; without one, the page on screen plus one more while
    // pages come back full.
    int pageCount() const;
    bool isLastPage() const { return page_ >= pageCount(); }
    qint64 pageOffset() const { return qint64(page_ - 1) * pageSize_; }
    int rowsOnPage() const { return int(rows_.size()); }
    // "Showing <first>–<last>" ("Showing 0" for an empty page), with
    // " of <n>" (" of ≈ <n>" for an estimate) when the count is known.
    QString rangeText() const;

    // ---- counts
    const std::optional<qint64>& rowCount() const { return count_; }
    bool countIsEstimate() const { return count_ && estimate_; }
    // The size of the whole table (without a search), when known.
    const std::optional<qint64>& tableRows() const { return tableRows_; }
    bool tableRowsEstimated() const { return tableRows_ && tableEstimate_; }
    bool largeTable() const { return tableRows_ && *tableRows_ > kCountOnRequestRows; }
    bool isCounting() const { return counting_; }

    // ---- the table and the rows on screen
    const QList<SQLColumn>& columns() const { return columns_; }
    const std::map<QString, RefColumn>& foreignMapping() const { return mapping_; }
    const std::vector<SQLRow>& rows() const { return rows_; }
    // The whole key (all primary-key columns) of a row on screen; the column
    // `fallbackColumn` alone when the row lacks one of them; empty for none.
    SQLRowKey rowKey(int row, const QString& fallbackColumn = {}) const;
    // The row on screen whose whole key is `key`; -1 when none is.
    int rowWithKey(const SQLRowKey& key) const;

    // ---- reads
    bool reading() const { return tableRead_ || pageRead_; }
    bool busy() const { return reading() || counting_; }
    // Rows are from before a lost connection (no read succeeded since).
    bool staleRows() const { return staleRows_; }
    bool loadCancelled() const { return loadCancelled_; }
    // What the line above the rows says after a read failed or was cancelled.
    const std::optional<QString>& loadProblem() const { return loadProblem_; }
    // Reads that ended (shown, failed or cancelled).
    int loadsFinished() const { return loadsFinished_; }

signals:
    // The structure was read: columns, foreign keys, and the sort that fits them.
    void columnsChanged();
    // The rows on screen changed; `keepColumns` after a sort (the view keeps
    // its columns scrolled where they were).
    void rowsShown(bool keepColumns);
    // One row on screen was replaced.
    void rowReplaced(int index);
    // A read failed: what went wrong (the rows shown stay).
    void readFailed(const Failure& failure);
    // A read ended: its rows shown, failed or cancelled.
    void loadEnded();
    void staleRowsChanged(bool stale);
    void loadProblemChanged();
    // The page, the count, the counting or the sort shown changed.
    void pagingChanged();
    void sortChanged();
    void busyChanged(bool busy);
    void readingChanged(bool reading);
    // The table's size (or its estimate) changed.
    void tableRowsChanged();
    void countFailed(const Failure& failure);

private:
    // Ordered: each covers the ones before it.
    enum class Retry { none, page, search, refresh };

    QCoro::Task<void> readTable(async::CancelToken table, async::CancelToken page, SQLTableQuery query);
    QCoro::Task<void> readPage(async::CancelToken cancel, SQLTableQuery query, bool keepColumns);
    QCoro::Task<void> countRows(async::CancelToken cancel, SQLTableQuery query, bool whole);
    void startPageRead(bool keepColumns);
    void show(std::vector<SQLRow> rows, bool keepColumns);
    void fail(const Failure& failure, Retry retry);
    void setCount(std::optional<qint64> count, bool estimate = false);
    void setReading(bool table, bool page);
    void setCounting(bool counting);
    void setStaleRows(bool stale);
    std::optional<QString> countedColumn() const;

    std::shared_ptr<SQLTableSource> source_;
    QString table_;
    int pageSize_;

    SQLSort sort_;
    std::optional<SearchSQL> search_;
    int page_ = 1;
    std::optional<qint64> count_;
    bool estimate_ = false;
    std::optional<qint64> tableRows_;
    bool tableEstimate_ = false;

    QList<SQLColumn> columns_;
    std::map<QString, RefColumn> mapping_;
    std::vector<SQLRow> rows_;
    std::vector<SQLRowKey> rowKeys_;
    // What the rows on screen were read with.
    int shownPage_ = 1;
    SQLSort shownSort_;

    bool tableRead_ = false;
    bool pageRead_ = false;
    bool counting_ = false;
    bool staleRows_ = false;
    bool loadCancelled_ = false;
    std::optional<QString> loadProblem_;
    Retry retry_ = Retry::none;
    int loadsFinished_ = 0;

    async::TaskSlot tableSlot_;
    async::TaskSlot pageSlot_;
    async::TaskSlot countSlot_;
};

} // namespace vantrel
