#include "support/qstring_printer.h"
#include "support/test_support.h"
#include "widgets/custom_grid_pagination.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vantrel;

namespace {

struct Bar {
    std::vector<int> asked;
    std::unique_ptr<CustomGridPagination> bar;

    Bar(int page, int total, int width)
    {
        bar = std::make_unique<CustomGridPagination>(page, total);
        QObject::connect(bar.get(), &CustomGridPagination::pageRequested, [this](int p) { asked.push_back(p); });
        bar->resize(width, CustomGridPagination::barHeight);
        bar->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    }

    QStringList numbers() const
    {
        QStringList out;
        for (auto* b : bar->findChildren<QPushButton*>(QStringLiteral("pageNumberButton")))
            if (b->isVisibleTo(bar.get())) out << b->text();
        return out;
    }
    QPushButton* number(const QString& text) const
    {
        for (auto* b : bar->findChildren<QPushButton*>(QStringLiteral("pageNumberButton")))
            if (b->text() == text && b->isVisibleTo(bar.get())) return b;
        return nullptr;
    }
    QToolButton* arrow(const char* name) const { return bar->findChild<QToolButton*>(QString::fromLatin1(name)); }
};

} // namespace

TEST(PaginationWidget, NumbersFollowTheWidth)
{
    for (auto [width, expected] : {std::pair{449, QStringList{"5"}}, std::pair{450, QStringList{"4", "5", "6"}},
             std::pair{650, QStringList{"2", "3", "4", "5", "6", "7", "8"}}}) {
        Bar b(5, 10, width);
        ASSERT_TRUE(test::waitFor([&] { return b.bar->maxWidth() == width; }))
            << "the bar never took in its width " << width << " (has " << b.bar->maxWidth() << ")";
        EXPECT_EQ(b.numbers(), expected) << "width " << width;
        QPushButton* current = b.number(QStringLiteral("5"));
        ASSERT_TRUE(current);
        EXPECT_TRUE(current->property("isCurrent").toBool());
        EXPECT_EQ(current->font().pixelSize(), 14);
        EXPECT_EQ(b.number(expected.front())->font().pixelSize(), expected.size() > 1 ? 12 : 14);
        test::saveScreenshot(b.bar.get(), QStringLiteral("pagination_%1").arg(width));
    }
}

TEST(PaginationWidget, RecomputedOnResize)
{
    Bar b(5, 10, 449);
    EXPECT_EQ(b.numbers().size(), 1);
    b.bar->resize(700, CustomGridPagination::barHeight);
    ASSERT_TRUE(test::waitFor([&] { return b.bar->maxWidth() == 700; }))
        << "the bar never took in its new width (has " << b.bar->maxWidth() << ")";
    EXPECT_EQ(b.numbers().size(), 7);
}

TEST(PaginationWidget, ArrowsStepOnePageAndReportPages)
{
    Bar b(9, 10, 650);
    QTest::mouseClick(b.arrow("nextPageButton"), Qt::LeftButton);
    EXPECT_EQ(b.asked, std::vector<int>{10});
    EXPECT_EQ(b.bar->page(), 10);
    EXPECT_FALSE(b.arrow("nextPageButton")->isEnabled()); // redrawn on the new page
    EXPECT_FALSE(b.arrow("lastPageButton")->isEnabled());

    // One page at a time although seven numbers are shown.
    Bar c(5, 10, 650);
    QTest::mouseClick(c.arrow("previousPageButton"), Qt::LeftButton);
    QTest::mouseClick(c.arrow("previousPageButton"), Qt::LeftButton);
    QTest::mouseClick(c.arrow("nextPageButton"), Qt::LeftButton);
    EXPECT_EQ(c.asked, (std::vector<int>{4, 3, 4}));
    EXPECT_EQ(c.bar->page(), 4);
    EXPECT_TRUE(c.number(QStringLiteral("4"))->property("isCurrent").toBool());

    Bar d(4, 10, 650);
    QTest::mouseClick(d.arrow("firstPageButton"), Qt::LeftButton);
    QTest::mouseClick(d.arrow("lastPageButton"), Qt::LeftButton);
    QTest::mouseClick(d.number(QStringLiteral("6")), Qt::LeftButton);
    QTest::mouseClick(d.number(QStringLiteral("4")), Qt::LeftButton); // the current page again
    EXPECT_EQ(d.asked, (std::vector<int>{1, 10, 6, 4}));
    EXPECT_EQ(d.bar->page(), 4); // movePage does not change the page
}

TEST(PaginationWidget, EveryButtonHasAnAccessibleName)
{
    Bar b(2, 5, 650);
    const std::pair<const char*, const char*> arrows[] = {{"firstPageButton", "First page"},
        {"previousPageButton", "Previous page"}, {"nextPageButton", "Next page"}, {"lastPageButton", "Last page"}};
    for (auto [name, label] : arrows) {
        EXPECT_EQ(b.arrow(name)->accessibleName(), QString::fromLatin1(label)) << name;
        EXPECT_EQ(b.arrow(name)->toolTip(), QString::fromLatin1(label)) << name;
    }
    EXPECT_EQ(b.number(QStringLiteral("2"))->accessibleName(), QStringLiteral("Page 2, current page"));
    EXPECT_EQ(b.number(QStringLiteral("3"))->accessibleName(), QStringLiteral("Page 3"));
    // The names follow the page shown.
    b.bar->setPage(3);
    EXPECT_EQ(b.number(QStringLiteral("3"))->accessibleName(), QStringLiteral("Page 3, current page"));
    EXPECT_EQ(b.number(QStringLiteral("2"))->accessibleName(), QStringLiteral("Page 2"));
    EXPECT_EQ(b.bar->accessibleName(), QStringLiteral("Pages"));
}

TEST(PaginationWidget, OwnerUpdatesTheSameBarInPlace)
{
    Bar b(1, 3, 650);
    const auto buttons = b.bar->findChildren<QPushButton*>(QStringLiteral("pageNumberButton"));
    b.bar->setPages(9, 12);
    EXPECT_EQ(b.numbers(), (QStringList{"6", "7", "8", "9", "10", "11", "12"}));
    EXPECT_TRUE(b.number(QStringLiteral("9"))->property("isCurrent").toBool());
    EXPECT_EQ(b.number(QStringLiteral("9"))->font().pixelSize(), 14);
    EXPECT_FALSE(b.number(QStringLiteral("6"))->property("isCurrent").toBool());
    EXPECT_EQ(b.number(QStringLiteral("6"))->font().pixelSize(), 12);
    EXPECT_TRUE(b.arrow("firstPageButton")->isEnabled());
    EXPECT_TRUE(b.arrow("lastPageButton")->isEnabled());
    // The first three buttons are the ones there were (now showing 6, 7, 8).
    const auto after = b.bar->findChildren<QPushButton*>(QStringLiteral("pageNumberButton"));
    for (QPushButton* old : buttons) EXPECT_TRUE(after.contains(old));

    // Fewer pages: the numbers not needed go away; a click asks for its own page.
    b.bar->setTotalPage(2);
    b.bar->setPage(2);
    EXPECT_EQ(b.numbers(), (QStringList{"1", "2"}));
    EXPECT_FALSE(b.arrow("nextPageButton")->isEnabled());
    QTest::mouseClick(b.number(QStringLiteral("1")), Qt::LeftButton);
    b.bar->setPages(1, 0);
    EXPECT_TRUE(b.numbers().isEmpty());
    EXPECT_FALSE(b.arrow("previousPageButton")->isEnabled());
    EXPECT_EQ(b.asked, std::vector<int>{1}); // updating asks for nothing
}

TEST(PaginationWidget, EnablingCursorsAndEmptyTables)
{
    struct Case {
        int page, total;
        bool back, forward;
        QStringList numbers;
    };
    const Case cases[] = {
        {1, 0, false, false, {}},
        {1, 1, false, false, {"1"}},
        {1, 3, false, true, {"1", "2", "3"}},
        {3, 3, true, false, {"1", "2", "3"}},
        {2, 3, true, true, {"1", "2", "3"}},
    };
    for (const auto& c : cases) {
        Bar b(c.page, c.total, 650);
        const std::string label = std::to_string(c.page) + " of " + std::to_string(c.total);
        EXPECT_EQ(b.numbers(), c.numbers) << label;
        for (const char* name : {"firstPageButton", "previousPageButton"}) {
            EXPECT_EQ(b.arrow(name)->isEnabled(), c.back) << label << " " << name;
            EXPECT_EQ(b.arrow(name)->cursor().shape(), c.back ? Qt::PointingHandCursor : Qt::ArrowCursor) << label;
        }
        for (const char* name : {"nextPageButton", "lastPageButton"}) {
            EXPECT_EQ(b.arrow(name)->isEnabled(), c.forward) << label << " " << name;
            EXPECT_EQ(b.arrow(name)->cursor().shape(), c.forward ? Qt::PointingHandCursor : Qt::ArrowCursor) << label;
        }
        if (c.total == 0) test::saveScreenshot(b.bar.get(), QStringLiteral("pagination_no_rows"));
    }
}

TEST(PaginationWidget, ScrollsSidewaysWhenTooNarrow)
{
    Bar b(5, 10, 150);
    auto* scroll = b.bar->findChild<QWidget*>(QStringLiteral("paginationScroll"));
    ASSERT_TRUE(scroll);
    // The arrows and the one number do not fit in 150: the content is wider than the bar.
    auto* content = b.bar->findChild<QWidget*>(QStringLiteral("paginationContent"));
    EXPECT_GT(content->width(), 150);
    // The right end (next / last) is scrolled into view.
    const QPoint lastPos = b.arrow("lastPageButton")->mapTo(b.bar.get(), QPoint(0, 0));
    EXPECT_LT(lastPos.x(), 150);
}
