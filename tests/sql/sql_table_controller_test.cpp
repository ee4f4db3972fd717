// The table controller without a window and without a server: a page source
// of the test's own holds every statement until the test answers it, so that
// answers can come late, out of order or not at all. What the statements
// send to a real server is tested with the table view against MariaDB.
#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include <QCoro/QCoroTask>

#include "support/await.h"
#include "sql/sql_table_controller.h"

using namespace vantrel;
using vantrel::test::waitFor;

namespace {

// The rows id = first .. first + n - 1, each with a name.
std::vector<SQLRow> rowsFrom(int first, int n)
{
    auto columns = std::make_shared<SQLResultColumns>(QStringList{QStringLiteral("id"), QStringLiteral("name")});
    auto data = std::make_shared<SQLResultData>(columns);
    for (int i = 0; i < n; ++i) {
        const QByteArray id = QByteArray::number(first + i);
        const QByteArray name = "row " + id;
        data->appendValue(id.constData(), id.size());
        data->appendValue(name.constData(), name.size());
    }
    std::vector<SQLRow> rows;
    for (int i = 0; i < n; ++i) rows.emplace_back(data, size_t(i));
    return rows;
}

QList<SQLColumn> tableColumns()
{
    SQLColumn id;
    id.name = QStringLiteral("id");
    id.key = QStringLiteral("PRI");
    id.dataType = QStringLiteral("int");
    SQLColumn name;
    name.name = QStringLiteral("name");
    name.dataType = QStringLiteral("varchar");
    return {id, name};
}

// A statement the controller sent, held until the test answers it.
struct Held {
    enum Kind { table, page, count } kind;
    SQLTableQuery query;
    async::CancelToken cancel;
    // An answer, or a failure.
    using Answer = std::variant<SQLTableLoad, std::vector<SQLRow>, std::int64_t, Failure>;
    std::optional<Answer> answer;
    std::coroutine_handle<> waiting;
    bool answered = false;
    // The controller has the answer.
    bool taken = false;
};

// A failure of the kind the connection's own exceptions tell.
class Failed : public std::runtime_error, public FailureSource {
public:
    explicit Failed(Failure failure) : std::runtime_error(failure.message.toStdString()), failure_(std::move(failure)) { }
    Failure failure() const override { return failure_; }

private:
    Failure failure_;
};

Failure failed(const char* message, Failure::Kind kind = Failure::Kind::refused)
{
    return Failure{kind, QString::fromUtf8(message), {}};
}

// Waits for the test to answer the statement; the answer resumes the
// controller at once, inside the test's call.
struct AnswerOf {
    std::shared_ptr<Held> held;
    bool await_ready() const { return held->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) { held->waiting = waiting; }
    Held::Answer await_resume() { return std::move(*held->answer); }
};

class HeldSource : public SQLTableSource {
public:
    // Ends every statement not answered yet, so that no coroutine waits for
    // ever (each holds the source while it waits).
    void endAll()
    {
        while (!held_.empty()) {
            const std::shared_ptr<Held> held = held_.front();
            held_.pop_front();
            if (!held->answered) answer(*held, failed("the source is gone", Failure::Kind::cancelled));
        }
    }

    QCoro::Task<SQLTableLoad> loadTable(QString table, SQLSort sort, async::CancelToken cancel) override
    {
        return held<SQLTableLoad>(Held::table, SQLTableQuery{table, sort, std::nullopt, 0}, cancel);
    }
    QCoro::Task<std::vector<SQLRow>> loadPage(SQLTableQuery query, async::CancelToken cancel) override
    {
        return held<std::vector<SQLRow>>(Held::page, std::move(query), cancel);
    }
    QCoro::Task<std::int64_t> count(SQLTableQuery query, std::optional<QString>, async::CancelToken cancel) override
    {
        return held<std::int64_t>(Held::count, std::move(query), cancel);
    }

    // The statements not answered yet, of one kind, oldest first.
    std::vector<std::shared_ptr<Held>> waiting(Held::Kind kind) const
    {
        std::vector<std::shared_ptr<Held>> found;
        for (const auto& held : held_)
            if (held->kind == kind && !held->answered) found.push_back(held);
        return found;
    }
    int sent(Held::Kind kind) const
    {
        int n = 0;
        for (const auto& held : held_) n += held->kind == kind;
        return n;
    }
    std::shared_ptr<Held> last(Held::Kind kind) const
    {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it)
            if ((*it)->kind == kind) return *it;
        return nullptr;
    }

    void answer(Held& held, Held::Answer answer)
    {
        held.answered = true;
        held.answer = std::move(answer);
        if (held.waiting) std::exchange(held.waiting, {}).resume();
    }
    // Answers; the controller has taken the answer in when this returns.
    void answerAndWait(const std::shared_ptr<Held>& held, Held::Answer value)
    {
        ASSERT_TRUE(held);
        ASSERT_FALSE(held->answered);
        answer(*held, std::move(value));
        EXPECT_TRUE(held->taken);
    }

private:
    template <typename T> QCoro::Task<T> held(Held::Kind kind, SQLTableQuery query, async::CancelToken cancel)
    {
        auto held = std::make_shared<Held>();
        held->kind = kind;
        held->query = std::move(query);
        held->cancel = std::move(cancel);
        held_.push_back(held);
        return wait<T>(held, running_);
    }
    template <typename T> static QCoro::Task<T> wait(std::shared_ptr<Held> held, std::shared_ptr<int> running)
    {
        ++*running;
        AnswerOf answerOf{held};
        const Held::Answer answer = co_await answerOf;
        held->taken = true;
        --*running;
        if (const auto* failure = std::get_if<Failure>(&answer)) throw Failed(*failure);
        co_return std::get<T>(answer);
    }

    std::deque<std::shared_ptr<Held>> held_;
    std::shared_ptr<int> running_ = std::make_shared<int>(0);
};

SQLTableLoad firstPage(int rows)
{
    return SQLTableLoad{{}, tableColumns(), SQLSort{}, rowsFrom(1, rows)};
}

class SQLTableControllerTest : public ::testing::Test {
protected:
    ~SQLTableControllerTest() override { restart(); }

    // A new controller (and source) for the table; what the old one sent ends.
    void restart(std::optional<qint64> tableRows = {}, bool estimate = false)
    {
        controller_.reset();
        source_->endAll();
        source_ = std::make_shared<HeldSource>();
        controller_ = std::make_unique<SQLTableController>(source_, QStringLiteral("items"), tableRows, estimate);
    }

    // A table of `tableRows` rows whose first page and count have come back.
    void open(std::int64_t tableRows)
    {
        controller_->refresh();
        source_->answerAndWait(source_->last(Held::table), firstPage(int(std::min<std::int64_t>(100, tableRows))));
        source_->answerAndWait(source_->last(Held::count), tableRows);
    }
    void answerPage(int firstId, int rows) { source_->answerAndWait(source_->last(Held::page), rowsFrom(firstId, rows)); }
    QString firstId() const { return controller_->rows().empty() ? QString() : *controller_->rows().front().value("id"); }

    std::shared_ptr<HeldSource> source_ = std::make_shared<HeldSource>();
    std::unique_ptr<SQLTableController> controller_
        = std::make_unique<SQLTableController>(source_, QStringLiteral("items"));
};

} // namespace

TEST_F(SQLTableControllerTest, PagesAndShowingText)
{
    struct Case {
        const char* name;
        std::optional<std::int64_t> count; // none: the count failed
        int askedPage;
        int rowsBack; // rows the page read gives
        int page;
        int pageCount;
        const char* rangeText;
    };
    const Case cases[] = {
        {"counted, last page", 250, 3, 50, 3, 3, "Showing 201–250 of 250"},
        {"counted, beyond the last page", 250, 7, 50, 3, 3, "Showing 201–250 of 250"},
        {"counted, a few rows", 2, 1, 2, 1, 1, "Showing 1–2 of 2"},
        {"counted, no rows", 0, 2, 0, 1, 0, "Showing 0 of 0"},
        // Without a count a next page is offered while pages come back full.
        {"no count, full page", std::nullopt, 2, 100, 2, 3, "Showing 101–200"},
        {"no count, beyond the next page", std::nullopt, 5, 40, 2, 2, "Showing 101–140"},
    };
    for (const Case& c : cases) {
        restart();
        controller_->refresh();
        source_->answerAndWait(source_->last(Held::table), firstPage(int(std::min<std::int64_t>(100, c.count.value_or(100)))));
        if (c.count) {
            source_->answerAndWait(source_->last(Held::count), *c.count);
        } else {
            source_->answerAndWait(source_->last(Held::count), failed("ERROR 1146 (42S02): gone"));
        }
        controller_->showPage(c.askedPage);
        if (c.page != 1 || c.askedPage == 1) answerPage((c.page - 1) * 100 + 1, c.rowsBack);
        EXPECT_EQ(controller_->page(), c.page) << c.name;
        EXPECT_EQ(controller_->pageCount(), c.pageCount) << c.name;
        EXPECT_EQ(controller_->rangeText().toStdString(), std::string(c.rangeText)) << c.name;
    }
}

// The sidebar's estimate pages like a count and says that it is one; a count
// of the whole table replaces it and becomes the table's size, a count of a
// search does not.
TEST_F(SQLTableControllerTest, CountsReplaceTheEstimateAndOnlyAWholeCountIsTheTablesSize)
{
    restart(16067, true);
    EXPECT_EQ(controller_->rangeText(), QStringLiteral("Showing 0 of ≈ 16,067"));
    controller_->refresh();
    source_->answerAndWait(source_->last(Held::table), firstPage(100));
    EXPECT_EQ(controller_->pageCount(), 161);
    EXPECT_EQ(controller_->rangeText(), QStringLiteral("Showing 1–100 of ≈ 16,067"));
    source_->answerAndWait(source_->last(Held::count), std::int64_t(16044));
    EXPECT_EQ(controller_->rangeText(), QStringLiteral("Showing 1–100 of 16,044"));
    EXPECT_EQ(controller_->tableRows(), 16044);
    EXPECT_FALSE(controller_->tableRowsEstimated());

    controller_->setSearch(SearchSQL{QStringLiteral("name"), QStringLiteral("row 1"), SearchMatch::startsWith});
    controller_->search();
    EXPECT_FALSE(controller_->rowCount().has_value()); // the table's count is not the search's
    answerPage(1, 100);
    EXPECT_EQ(source_->last(Held::count)->query.search, controller_->typedSearch());
    source_->answerAndWait(source_->last(Held::count), std::int64_t(1111));
    EXPECT_EQ(controller_->rangeText(), QStringLiteral("Showing 1–100 of 1,111"));
    EXPECT_EQ(controller_->tableRows(), 16044);
}

// A large table is never counted by itself: its first page does not wait,
// and a refresh marks the count it had as an estimate again.
TEST_F(SQLTableControllerTest, LargeTableIsCountedOnlyOnRequest)
{
    restart(2000000);
    controller_->refresh();
    source_->answerAndWait(source_->last(Held::table), firstPage(100));
    EXPECT_EQ(source_->sent(Held::count), 0);
    EXPECT_TRUE(controller_->tableRowsEstimated());
    EXPECT_EQ(controller_->rangeText(), QStringLiteral("Showing 1–100 of ≈ 2,000,000"));

    // Stopped by the user: the statement is cancelled and ends without a word.
    int failures = 0;
    QObject::connect(controller_.get(), &SQLTableController::countFailed, [&] { ++failures; });
    controller_->count();
    EXPECT_TRUE(controller_->isCounting());
    controller_->cancelCount();
    EXPECT_TRUE(source_->last(Held::count)->cancel.cancelled());
    EXPECT_FALSE(controller_->isCounting());
    source_->answerAndWait(source_->last(Held::count), failed("Cancelled"));
    EXPECT_EQ(failures, 0);

    // Asked for again while one runs: the one before is cancelled, the last one counts.
    controller_->count();
    const auto first = source_->last(Held::count);
    controller_->count();
    EXPECT_TRUE(first->cancel.cancelled());
    source_->answerAndWait(source_->last(Held::count), std::int64_t(2000001));
    source_->answerAndWait(first, std::int64_t(5));
    EXPECT_FALSE(controller_->isCounting());
    EXPECT_EQ(controller_->rangeText(), QStringLiteral("Showing 1–100 of 2,000,001"));
    EXPECT_EQ(failures, 0);
}

// Pages asked for quickly one after the other: only the last one asked for
// is shown, whatever order the answers come in.
TEST_F(SQLTableControllerTest, OnlyTheLastPageAskedForIsShown)
{
    open(1000);
    for (int page : {2, 3, 4, 5, 6}) controller_->showPage(page);
    const auto pending = source_->waiting(Held::page);
    ASSERT_EQ(pending.size(), 5u);
    for (size_t i = 0; i + 1 < pending.size(); ++i) EXPECT_TRUE(pending[i]->cancel.cancelled()) << i;
    EXPECT_FALSE(pending.back()->cancel.cancelled());
    EXPECT_EQ(pending.back()->query.offset, 500);
    EXPECT_TRUE(controller_->reading());

    source_->answerAndWait(pending.back(), rowsFrom(501, 100));
    EXPECT_FALSE(controller_->reading());
    for (int i = 3; i >= 0; --i) source_->answerAndWait(pending[size_t(i)], rowsFrom(101 + 100 * i, 100));
    EXPECT_EQ(firstId(), QStringLiteral("501"));
    EXPECT_EQ(controller_->rangeText(), QStringLiteral("Showing 501–600 of 1,000"));
}

// A sort asked for while the table is read again: the structure of the read
// applies, its rows do not, and the sorted page shows.
TEST_F(SQLTableControllerTest, SortDuringARefreshShowsTheSortedPage)
{
    open(300);
    controller_->refresh();
    controller_->sortBy(SQLSort{QStringLiteral("name"), SortDirection::descending});
    answerPage(300, 100);
    source_->answerAndWait(source_->last(Held::table), firstPage(100));
    EXPECT_EQ(firstId(), QStringLiteral("300"));
    EXPECT_EQ(controller_->sort().column, QStringLiteral("name"));
    EXPECT_EQ(controller_->columns().size(), 2);
}

// Cancel keeps the rows, page and sort shown and drops the answers; Retry
// reads what was cancelled (a search as a search, a page as that page).
TEST_F(SQLTableControllerTest, CancelKeepsWhatIsShownAndRetryReadsItAgain)
{
    open(1000);
    controller_->showPage(4);
    answerPage(301, 100);
    controller_->sortBy(SQLSort{QStringLiteral("name"), SortDirection::ascending});
    const auto cancelled = source_->last(Held::page);
    controller_->cancelLoad();
    EXPECT_TRUE(cancelled->cancel.cancelled());
    EXPECT_FALSE(controller_->reading());
    EXPECT_TRUE(controller_->loadCancelled());
    EXPECT_EQ(controller_->page(), 4);
    EXPECT_EQ(controller_->sort().column, QStringLiteral("id"));
    EXPECT_EQ(controller_->loadProblem(), QStringLiteral("Loading was cancelled. The rows below are as they were."));
    source_->answerAndWait(cancelled, rowsFrom(1, 100));
    EXPECT_EQ(firstId(), QStringLiteral("301"));

    controller_->retry();
    EXPECT_EQ(source_->last(Held::page)->query.offset, 300);
    answerPage(301, 100);
    EXPECT_FALSE(controller_->loadProblem().has_value());
    EXPECT_FALSE(controller_->loadCancelled());

    controller_->setSearch(SearchSQL{QStringLiteral("name"), QStringLiteral("row"), SearchMatch::contains});
    controller_->search();
    source_->answerAndWait(source_->last(Held::page), failed("ERROR 2013 (HY000): Lost connection to server during query", Failure::Kind::connectionLost));
    EXPECT_TRUE(controller_->staleRows());
    EXPECT_EQ(controller_->loadProblem(), QStringLiteral("The rows below are those shown before the last read failed."));
    const int countsBefore = source_->sent(Held::count);
    controller_->retry();
    EXPECT_EQ(source_->last(Held::page)->query.offset, 0);
    EXPECT_EQ(source_->last(Held::page)->query.search, controller_->typedSearch());
    EXPECT_GT(source_->sent(Held::count), countsBefore); // a search is counted again too
    answerPage(1, 100);
    EXPECT_FALSE(controller_->staleRows());
}

// A failed first read leaves nothing to show; Retry reads the whole table.
TEST_F(SQLTableControllerTest, FailedTableReadIsReadAgainWhole)
{
    QString shown;
    QObject::connect(
        controller_.get(), &SQLTableController::readFailed, [&](const Failure& failure) { shown = failure.message; });
    controller_->refresh();
    source_->answerAndWait(source_->last(Held::table), failed("ERROR 1146 (42S02): Table 'items' doesn't exist"));
    EXPECT_EQ(shown, QStringLiteral("ERROR 1146 (42S02): Table 'items' doesn't exist"));
    EXPECT_EQ(controller_->loadProblem(), QStringLiteral("The table could not be read."));
    EXPECT_FALSE(controller_->staleRows());
    controller_->retry();
    EXPECT_EQ(source_->waiting(Held::table).size(), 1u);
    source_->answerAndWait(source_->last(Held::table), firstPage(10));
    EXPECT_EQ(controller_->rows().size(), 10u);
}

// A row read again after a save takes its place: page, count and the other rows stay.
TEST_F(SQLTableControllerTest, ReplacedRowKeepsThePage)
{
    open(1000);
    controller_->showPage(3);
    answerPage(201, 100);
    const int index = controller_->rowWithKey(SQLRowKey{{QStringLiteral("id"), QStringLiteral("250")}});
    ASSERT_EQ(index, 49);
    int replaced = -1;
    QObject::connect(controller_.get(), &SQLTableController::rowReplaced, [&](int i) { replaced = i; });
    std::vector<SQLRow> again = rowsFrom(250, 1);
    controller_->replaceRow(index, again.front());
    EXPECT_EQ(replaced, 49);
    EXPECT_EQ(controller_->page(), 3);
    EXPECT_EQ(controller_->rows().size(), 100u);
    EXPECT_EQ(controller_->rowKey(49), (SQLRowKey{{QStringLiteral("id"), QStringLiteral("250")}}));
    EXPECT_EQ(source_->sent(Held::page), 1);
}

// Answers that arrive after the controller has gone touch nothing (the
// sanitizers watch this one).
TEST_F(SQLTableControllerTest, AnswersAfterTheControllerHasGoneAreDropped)
{
    open(500);
    controller_->showPage(2);
    controller_->count();
    controller_.reset();
    for (const auto kind : {Held::page, Held::count})
        for (const auto& held : source_->waiting(kind)) EXPECT_TRUE(held->cancel.cancelled());
    answerPage(101, 100);
    source_->answerAndWait(source_->last(Held::count), std::int64_t(500));
}
