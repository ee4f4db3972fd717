// The limiter and the timeout: at most n pieces of work at once, the waiters
// let in in the order they asked, a limiter that goes first ends its waiters
// without resuming into what owned it, and work that takes too long given up
// (and cancelled, when it takes a token).
#include <gtest/gtest.h>

#include "core/async.h"
#include "core/failure.h"
#include "core/limiter.h"
#include "support/await.h"

#include <QPromise>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace vantrel;
using vantrel::test::await;
using vantrel::test::waitFor;

namespace {

// A piece of work that ends when the test opens its gate.
class Gate {
public:
    Gate() { promise_.start(); }
    ~Gate()
    {
        if (!open_) open(-1);
    }
    QFuture<int> future() { return promise_.future(); }
    void open(int value)
    {
        promise_.addResult(value);
        promise_.finish();
        open_ = true;
    }

private:
    QPromise<int> promise_;
    bool open_ = false;
};

struct Log {
    std::vector<int> entered;
    int running = 0;
    int most = 0;
};

// What owns the limiter: a waiter resumed after the owner has gone would
// write into freed memory here (the address sanitizer tells).
struct Owner {
    explicit Owner(int permits) : limiter(permits) { }
    async::Limiter limiter;
    std::vector<int> admitted;
};

// Waits for a permit (before the plain waiters when `first`), notes itself
// in its owner, then holds the permit until its gate opens; -2 when the
// limiter went first.
QCoro::Task<int> limitedWork(Owner* owner, int id, QFuture<int> gate, std::shared_ptr<Log> log, bool first = false)
{
    std::optional<async::Limiter::Permit> permit;
    try {
        auto acquiring = first ? owner->limiter.acquireFirst() : owner->limiter.acquire();
        permit.emplace(co_await acquiring);
    } catch (const Cancelled&) {
        co_return -2;
    }
    owner->admitted.push_back(id);
    log->entered.push_back(id);
    log->most = std::max(log->most, ++log->running);
    auto waiting = async::takeResult(std::move(gate));
    const int value = co_await waiting;
    --log->running;
    co_return value;
}

QCoro::Task<> takePermit(async::Limiter* limiter, std::optional<async::Limiter::Permit>* out)
{
    auto acquiring = limiter->acquire();
    out->emplace(co_await acquiring);
}

} // namespace

TEST(Limiter, AtMostNRunAndTheWaitersGoInInTheOrderTheyAsked)
{
    Owner owner(2);
    auto log = std::make_shared<Log>();
    std::vector<std::unique_ptr<Gate>> gates;
    std::vector<QCoro::Task<int>> tasks;
    for (int i = 0; i < 5; ++i) {
        gates.push_back(std::make_unique<Gate>());
        tasks.push_back(limitedWork(&owner, i, gates.back()->future(), log));
    }
    EXPECT_EQ(log->entered, (std::vector<int>{0, 1}));
    EXPECT_EQ(owner.limiter.available(), 0);
    EXPECT_EQ(owner.limiter.waiting(), 3);

    // Ended out of order; the waiters still go in as they asked.
    for (const int i : {1, 0, 3, 2, 4}) {
        gates[i]->open(i * 10);
        EXPECT_EQ(await(std::move(tasks[i])), i * 10);
    }
    EXPECT_EQ(log->entered, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(log->most, 2);
    EXPECT_EQ(owner.limiter.available(), 2);
    EXPECT_EQ(owner.limiter.waiting(), 0);
}

TEST(Limiter, WaitersThatAskFirstGoInBeforeThePlainOnesInTheOrderTheyAsked)
{
    Owner owner(1);
    auto log = std::make_shared<Log>();
    std::vector<std::unique_ptr<Gate>> gates;
    std::vector<QCoro::Task<int>> tasks;
    // 0 runs; 1 and 2 wait plainly; then 3 and 4 ask first.
    for (int i = 0; i < 5; ++i) {
        gates.push_back(std::make_unique<Gate>());
        tasks.push_back(limitedWork(&owner, i, gates.back()->future(), log, i >= 3));
    }
    for (const int i : {0, 3, 4, 1, 2}) {
        gates[i]->open(i);
        EXPECT_EQ(await(std::move(tasks[i])), i);
    }
    EXPECT_EQ(log->entered, (std::vector<int>{0, 3, 4, 1, 2}));
    EXPECT_EQ(log->most, 1);
}

// The owner goes while one waiter has just been handed a permit (it has not
// gone on yet) and another still waits: both end without being let in, and
// a permit that outlives the limiter hands nothing back.
TEST(Limiter, ALimiterThatGoesFirstEndsItsWaiters)
{
    auto owner = std::make_unique<Owner>(2);
    std::optional<async::Limiter::Permit> first;
    std::optional<async::Limiter::Permit> second;
    await(takePermit(&owner->limiter, &first));
    await(takePermit(&owner->limiter, &second));
    ASSERT_TRUE(first && first->held() && second && second->held());
    auto log = std::make_shared<Log>();
    Gate g1;
    Gate g2;
    auto granted = limitedWork(owner.get(), 1, g1.future(), log);
    auto waiting = limitedWork(owner.get(), 2, g2.future(), log);
    EXPECT_EQ(owner->limiter.waiting(), 2);
    first.reset();
    EXPECT_EQ(owner->limiter.waiting(), 1) << "handed to the first waiter";
    owner.reset();
    EXPECT_EQ(await(std::move(granted)), -2);
    EXPECT_EQ(await(std::move(waiting)), -2);
    EXPECT_TRUE(log->entered.empty());
    second.reset();
}

TEST(WithTimeout, GivesTheResultOrGivesUpAtTheDeadline)
{
    Gate quick;
    quick.open(4);
    auto answered = async::withTimeout(async::takeResult(quick.future()), std::chrono::seconds(30));
    EXPECT_EQ(await(std::move(answered)), 4);

    Gate never;
    auto silent = async::withTimeout(async::takeResult(never.future()), std::chrono::milliseconds(20));
    try {
        await(std::move(silent));
        ADD_FAILURE() << "no timeout";
    } catch (...) {
        const Failure failure = failureOf(std::current_exception());
        EXPECT_EQ(failure.kind, Failure::Kind::noAnswer);
        EXPECT_FALSE(failure.message.isEmpty());
    }
}

// With a factory, the work is cancelled at the deadline (and when the
// caller's own token is cancelled).
TEST(WithTimeout, CancelsTheWorkItGivesUpOn)
{
    for (const bool byCaller : {false, true}) {
        SCOPED_TRACE(byCaller ? "cancelled by the caller" : "timed out");
        Gate never;
        async::CancelToken seen;
        async::TaskSlot caller;
        const std::function<QCoro::Task<int>(async::CancelToken)> factory = [&](async::CancelToken cancel) {
            seen = cancel;
            return async::takeResult(never.future());
        };
        auto limited = async::withTimeout<int>(
            factory, byCaller ? std::chrono::milliseconds(std::chrono::minutes(5)) : std::chrono::milliseconds(20),
            caller.renew());
        EXPECT_FALSE(seen.cancelled());
        if (byCaller) caller.cancel();
        EXPECT_TRUE(waitFor([&] { return seen.cancelled(); }));
        never.open(1);
        if (byCaller) {
            EXPECT_EQ(await(std::move(limited)), 1) << "the work's own outcome comes back";
        } else {
            EXPECT_THROW(await(std::move(limited)), async::TimedOut);
        }
    }
}
