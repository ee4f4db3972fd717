// The async toolkit: where the work runs and where its awaiter resumes, the
// result and the work's exception on the way back, a one-thread pool as a
// queue, and detached tasks that end, fail or throw with nobody awaiting them.
#include <gtest/gtest.h>

#include "core/async.h"
#include "support/await.h"
#include "support/qstring_printer.h"

#include <QMetaObject>
#include <QPromise>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace vantrel;
using vantrel::test::await;
using vantrel::test::waitFor;

namespace {

// A type of its own, so that catching it shows the exception arrived with its original type and
// not as some general one.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Records the warnings of the "vantrel.async" category while it lives; other
// messages go on to the handler there was before.
class AsyncWarnings {
public:
    // The object is made known before the handler is installed, since a message can arrive from
    // another thread as soon as it is. The handler finds its object through one static pointer, so
    // only one recorder may live at a time.
    AsyncWarnings()
    {
        current_ = this;
        previous_ = qInstallMessageHandler(&AsyncWarnings::handle);
    }
    ~AsyncWarnings()
    {
        // The reverse of the constructor: the old handler is back before the pointer is cleared.
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    QStringList texts() const
    {
        // The handler runs on whichever thread logs, so the list is read and written under the
        // lock.
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    // Qt takes a plain function pointer without user data, which is why this is static and goes
    // through current_. A matching warning is kept and not passed on; the rest is forwarded after
    // the test, outside the lock.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        AsyncWarnings* self = current_;
        if (self && type == QtWarningMsg && qstrcmp(context.category, "vantrel.async") == 0) {
            std::lock_guard lock(self->mutex_);
            self->texts_ << text;
            return;
        }
        if (self && self->previous_) self->previous_(type, context, text);
    }

    static inline AsyncWarnings* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    QStringList texts_;
};

// The thread the work ran on, the thread the awaiting coroutine went on on,
// and the work's (move-only) result.
struct Seen {
    QThread* worker = nullptr;
    QThread* resumed = nullptr;
    std::unique_ptr<int> value;
};

QCoro::Task<Seen> workThenResume(QThreadPool* pool)
{
    // The function object can be copied but its result cannot, so this compiles and works only if
    // the result is moved the whole way from the pool thread to the awaiter.
    std::function<std::pair<QThread*, std::unique_ptr<int>>()> work
        = [] { return std::make_pair(QThread::currentThread(), std::make_unique<int>(42)); };
    auto task = async::runOn(pool, std::move(work));
    auto result = co_await task;
    Seen seen;
    seen.worker = result.first;
    // Asked after the co_await, so it names the thread the coroutine was resumed on, not the one
    // it was started on.
    seen.resumed = QThread::currentThread();
    seen.value = std::move(result.second);
    co_return seen;
}

// What workThenResume saw, handed over to another thread.
struct SeenElsewhere {
    // One thread writes these while another polls, hence the atomics.
    std::atomic<QThread*> worker = nullptr;
    std::atomic<QThread*> resumed = nullptr;
    std::atomic<int> value = 0;
    std::atomic<bool> done = false;
};

// Holds its own share of the output, so the object outlives the coroutine even if the test has
// given up waiting.
QCoro::Task<> reportTo(QThreadPool* pool, std::shared_ptr<SeenElsewhere> out)
{
    auto task = workThenResume(pool);
    Seen seen = co_await task;
    out->worker = seen.worker;
    out->resumed = seen.resumed;
    out->value = seen.value ? *seen.value : -1;
    // Set last: a reader that sees done as true also sees the three values stored before it.
    out->done = true;
}

// Gives what `gate` gives; `token` lives as long as the coroutine's frame.
QCoro::Task<int> passOn(QFuture<int> gate, std::shared_ptr<int> token)
{
    auto task = async::takeResult(std::move(gate));
    const int value = co_await task;
    // Using the token after the suspension makes the result depend on it: a gate of 9 and a token
    // of 1 give 10.
    co_return value + *token;
}

// The work throws on the pool, so its exception comes out of the co_await, when the caller has
// long returned. The function is taken by value because the caller's copy may be gone by then.
QCoro::Task<> failAfterSuspending(QThreadPool* pool, std::function<void()> work)
{
    auto task = async::runOn(pool, std::move(work));
    co_await task;
}

// A QCoro task starts running at once, so the exception is raised during the call itself and
// stored in the task. The co_return is never reached but must stay: it is what makes this function
// a coroutine.
QCoro::Task<int> failAtOnce()
{
    throw std::runtime_error("bad input");
    co_return 0;
}

} // namespace

TEST(RunOn, WorkRunsOnAPoolThreadAndTheResultComesBackOnTheAwaitingThread)
{
    QThreadPool pool;
    Seen seen = await(workThenResume(&pool));
    EXPECT_NE(seen.worker, nullptr);
    EXPECT_NE(seen.worker, QThread::currentThread());
    EXPECT_EQ(seen.resumed, QThread::currentThread());
    ASSERT_TRUE(seen.value);
    EXPECT_EQ(*seen.value, 42);
}

// The coroutine is started inside the event loop of a second thread. The test thread only polls,
// so a resumption there or on the pool would show as a wrong thread.
TEST(RunOn, ACoroutineOnAnotherThreadResumesOnThatThread)
{
    QThreadPool pool;
    QThread awaiting;
    awaiting.start();
    // An object living on the other thread; calling through it queues the lambda to that thread's
    // event loop.
    QObject there;
    there.moveToThread(&awaiting);
    auto seen = std::make_shared<SeenElsewhere>();
    QMetaObject::invokeMethod(&there, [&pool, seen] { async::startDetached(reportTo(&pool, seen), "reporting"); });
    EXPECT_TRUE(waitFor([&] { return seen->done.load(); })) << "the coroutine on the other thread never finished";
    // Only after the wait: the coroutine needs this event loop to be resumed, so quitting earlier
    // could leave it suspended.
    awaiting.quit();
    EXPECT_TRUE(awaiting.wait(test::kDeadlineMs));
    EXPECT_EQ(seen->resumed.load(), &awaiting);
    EXPECT_NE(seen->worker.load(), &awaiting);
    EXPECT_NE(seen->worker.load(), QThread::currentThread());
    EXPECT_EQ(seen->value.load(), 42);
}

// Covers an exception class and a thrown int, and work with and without a result. The explicit int
// return type is needed in the first, since a lambda that just throws would otherwise count as
// returning nothing.
TEST(RunOn, TheWorksExceptionReachesTheAwaiterAsThrown)
{
    QThreadPool pool;
    try {
        await(async::runOn(&pool, []() -> int { throw Refused("no access"); }));
        ADD_FAILURE() << "no exception";
    } catch (const Refused& e) {
        EXPECT_STREQ(e.what(), "no access");
    }
    // Not a std::exception, from work that gives nothing.
    try {
        await(async::runOn(&pool, [] { throw 42; }));
        ADD_FAILURE() << "no exception";
    } catch (int n) {
        EXPECT_EQ(n, 42);
    }
    // The pool goes on with the next job.
    EXPECT_EQ(await(async::runOn(&pool, [] { return 7; })), 7);
}

TEST(RunOn, AOneThreadPoolRunsTheJobsOneAtATimeInTheOrderGiven)
{
    QThreadPool queue;
    queue.setMaxThreadCount(1);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    std::vector<QCoro::Task<>> jobs;
    for (int i = 0; i < 20; ++i) {
        // The 20 jobs are handed over before the first is awaited, so they do compete for the one
        // thread. The index is captured by value, as the loop variable has moved on by the time a
        // job runs.
        jobs.push_back(async::runOn(&queue, [&, i] {
            const int now = ++running;
            // Raises the maximum without a lock. When the exchange fails, seen is reloaded with
            // the present value and the test is repeated, so a job that counted 2 can never be
            // overwritten by one that counted 1.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) { }
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            --running;
        }));
    }
    // Awaiting each job also keeps the locals they refer to alive until the last has run.
    for (auto& job : jobs) await(std::move(job));
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most.load(), 1);
}

TEST(TakeResult, GivesTheFuturesResultMovedOrItsException)
{
    // Finished before it is awaited, and a result that cannot be copied.
    QPromise<std::unique_ptr<int>> ready;
    ready.start();
    ready.addResult(std::make_unique<int>(3));
    ready.finish();
    std::unique_ptr<int> value = await(async::takeResult(ready.future()));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 3);

    // Finished later, from the event loop.
    QPromise<int> later;
    later.start();
    // A zero timer fires once the event loop runs, which is inside the await below, so the future
    // is still unfinished when it is handed over.
    QTimer::singleShot(0, [&later] {
        later.addResult(5);
        later.finish();
    });
    EXPECT_EQ(await(async::takeResult(later.future())), 5);

    QPromise<int> failing;
    failing.start();
    QTimer::singleShot(0, [&failing] {
        failing.setException(std::make_exception_ptr(Refused("gone")));
        failing.finish();
    });
    try {
        await(async::takeResult(failing.future()));
        ADD_FAILURE() << "no exception";
    } catch (const Refused& e) {
        EXPECT_STREQ(e.what(), "gone");
    }
}

// Each case starts a detached task that fails and expects exactly one warning, made of the given
// label and, for a std::exception, its text. An exception of another type has no text, so the
// message ends after "failed".
TEST(StartDetached, AFailureIsLoggedWithWhatWasRunningAndGoesNoFurther)
{
    QThreadPool pool;
    struct Case {
        const char* name;
        std::function<void()> start;
        QString logged;
    };
    const Case cases[] = {
        {"a std::exception after the first suspension",
            [&pool] {
                std::function<void()> work = [] { throw std::runtime_error("disk full"); };
                async::startDetached(failAfterSuspending(&pool, std::move(work)), "Saving the notes");
            },
            "Saving the notes failed: disk full"},
        {"another exception after the first suspension",
            [&pool] {
                std::function<void()> work = [] { throw 42; };
                async::startDetached(failAfterSuspending(&pool, std::move(work)), "Saving the notes");
            },
            "Saving the notes failed"},
        {"a task with a result that throws before suspending",
            [] { async::startDetached(failAtOnce(), "Reading the form"); }, "Reading the form failed: bad input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the start, because the last case fails within the call itself.
        AsyncWarnings warnings;
        c.start();
        EXPECT_TRUE(waitFor([&] { return !warnings.texts().isEmpty(); })) << "the failure was not logged";
        EXPECT_EQ(warnings.texts(), QStringList{c.logged});
    }
}

TEST(StartDetached, ATaskNobodyHoldsRunsToItsEndAndThenFreesItsFrame)
{
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the task fails" : "the task succeeds");
        AsyncWarnings warnings;
        QPromise<int> gate;
        gate.start();
        auto token = std::make_shared<int>(1);
        // A weak pointer watches the frame. The only strong one is moved into the coroutine, so it
        // expires exactly when the frame's copy is destroyed.
        const std::weak_ptr<int> frame = token;
        async::startDetached(passOn(gate.future(), std::move(token)), "Passing on");
        // The gate has no result yet, so the task is suspended here and nothing but its own frame
        // keeps it going.
        EXPECT_FALSE(frame.expired()) << "the frame went before the task ended";

        if (fails)
            gate.setException(std::make_exception_ptr(Refused("no answer")));
        else
            gate.addResult(9);
        gate.finish();
        EXPECT_TRUE(waitFor([&] { return frame.expired(); })) << "the frame outlived the task's end";
        // Success is silent: the result 9 + 1 = 10 is dropped without a word.
        EXPECT_EQ(warnings.texts(), fails ? QStringList{"Passing on failed: no answer"} : QStringList{});
    }
}
