#pragma once
// The state of a paged table screen, without any widget: the page on screen,
// what is known of the row count, the sort, the search, the keys of the rows
// on screen and the generations of the queries in flight. Screens show it and
// forward what the user does; unit tests drive it directly.
//
// Two kinds of paging:
// - PageSource::server: every page is a query of its own (LIMIT/OFFSET). The
//   server may have counted the rows (setCount); without a count a next page
//   is offered while pages come back full.
// - PageSource::loaded: pages are cut from the rows loaded so far, which come
//   in batches (setLoadedRows). Moving onto the last page of what is loaded
//   asks for the next batch (wantsMoreRows) while the source has more.
//
// Stale answers: a new query (search, filter, refresh) calls beginReload();
// a page load calls beginPageLoad(). An answer is applied only while the
// generation it was started with is still current, so a slow answer never
// overwrites a newer one:
//
//     const auto generation = controller_.beginPageLoad();
//     runScreenTask(this, loadPage(helper, request), [this, generation](Page page) {
//         if (!controller_.isCurrentPageLoad(generation)) return;
//         ...
//     });
#include <QObject>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/grid_defaults.h"

namespace vantrel {

enum class PageSource { server, loaded };

struct TableSort {
    QString column;
    SortDirection direction = SortDirection::none;
    bool operator==(const TableSort&) const = default;
};

// How a search text is matched: anywhere in the value, the whole value, or
// its start. The text is matched as typed: % and _ are no wildcards.
enum class SearchMatch { contains, equals, startsWith };

// A search as the user is writing it: it applies once both parts are given.
struct TableSearch {
    std::optional<QString> column;
    std::optional<QString> text;
    SearchMatch match = SearchMatch::contains;
    bool applies() const { return column.has_value() && text.has_value(); }
    bool operator==(const TableSearch&) const = default;
};

// The columns that identify a row and their values, in order.
using TableRowKey = std::vector<std::pair<QString, QString>>;

// `n` with its thousands grouped, as the screens write counts: 16,044.
QString groupedNumber(qint64 n);

class TablePageController : public QObject {
    Q_OBJECT
public:
    explicit TablePageController(PageSource source, int pageSize = kGridPageSize, QObject* parent = nullptr);

    PageSource source() const { return source_; }
    int pageSize() const { return pageSize_; }

    // ---- rows and pages
    // The number of rows the server counted, when it did, or its estimate
    // (a catalogue figure) until it has counted them.
    const std::optional<qint64>& count() const { return count_; }
    bool countIsEstimate() const { return count_ && estimate_; }
    void setCount(std::optional<qint64> count, bool estimate = false);
    // server: the rows the last page load gave (also the keys' count).
    void setPageRows(int rows);
    // loaded: all rows loaded so far, and whether the source may have more.
    void setLoadedRows(qint64 rows, bool more);
    qint64 loadedRows() const { return loadedRows_; }
    bool hasMoreRows() const { return more_; }

    // server: from the count; without one, the page on screen plus one more
    // while pages come back full. loaded: the pages of the loaded rows.
    int pageCount() const;
    // The page on screen, from 1 (1 also when there are no rows).
    int page() const { return page_; }
    // Clamped to 1 .. pageCount(); emits pageChanged when it changes.
    void setPage(int page);
    bool isLastPage() const { return page_ >= pageCount(); }
    // loaded: the last page of what is loaded is on screen and the source
    // has more: time to load the next batch.
    bool wantsMoreRows() const { return source_ == PageSource::loaded && more_ && isLastPage(); }
    // Index of the first row of the page among all rows.
    qint64 pageOffset() const { return qint64(page_ - 1) * pageSize_; }
    // Rows on the page on screen.
    int rowsOnPage() const;
    // "Showing <first>–<last>" (rows counted from 1; "Showing 0" for an
    // empty page), followed by " of <n>" (" of ≈ <n>" for an estimate) when
    // the number of rows is known: the count, or (loaded) all loaded rows once
    // the source has no more. Numbers are grouped: 16,044.
    QString rangeText() const;

    // ---- order and search
    const TableSort& sort() const { return sort_; }
    void setSort(TableSort sort);
    const std::optional<TableSearch>& search() const { return search_; }
    void setSearch(std::optional<TableSearch> search);

    // ---- the keys of the rows, indexed as the grid reports rows: by row on
    // the page (server), by row among all loaded rows (loaded)
    const std::vector<TableRowKey>& rowKeys() const { return rowKeys_; }
    void setRowKeys(std::vector<TableRowKey> keys) { rowKeys_ = std::move(keys); }
    // loaded: the keys of the next batch.
    void appendRowKeys(std::vector<TableRowKey> keys);
    // Empty for a row without a key.
    TableRowKey rowKey(int row) const;

    // ---- generations
    // A new query (search, filter, refresh): back to page 1; makes every
    // answer started before stale. Gives the new generation. The rows, keys
    // and count stay until the new answers replace them.
    quint64 beginReload();
    quint64 generation() const { return generation_; }
    bool isCurrent(quint64 generation) const { return generation == generation_; }
    // Another page of the same query: makes earlier page loads stale, but
    // not a count of the same query.
    quint64 beginPageLoad();
    quint64 pageGeneration() const { return pageGeneration_; }
    bool isCurrentPageLoad(quint64 pageGeneration) const { return pageGeneration == pageGeneration_; }

signals:
    // The page, the rows, the count, the sort or the search changed.
    void changed();
    void pageChanged(int page);

private:
    PageSource source_;
    int pageSize_;
    std::optional<qint64> count_;
    bool estimate_ = false;
    int pageRows_ = 0;
    qint64 loadedRows_ = 0;
    bool more_ = false;
    int page_ = 1;
    TableSort sort_;
    std::optional<TableSearch> search_;
    std::vector<TableRowKey> rowKeys_;
    quint64 generation_ = 0;
    quint64 pageGeneration_ = 0;
};

} // namespace vantrel
