// The task slot and its cancel tokens: renewing cancels the work before,
// destroying the slot cancels what still runs, a cancel after the end changes
// nothing, and the callbacks a token carries run where and when they say.
#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/task_slot.h"
#include "support/await.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

using namespace vantrel;
using vantrel::async::CancelToken;
using vantrel::async::SlotTicket;
using vantrel::async::TaskSlot;
using vantrel::test::waitFor;

TEST(TaskSlot, RenewingCancelsThePreviousWorkAndOnlyIt)
{
    const CancelToken never;
    EXPECT_FALSE(never.cancelled());
    EXPECT_NO_THROW(never.throwIfCancelled());

    TaskSlot slot;
    EXPECT_FALSE(slot.running());
    const CancelToken first = slot.renew();
    EXPECT_TRUE(slot.running());
    const CancelToken second = slot.renew();
    EXPECT_TRUE(first.cancelled());
    EXPECT_THROW(first.throwIfCancelled(), Cancelled);
    EXPECT_FALSE(second.cancelled());
    EXPECT_TRUE(slot.running());
    EXPECT_FALSE(first == second);

    slot.cancel();
    EXPECT_TRUE(second.cancelled());
    EXPECT_FALSE(slot.running());
    EXPECT_EQ(failureOf(std::make_exception_ptr(Cancelled())).kind, Failure::Kind::cancelled);
}

TEST(TaskSlot, DestroyingTheSlotCancelsWhatStillRuns)
{
    CancelToken token;
    {
        TaskSlot slot;
        token = slot.renew();
    }
    EXPECT_TRUE(token.cancelled());
}

// The work ended (runScreenTask tells the ticket); cancelling then, renewing
// or destroying the slot runs nothing of it and counts nothing as running.
TEST(TaskSlot, ACancelAfterTheWorkEndedIsHarmless)
{
    auto slot = std::make_unique<TaskSlot>();
    SlotTicket ticket(*slot);
    QObject context;
    int aborts = 0;
    ticket.token().onCancel(&context, [&aborts] { ++aborts; });
    ticket.finish();
    EXPECT_FALSE(slot->running());
    EXPECT_FALSE(ticket.replaced());
    slot->cancel();
    slot->cancel();
    EXPECT_TRUE(ticket.cancelled());
    EXPECT_FALSE(ticket.replaced()) << "cancelled, not replaced by other work";
    slot.reset();
    EXPECT_FALSE(ticket.replaced()) << "the slot is gone";
    ticket.finish();
    // A callback still registered runs (queued), once, and only while its context lives.
    EXPECT_TRUE(waitFor([&aborts] { return aborts == 1; }));
}

TEST(TaskSlot, ATicketKnowsWhetherOtherWorkTookTheSlot)
{
    TaskSlot slot;
    SlotTicket older(slot);
    SlotTicket newer(slot);
    EXPECT_TRUE(older.replaced());
    EXPECT_FALSE(newer.replaced());
    slot.cancel();
    EXPECT_FALSE(newer.replaced());
    EXPECT_TRUE(newer.cancelled());
}

// onCancel: queued to the context's thread (never inside the canceller's
// call), at once when already cancelled, never once the context is gone.
TEST(CancelToken, OnCancelRunsOnTheContextsThreadOutsideTheCancel)
{
    TaskSlot slot;
    CancelToken token = slot.renew();
    QObject here;
    auto gone = std::make_unique<QObject>();
    QThread other;
    other.start();
    QObject there;
    there.moveToThread(&other);

    std::atomic<int> ranHere{0};
    std::atomic<bool> ranGone{false};
    std::atomic<QThread*> ranThereOn{nullptr};
    token.onCancel(&here, [&ranHere] { ++ranHere; });
    token.onCancel(gone.get(), [&ranGone] { ranGone = true; });
    token.onCancel(&there, [&ranThereOn] { ranThereOn = QThread::currentThread(); });
    gone.reset();

    slot.cancel();
    EXPECT_EQ(ranHere.load(), 0) << "queued, not run inside cancel()";
    EXPECT_TRUE(waitFor([&] { return ranHere.load() == 1 && ranThereOn.load() != nullptr; }));
    EXPECT_EQ(ranThereOn.load(), &other);
    EXPECT_FALSE(ranGone);

    int late = 0;
    token.onCancel(&here, [&late] { ++late; });
    EXPECT_EQ(late, 1) << "already cancelled: at once";
    slot.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(ranHere.load(), 1) << "a second cancel runs nothing again";

    other.quit();
    other.wait();
}

// subscribe: run inside cancel() on the cancelling thread while the
// subscription lives; an ended subscription runs nothing, and ending one
// waits for its callback running on another thread.
TEST(CancelToken, SubscriptionsRunOnTheCancellingThreadWhileTheyLive)
{
    TaskSlot slot;
    CancelToken token = slot.renew();
    std::atomic<int> kept{0};
    std::atomic<int> ended{0};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> release{false};
    std::thread::id ranOn;
    auto keep = token.subscribe([&] {
        ranOn = std::this_thread::get_id();
        inCallback = true;
        while (!release) std::this_thread::yield();
        ++kept;
    });
    {
        auto end = token.subscribe([&ended] { ++ended; });
    }
    std::thread canceller([&slot] { slot.cancel(); });
    while (!inCallback) std::this_thread::yield();
    std::atomic<bool> released{false};
    std::thread ender([&] {
        auto gone = std::move(keep); // destroyed here: waits for the callback
        { auto end = std::move(gone); }
        released = true;
    });
    EXPECT_FALSE(released.load());
    release = true;
    canceller.join();
    ender.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(kept.load(), 1);
    EXPECT_EQ(ended.load(), 0);
    EXPECT_NE(ranOn, std::this_thread::get_id());

    int atOnce = 0;
    auto late = token.subscribe([&atOnce] { ++atOnce; });
    EXPECT_EQ(atOnce, 1);
}
