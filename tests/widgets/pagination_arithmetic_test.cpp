#include "support/qstring_printer.h"
#include "widgets/custom_grid_pagination.h"

#include <gtest/gtest.h>

using namespace vantrel::pagination;

TEST(PaginationArithmetic, ItemSizeFollowsWidth)
{
    const std::pair<int, int> cases[]
        = {{0, 0}, {349, 0}, {350, 0}, {449, 0}, {450, 1}, {549, 1}, {550, 2}, {649, 2}, {650, 3}, {651, 3}, {2000, 3}};
    for (auto [width, expected] : cases) EXPECT_EQ(itemSize(width), expected) << "width " << width;
}

struct WindowCase {
    int width, page, totalPage;
    std::vector<int> pages; // page numbers shown (index + 1)
};

TEST(PaginationArithmetic, WindowOfPageNumbers)
{
    const WindowCase cases[] = {
        {650, 1, 10, {1, 2, 3, 4, 5, 6, 7}},
        {650, 5, 10, {2, 3, 4, 5, 6, 7, 8}},
        {650, 10, 10, {4, 5, 6, 7, 8, 9, 10}},
        {650, 9, 10, {4, 5, 6, 7, 8, 9, 10}},
        {650, 2, 3, {1, 2, 3}},
        {449, 5, 10, {5}},
        {449, 1, 10, {1}},
        {449, 10, 10, {10}},
        {450, 5, 10, {4, 5, 6}},
        {450, 1, 10, {1, 2, 3}},
        {450, 10, 10, {8, 9, 10}},
        {550, 1, 2, {1, 2}},
        {650, 1, 1, {1}},
        {449, 1, 1, {1}},
        {650, 1, 0, {}},
        {449, 1, 0, {}},
    };
    for (const auto& c : cases) {
        const int i = itemSize(c.width);
        std::vector<int> shown;
        for (int index : pageNumbers(c.page, c.totalPage, i)) shown.push_back(index + 1);
        EXPECT_EQ(shown, c.pages) << "width " << c.width << " page " << c.page << " of " << c.totalPage;
        EXPECT_LE(int(shown.size()), 2 * i + 1);
    }
}

TEST(PaginationArithmetic, MovesAndEnds)
{
    // Previous and next step one page, at every width, and stay inside 1 .. totalPage.
    struct Step {
        int page, totalPage, itemSize, before, next;
    };
    const Step steps[] = {
        {9, 10, 3, 8, 10},
        {10, 10, 3, 9, 10},
        {3, 10, 3, 2, 4},
        {1, 10, 3, 1, 2},
        {12, 20, 3, 11, 13},
        {4, 10, 0, 3, 5},
        {1, 1, 2, 1, 1},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(pageSizeToMove(s.itemSize), 1);
        EXPECT_EQ(beforePage(s.page, s.itemSize), s.before) << "previous from " << s.page;
        EXPECT_EQ(nextPage(s.page, s.totalPage, s.itemSize), s.next) << "next from " << s.page << " of " << s.totalPage;
    }

    EXPECT_TRUE(isFirstPage(1));
    EXPECT_FALSE(isFirstPage(2));
    EXPECT_TRUE(isLastPage(10, 10));
    EXPECT_FALSE(isLastPage(9, 10));
    EXPECT_TRUE(isLastPage(1, 0)); // no rows: nothing after page 1
    EXPECT_TRUE(isLastPage(1, 1));
}

TEST(PaginationArithmetic, PagesForRowCounts)
{
    const std::pair<long long, int> cases[] = {{0, 0}, {1, 1}, {99, 1}, {100, 1}, {101, 2}, {200, 2}, {250, 3}};
    for (auto [rows, pages] : cases) EXPECT_EQ(totalPagesFor(rows), pages) << rows << " rows";
}
