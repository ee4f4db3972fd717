#include <gtest/gtest.h>

#include "core/table_page_controller.h"

#include <optional>
#include <string>

using namespace vantrel;

namespace {

struct PagingCase {
    const char* name;
    PageSource source;
    std::optional<qint64> count;
    qint64 loaded; // loaded rows (loaded) or rows the page load gave (server)
    bool more;
    int askedPage;
    int page;
    int pageCount;
    const char* rangeText;
    bool lastPage;
    bool wantsMore;
};

void setUp(TablePageController& controller, const PagingCase& c)
{
    controller.setCount(c.count);
    if (c.source == PageSource::loaded) {
        controller.setLoadedRows(c.loaded, c.more);
        controller.setPage(c.askedPage);
    } else {
        // A server page is asked for first, then its rows arrive.
        controller.setPage(c.askedPage);
        controller.setPageRows(int(c.loaded));
    }
}

} // namespace

TEST(TablePageController, PagesAndShowingText)
{
    const auto server = PageSource::server;
    const auto loaded = PageSource::loaded;
    const PagingCase cases[] = {
        {"counted, first page", server, 250, 100, false, 1, 1, 3, "Showing 1–100 of 250", false, false},
        {"counted, last page", server, 250, 50, false, 3, 3, 3, "Showing 201–250 of 250", true, false},
        {"counted, beyond the last page", server, 250, 50, false, 7, 3, 3, "Showing 201–250 of 250", true, false},
        {"counted, no rows", server, 0, 0, false, 2, 1, 0, "Showing 0 of 0", true, false},
        {"counted, a few rows", server, 2, 2, false, 1, 1, 1, "Showing 1–2 of 2", true, false},
        // Without a count a next page is offered while pages come back full.
        {"no count, full page", server, std::nullopt, 100, false, 1, 1, 2, "Showing 1–100", false, false},
        {"no count, short page", server, std::nullopt, 40, false, 1, 1, 1, "Showing 1–40", true, false},
        {"loaded, first of two batches", loaded, std::nullopt, 200, true, 1, 1, 2, "Showing 1–100", false, false},
        {"loaded, last page asks for more", loaded, std::nullopt, 200, true, 2, 2, 2, "Showing 101–200", true, true},
        {"loaded, all there", loaded, std::nullopt, 450, false, 5, 5, 5, "Showing 401–450 of 450", true, false},
        {"loaded, empty", loaded, std::nullopt, 0, false, 3, 1, 0, "Showing 0 of 0", true, false},
        {"loaded, with a count", loaded, 1000, 200, true, 1, 1, 2, "Showing 1–100 of 1,000", false, false},
    };
    for (const PagingCase& c : cases) {
        TablePageController controller(c.source);
        setUp(controller, c);
        EXPECT_EQ(controller.page(), c.page) << c.name;
        EXPECT_EQ(controller.pageCount(), c.pageCount) << c.name;
        EXPECT_EQ(controller.rangeText().toStdString(), std::string(c.rangeText)) << c.name;
        EXPECT_EQ(controller.isLastPage(), c.lastPage) << c.name;
        EXPECT_EQ(controller.wantsMoreRows(), c.wantsMore) << c.name;
    }
}

// An estimate pages like a count and says that it is one; the exact count replaces it.
TEST(TablePageController, EstimatedCountPagesAndSaysSo)
{
    TablePageController controller(PageSource::server);
    controller.setCount(16067, true);
    controller.setPageRows(100);
    EXPECT_TRUE(controller.countIsEstimate());
    EXPECT_EQ(controller.pageCount(), 161);
    EXPECT_EQ(controller.rangeText(), QString::fromUtf8("Showing 1–100 of ≈ 16,067"));
    controller.setPage(161);
    controller.setPageRows(44);
    EXPECT_EQ(controller.rangeText(), QString::fromUtf8("Showing 16,001–16,044 of ≈ 16,067"));
    controller.setCount(16044);
    EXPECT_FALSE(controller.countIsEstimate());
    EXPECT_EQ(controller.pageCount(), 161);
    EXPECT_EQ(controller.rangeText(), QString::fromUtf8("Showing 16,001–16,044 of 16,044"));
    controller.setCount(std::nullopt, true);
    EXPECT_FALSE(controller.countIsEstimate()); // no figure, nothing estimated
    EXPECT_EQ(groupedNumber(1999985), QStringLiteral("1,999,985"));
}

TEST(TablePageController, NextServerPageIsOfferedWhileTheyComeBackFull)
{
    TablePageController controller(PageSource::server);
    controller.setPageRows(100);
    controller.setPage(5); // only the next page is known to exist
    EXPECT_EQ(controller.page(), 2);
    controller.setPageRows(100);
    controller.setPage(3);
    controller.setPageRows(7);
    EXPECT_EQ(controller.pageCount(), 3);
    EXPECT_EQ(controller.rangeText(), QString::fromUtf8("Showing 201–207"));
}

// A collection of 450 documents read in batches of 200, 100 to a page.
TEST(TablePageController, BatchesAreLoadedWhenTheLastPageIsReached)
{
    TablePageController controller(PageSource::loaded);
    int batches = 0;
    auto loadIfWanted = [&] {
        if (!controller.wantsMoreRows()) return;
        ++batches;
        const qint64 next = std::min<qint64>(450, controller.loadedRows() + 200);
        controller.setLoadedRows(next, next < 450);
    };
    controller.setLoadedRows(200, true);
    EXPECT_EQ(controller.pageCount(), 2);
    for (int page : {2, 4, 5, 5}) {
        controller.setPage(page);
        loadIfWanted();
    }
    EXPECT_EQ(batches, 2);
    EXPECT_EQ(controller.pageCount(), 5);
    EXPECT_EQ(controller.page(), 5);
    EXPECT_EQ(controller.rowsOnPage(), 50);
    EXPECT_FALSE(controller.hasMoreRows());
}

TEST(TablePageController, ReloadsMakeOlderAnswersStale)
{
    TablePageController controller(PageSource::server);
    int pageSignals = 0;
    QObject::connect(&controller, &TablePageController::pageChanged, [&](int) { ++pageSignals; });
    controller.setCount(300);
    controller.setPage(3);
    controller.setRowKeys({{{"id", "201"}}, {{"a", "1"}, {"b", "x"}}});
    EXPECT_EQ(controller.rowKey(1), (TableRowKey{{"a", "1"}, {"b", "x"}}));
    EXPECT_TRUE(controller.rowKey(2).empty());
    EXPECT_TRUE(controller.rowKey(-1).empty());

    const quint64 query = controller.generation();
    const quint64 pageLoad = controller.beginPageLoad();
    const quint64 newerPageLoad = controller.beginPageLoad();
    EXPECT_FALSE(controller.isCurrentPageLoad(pageLoad)); // a slower page answer is dropped
    EXPECT_TRUE(controller.isCurrentPageLoad(newerPageLoad));
    EXPECT_TRUE(controller.isCurrent(query)); // a count of the same query still applies

    const quint64 reload = controller.beginReload();
    EXPECT_NE(reload, query);
    EXPECT_FALSE(controller.isCurrent(query));
    EXPECT_FALSE(controller.isCurrentPageLoad(newerPageLoad));
    EXPECT_EQ(controller.page(), 1);
    // What is on screen stays until the new answers replace it.
    EXPECT_EQ(controller.rowKeys().size(), 2u);
    EXPECT_EQ(controller.count(), 300);
    EXPECT_EQ(pageSignals, 2); // to page 3, back to 1

    controller.setPage(1);
    EXPECT_EQ(pageSignals, 2); // no change, no signal
}

TEST(TablePageController, SearchAppliesOnlyWhenComplete)
{
    TablePageController controller(PageSource::server);
    int changes = 0;
    QObject::connect(&controller, &TablePageController::changed, [&] { ++changes; });
    controller.setSearch(TableSearch{.text = QStringLiteral("item")});
    EXPECT_FALSE(controller.search()->applies());
    controller.setSearch(TableSearch{.column = QStringLiteral("name"), .text = QStringLiteral("item")});
    EXPECT_TRUE(controller.search()->applies());
    controller.setSearch(TableSearch{.column = QStringLiteral("name"), .text = QStringLiteral("item")});
    controller.setSort({QStringLiteral("name"), SortDirection::descending});
    controller.setSort({QStringLiteral("name"), SortDirection::descending});
    EXPECT_EQ(changes, 3);
}
