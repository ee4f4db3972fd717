#pragma once
// The state of a paged table screen, without any widget: the page on screen,
// the number of rows (counted by the server or loaded so far), the sort, the
// search, the keys of the rows on screen and the generation of the current
// query. Screens show it and forward what the user does; unit tests drive it
// directly.
//
// Stale answers: every reload calls beginReload(), which gives a new
// generation; an answer that arrives for an older generation is dropped
// (isCurrent() is false).
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace vantrel {

// Rows on one page of every grid.
inline constexpr int kGridPageSize = 100;

enum class SortDirection { none, ascending, descending };

struct TableSort {
    QString column;
    SortDirection direction = SortDirection::none;
    bool operator==(const TableSort&) const = default;
};

struct TableSearch {
    QString column;
    QString text;
    bool operator==(const TableSearch&) const = default;
};

class TablePageController : public QObject {
    Q_OBJECT
public:
    explicit TablePageController(int pageSize = kGridPageSize, QObject* parent = nullptr);

    int pageSize() const { return pageSize_; }

    // ---- rows and pages
    // All rows there are (a server count) or all rows loaded so far.
    qint64 totalRows() const { return totalRows_; }
    void setTotalRows(qint64 rows);
    int pageCount() const;
    // The page on screen, from 1 (1 also when there are no rows).
    int page() const { return page_; }
    // Clamped to 1 .. pageCount(); emits pageChanged when it changes.
    void setPage(int page);
    bool isLastPage() const { return page_ >= pageCount(); }
    // Index of the first row of the page among all rows.
    qint64 pageOffset() const { return qint64(page_ - 1) * pageSize_; }
    // Rows on the current page.
    int rowsOnPage() const;
    // "Showing a - b of n" (1-based, "Showing 0 - 0 of 0" without rows).
    QString rangeText() const;

    // ---- order and search
    const TableSort& sort() const { return sort_; }
    void setSort(TableSort sort);
    const std::optional<TableSearch>& search() const { return search_; }
    void setSearch(std::optional<TableSearch> search);

    // ---- the keys of the rows on screen (column -> value of the row's key)
    const std::vector<QVariantMap>& rowKeys() const { return rowKeys_; }
    void setRowKeys(std::vector<QVariantMap> keys) { rowKeys_ = std::move(keys); }
    const QVariantMap* rowKey(int rowOnPage) const;

    // ---- generations
    // Starts a new query: bumps the generation and gives it.
    quint64 beginReload();
    quint64 generation() const { return generation_; }
    bool isCurrent(quint64 generation) const { return generation == generation_; }

signals:
    // The page, the row count, the sort or the search changed.
    void changed();
    void pageChanged(int page);

private:
    int pageSize_;
    qint64 totalRows_ = 0;
    int page_ = 1;
    TableSort sort_;
    std::optional<TableSearch> search_;
    std::vector<QVariantMap> rowKeys_;
    quint64 generation_ = 0;
};

} // namespace vantrel
