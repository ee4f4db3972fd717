// runScreenTask: the busy state around a screen's task, the result applied on
// the screen's thread, a failure turned into the error notice (or the screen's
// own handler), and nothing of a screen touched once it has gone.
#include <gtest/gtest.h>

#include "core/async.h"
#include "support/await.h"
#include "support/qstring_printer.h"
#include "ui/notice_host.h"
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
