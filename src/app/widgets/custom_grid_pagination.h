#pragma once
// The page bar under every data grid: first / previous / a window of page
// numbers / next / last. It shows where the user is and reports the page the
// user asks for (pageRequested); the owner loads that page and updates the
// same bar with setPage / setTotalPage. Previous and next move one page; every
// button has an accessible name ("Next page", "Page 3").
//
//     auto* bar = new CustomGridPagination(this);
//     connect(bar, &CustomGridPagination::pageRequested, this, &View::changePage);
//     ...
//     bar->setPages(controller.page(), controller.pageCount()); // after each load
#include "core/grid_defaults.h"

#include <QWidget>
#include <functional>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace vantrel {

// The window arithmetic of the bar, as plain functions of the width, the
// current page (from 1) and the number of pages.
namespace pagination {

inline constexpr int pageSize = kGridPageSize;

// Pages needed for `rows` rows at `perPage` a page (0 rows give 0 pages).
constexpr int totalPagesFor(long long rows, int perPage = pageSize)
{
    return rows <= 0 ? 0 : int((rows + perPage - 1) / perPage);
}

// Page numbers shown on each side of the current page: 0 below 450, 3 from 650.
constexpr int itemSize(int maxWidth)
{
    if (maxWidth < 350) return 0;
    const int raw = (maxWidth - 350) / 100;
    return raw > 3 ? 3 : raw;
}

constexpr int startPage(int page, int totalPage, int itemSize)
{
    int s = page - (itemSize + 1);
    if (page + itemSize > totalPage) s -= itemSize + page - totalPage;
    return s < 0 ? 0 : s;
}

constexpr int endPage(int page, int totalPage, int itemSize)
{
    int e = page + itemSize;
    if (page - (itemSize + 1) < 0) e += itemSize + 1 - page;
    return e > totalPage ? totalPage : e;
}

// Indexes of the page-number buttons; index i stands for page i + 1.
std::vector<int> pageNumbers(int page, int totalPage, int itemSize);

// Previous and next move by one page, whatever the window shows.
constexpr int pageSizeToMove(int /*itemSize*/)
{
    return 1;
}
constexpr bool isFirstPage(int page)
{
    return page < 2;
}
constexpr bool isLastPage(int page, int totalPage)
{
    return page > totalPage - 1;
}

// The page that "previous" and "next" move to.
constexpr int beforePage(int page, int itemSize)
{
    const int p = page - pageSizeToMove(itemSize);
    return p < 1 ? 1 : p;
}
constexpr int nextPage(int page, int totalPage, int itemSize)
{
    const int p = page + pageSizeToMove(itemSize);
    return p > totalPage ? totalPage : p;
}

} // namespace pagination

class CustomGridPagination : public QWidget {
    Q_OBJECT
public:
    explicit CustomGridPagination(QWidget* parent = nullptr);
    CustomGridPagination(int page, int totalPage, QWidget* parent = nullptr);
    // `onChange` is called with every page asked for (a connection to
    // pageRequested, gone with the bar).
    CustomGridPagination(int page, int totalPage, std::function<void(int)> onChange, QWidget* parent = nullptr);

    static constexpr double iconSplashRadius = 22.5;
    static constexpr int barHeight = 40;

    // Shows `page` (from 1) of `totalPage`; asks for nothing.
    void setPage(int page);
    void setTotalPage(int totalPage);
    void setPages(int page, int totalPage);

    // What the buttons do: ask for a page. The previous and next buttons also
    // show the page they ask for; the others leave that to the owner.
    void movePage(int n);
    void firstPage();
    void lastPage();
    void beforePage();
    void nextPage();

    int page() const { return page_; }
    int totalPage() const { return totalPage_; }
    int maxWidth() const { return maxWidth_; }
    int itemSize() const;
    int startPage() const;
    int endPage() const;
    std::vector<int> pageNumbers() const;
    int pageSizeToMove() const;
    bool isFirstPage() const;
    bool isLastPage() const;

    QSize sizeHint() const override;

signals:
    void pageRequested(int page);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* makeNumberButton();
    QFont getNumberTextStyle(bool isCurrent) const;
    QString getNumberButtonStyle(bool isCurrent) const;
    void rebuild();
    void styleArrow(QToolButton* button, bool enabled, bool handCursor);

    int page_ = 1;
    int totalPage_ = 0;
    int maxWidth_ = 0;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QHBoxLayout* numbersLayout_ = nullptr;
    QToolButton* first_ = nullptr;
    QToolButton* before_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* last_ = nullptr;
    // Reused from one page to the next; the ones not needed are hidden.
    std::vector<QPushButton*> numberButtons_;
};

} // namespace vantrel
