// runScreenTask: the busy state around a screen's task, the result applied on
// the screen's thread, a failure turned into the error notice (or the screen's
// own handler), and nothing of a screen touched once it has gone.
#include <gtest/gtest.h>

#include "core/async.h"
#include "support/await.h"
#include "support/qstring_printer.h"
#include "ui/notice_host.h"
#include "core/json_http.h"
#include "ui/screen_task.h"

#include <QPromise>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QWidget>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

using namespace vantrel;
using vantrel::test::await;
using vantrel::test::waitFor;

namespace {

// A window root that records the error banners of the screens inside it.
class Host : public QWidget, public NoticeHost {
public:
    void showBanner(const QString& message) override { banners << message; }
    void hideBanner() override { }
    void showSnackBar(const QString&) override { }
    void openOverlay(QWidget* content, OverlayPlacement, const QColor&) override { delete content; }
    bool closeOverlayOf(const QWidget*) override { return false; }

    QStringList banners;
};

// A task that ends when the test says so. One never opened fails as it goes,
// so that a task still waiting on it ends too.
class Gate {
public:
    Gate() { promise_.start(); }
    ~Gate()
    {
        if (!done_) fail(std::make_exception_ptr(std::runtime_error("the gate was never opened")));
    }
    QCoro::Task<int> task() { return async::takeResult(promise_.future()); }
    void open(int value)
    {
        promise_.addResult(value);
        promise_.finish();
        done_ = true;
    }
    void fail(std::exception_ptr error)
    {
        promise_.setException(std::move(error));
        promise_.finish();
        done_ = true;
    }

private:
    QPromise<int> promise_;
    bool done_ = false;
};

// Options that note the busy state in `events`.
ScreenTaskOptions busyInto(QStringList& events)
{
    ScreenTaskOptions options;
    options.busy = [&events](bool on) { events << (on ? QStringLiteral("busy") : QStringLiteral("idle")); };
    return options;
}

} // namespace

TEST(ScreenTask, AppliesTheResultOnTheScreensThreadOnceTheTaskHasEnded)
{
    Host host;
    auto* screen = new QWidget(&host);
    QThreadPool pool;
    // The work waits on a pool thread until released (or until this goes).
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    QStringList events;
    QThread* workedOn = nullptr;
    QThread* appliedOn = nullptr;
    auto running = runScreenTask(
        screen,
        async::runOn(&pool,
            [released] {
                released.wait();
                return QThread::currentThread();
            }),
        [&](QThread* worker) {
            events << QStringLiteral("applied");
            workedOn = worker;
            appliedOn = QThread::currentThread();
        },
        busyInto(events));
    EXPECT_EQ(events, QStringList{"busy"}) << "busy as soon as the task starts, nothing applied before it ends";

    release.set_value();
    EXPECT_TRUE(await(std::move(running)));
    // Not busy any more by the time the result is applied: what the result
    // starts may show the busy state again.
    EXPECT_EQ(events, (QStringList{"busy", "idle", "applied"}));
    EXPECT_EQ(appliedOn, QThread::currentThread());
    EXPECT_NE(workedOn, nullptr);
    EXPECT_NE(workedOn, QThread::currentThread());
    EXPECT_TRUE(host.banners.isEmpty()) << host.banners.join(", ").toStdString();
}

TEST(ScreenTask, ATaskWithoutAResult)
{
    Host host;
    auto* screen = new QWidget(&host);
    QThreadPool pool;
    bool applied = false;
    EXPECT_TRUE(await(runScreenTask(screen, async::runOn(&pool, [] {}), [&] { applied = true; })));
    EXPECT_TRUE(applied);

    // Nothing to apply: done once the task has ended.
    QStringList events;
    EXPECT_TRUE(await(runScreenTask(screen, async::runOn(&pool, [] {}), busyInto(events))));
    EXPECT_EQ(events, (QStringList{"busy", "idle"}));
}

TEST(ScreenTask, AFailureEndsTheBusyStateAndReachesTheUserOnce)
{
    QThreadPool pool;
    struct Case {
        const char* name;
        std::function<int()> work;
        bool applyThrows = false;
        bool ownHandler = false;
        bool ownWording = false;
        QString message;
    };
    const Case cases[] = {
        {"the task throws", []() -> int { throw std::runtime_error("disk full"); }, false, false, false, "disk full"},
        {"the screen handles its errors", []() -> int { throw std::runtime_error("disk full"); }, false, true, false,
            "disk full"},
        {"the screen words its errors", []() -> int { throw std::runtime_error("disk full"); }, false, false, true,
            "Could not save: disk full"},
        {"the task throws what is not a std::exception", []() -> int { throw 42; }, false, false, false,
            "Something went wrong"},
        {"applying the result throws", [] { return 1; }, true, false, false, "bad row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        auto* screen = new QWidget(&host);
        QStringList events;
        QStringList handled;
        bool applied = false;
        ScreenTaskOptions options = busyInto(events);
        if (c.ownHandler) options.onError = [&handled](const QString& message) { handled << message; };
        if (c.ownWording)
            options.errorText = [](const std::exception& e) {
                return QStringLiteral("Could not save: %1").arg(QString::fromUtf8(e.what()));
            };
        auto running = runScreenTask(
            screen, async::runOn(&pool, c.work),
            [&](int) {
                applied = true;
                if (c.applyThrows) throw std::runtime_error("bad row");
            },
            std::move(options));

        EXPECT_FALSE(await(std::move(running)));
        EXPECT_EQ(events, (QStringList{"busy", "idle"}));
        EXPECT_EQ(applied, c.applyThrows);
        EXPECT_EQ(host.banners, c.ownHandler ? QStringList{} : QStringList{c.message});
        EXPECT_EQ(handled, c.ownHandler ? QStringList{c.message} : QStringList{});
    }
}

TEST(ScreenTask, NothingOfAScreenIsTouchedOnceItHasGone)
{
    struct Case {
        const char* name;
        bool fails;
        bool awaited; // or left to run with nobody holding it
    };
    const Case cases[] = {
        {"succeeds, awaited", false, true},
        {"succeeds, not held", false, false},
        {"fails, awaited", true, true},
        {"fails, not held", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        auto* screen = new QWidget(&host);
        Gate gate;
        QStringList events;
        QStringList handled;
        bool applied = false;
        // Held by what the screen handed over; gone once the task's frame is.
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> frame = held;
        ScreenTaskOptions options;
        options.busy = [&events, held](bool on) { events << (on ? "busy" : "idle"); };
        options.onError = [&handled, held](const QString& message) { handled << message; };
        auto running = std::make_optional(runScreenTask(
            screen, gate.task(), [&applied, held](int) { applied = true; }, std::move(options)));
        held.reset();
        if (!c.awaited) running.reset();
        EXPECT_EQ(events, QStringList{"busy"});
        EXPECT_FALSE(frame.expired()) << "the task let go of what the screen handed over before it ended";

        delete screen;
        if (c.fails)
            gate.fail(std::make_exception_ptr(std::runtime_error("lost connection")));
        else
            gate.open(5);
        if (c.awaited) {
            EXPECT_FALSE(await(std::move(*running))) << "the result was applied";
        }
        EXPECT_TRUE(waitFor([&] { return frame.expired(); })) << "what the screen handed over outlived the task";

        EXPECT_FALSE(applied);
        EXPECT_EQ(events, QStringList{"busy"}) << "the busy state of a screen that has gone was ended";
        EXPECT_TRUE(handled.isEmpty()) << handled.join(", ").toStdString();
        EXPECT_TRUE(host.banners.isEmpty()) << host.banners.join(", ").toStdString();
    }
}

// Work in a slot: a newer request replaces the older one, whose result is
// never applied and whose failure is never shown, whichever ends first; only
// the newer one ends the busy state.
TEST(ScreenTaskInASlot, ReplacedWorkIsNeverApplied)
{
    struct Case {
        const char* name;
        bool olderEndsFirst;
        bool olderFails;
    };
    const Case cases[] = {
        {"older ends first", true, false},
        {"older ends last", false, false},
        {"older fails first", true, true},
        {"older fails last", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        auto* screen = new QWidget(&host);
        async::TaskSlot slot;
        Gate older;
        Gate newer;
        QStringList events;
        QList<int> applied;
        async::CancelToken olderToken;
        auto first = runScreenTask(
            slot, screen,
            [&](async::CancelToken cancel) {
                olderToken = cancel;
                return older.task();
            },
            [&](int v) { applied << v; }, busyInto(events));
        auto second = runScreenTask(
            slot, screen, [&](async::CancelToken) { return newer.task(); }, [&](int v) { applied << v; },
            busyInto(events));
        EXPECT_TRUE(olderToken.cancelled());
        EXPECT_TRUE(slot.running());

        const auto endOlder = [&] {
            if (c.olderFails)
                older.fail(std::make_exception_ptr(std::runtime_error("lost connection")));
            else
                older.open(1);
        };
        if (c.olderEndsFirst) endOlder();
        newer.open(2);
        if (!c.olderEndsFirst) endOlder();
        EXPECT_FALSE(await(std::move(first)));
        EXPECT_TRUE(await(std::move(second)));
        EXPECT_EQ(applied, QList<int>{2});
        EXPECT_EQ(events, (QStringList{"busy", "busy", "idle"}));
        EXPECT_TRUE(host.banners.isEmpty()) << host.banners.join(", ").toStdString();
        EXPECT_FALSE(slot.running());
    }
}

namespace {

// A screen that owns its work, as every screen does: a slot member.
class LoadingScreen : public QWidget {
public:
    using QWidget::QWidget;
    async::TaskSlot load;
};

} // namespace

// Destroying the slot cancels its work: alone (the screen stays and leaves
// its busy state, nothing applied, nothing shown) or with its screen.
TEST(ScreenTaskInASlot, DestroyingTheSlotCancels)
{
    for (const bool withScreen : {false, true}) {
        SCOPED_TRACE(withScreen ? "with its screen" : "alone");
        Host host;
        auto* screen = new LoadingScreen(&host);
        auto slot = std::make_unique<async::TaskSlot>();
        async::TaskSlot& used = withScreen ? screen->load : *slot;
        Gate gate;
        QStringList events;
        bool applied = false;
        async::CancelToken token;
        auto running = runScreenTask(
            used, screen,
            [&](async::CancelToken cancel) {
                token = cancel;
                return gate.task();
            },
            [&](int) { applied = true; }, busyInto(events));
        if (withScreen)
            delete screen;
        else
            slot.reset();
        EXPECT_TRUE(token.cancelled());
        gate.open(3);
        EXPECT_FALSE(await(std::move(running)));
        EXPECT_FALSE(applied);
        EXPECT_EQ(events, withScreen ? QStringList{"busy"} : (QStringList{"busy", "idle"}));
        EXPECT_TRUE(host.banners.isEmpty()) << host.banners.join(", ").toStdString();
    }
}

TEST(ScreenTaskInASlot, ACancelAfterTheEndChangesNothing)
{
    Host host;
    auto* screen = new QWidget(&host);
    async::TaskSlot slot;
    Gate gate;
    QStringList events;
    int applied = 0;
    auto running = runScreenTask(
        slot, screen, [&](async::CancelToken) { return gate.task(); }, [&](int v) { applied = v; },
        busyInto(events));
    gate.open(7);
    EXPECT_TRUE(await(std::move(running)));
    EXPECT_FALSE(slot.running());
    slot.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 7);
    EXPECT_EQ(events, (QStringList{"busy", "idle"}));
    EXPECT_TRUE(host.banners.isEmpty());
}

// onError gets what went wrong as a value; cancelled work reaches nobody,
// even outside a slot.
TEST(ScreenTask, TheErrorHandlerGetsATypedFailureAndNeverACancel)
{
    QThreadPool pool;
    Host host;
    auto* screen = new QWidget(&host);
    std::vector<Failure> seen;
    ScreenTaskOptions options;
    options.onError = [&seen](const Failure& failure) { seen.push_back(failure); };
    HttpExchange missing;
    missing.status = 404;
    EXPECT_FALSE(await(runScreenTask(
        screen, async::runOn(&pool, [missing]() -> int { throw HttpError(missing); }), [](int) { }, options)));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, Failure::Kind::notFound);
    EXPECT_EQ(seen[0].code, "404");

    QStringList events;
    EXPECT_FALSE(await(runScreenTask(screen, async::runOn(&pool, [] { throw Cancelled(); }), busyInto(events))));
    EXPECT_EQ(events, (QStringList{"busy", "idle"}));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(host.banners.isEmpty()) << host.banners.join(", ").toStdString();
}
