#pragma once
// Toolkit helpers for work that must not all run at once or for ever.
//
// A Limiter lets at most n pieces of work run at a time; the others wait, in
// the order they asked, for a permit to be handed back:
//
//     async::Limiter reads_{4};            // a member of the owner
//
//     QCoro::Task<Document> readOne(async::Limiter& reads, QString path)
//     {
//         auto acquiring = reads.acquire();         // bind first (GCC 12)
//         async::Limiter::Permit permit = co_await acquiring;
//         auto reading = client.get(path);
//         co_return co_await reading;               // the permit goes with the frame
//     }
//
// A limiter that is destroyed first ends the work still waiting: its
// acquire() throws vantrel::Cancelled, from the event loop once the owner is
// gone (never from inside the owner's destructor), so nothing after the
// co_await runs. A permit outliving its limiter hands nothing back. A limiter
// and its permits belong to one thread (the one whose event loop resumes the
// waiters).
//
// withTimeout() ends the wait for work at a deadline with async::TimedOut (a
// Failure of kind noAnswer); given a factory that takes a CancelToken, it
// cancels that work too, so that its request ends at the bottom:
//
//     auto reading = async::withTimeout<Page>(
//         [client, path](async::CancelToken cancel) { return client->get(path, cancel); },
//         std::chrono::seconds(20));
//     Page page = co_await reading;
#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <QCoro/QCoroTask>

#include "core/failure.h"
#include "core/task_slot.h"

namespace vantrel::async {

namespace detail {

struct LimiterState;
struct LimiterWaiter;

} // namespace detail

class Limiter {
public:
    // Held while the work runs; handing it back (destroying it) lets the
    // next waiter in.
    class Permit {
    public:
        Permit() = default;
        ~Permit() { release(); }
        Permit(Permit&& other) noexcept : state_(std::move(other.state_)) { }
        Permit& operator=(Permit&& other) noexcept
        {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;

        bool held() const { return state_ != nullptr; }
        // Hands the permit back now.
        void release();

    private:
        friend class Limiter;
        explicit Permit(std::shared_ptr<detail::LimiterState> state) : state_(std::move(state)) { }
        std::shared_ptr<detail::LimiterState> state_;
    };

    // What acquire() gives: an awaitable, to be bound to a named local and
    // then awaited.
    class Acquire {
    public:
        bool await_ready();
        void await_suspend(std::coroutine_handle<> awaiting);
        Permit await_resume();

    private:
        friend class Limiter;
        explicit Acquire(std::shared_ptr<detail::LimiterState> state, bool first = false)
            : state_(std::move(state)), first_(first)
        { }
        std::shared_ptr<detail::LimiterState> state_;
        bool first_ = false;
        std::shared_ptr<detail::LimiterWaiter> waiter_;
        bool immediate_ = false;
    };

    explicit Limiter(int permits);
    // Ends the waiters (their acquire() throws Cancelled, from the event loop).
    ~Limiter();
    Limiter(const Limiter&) = delete;
    Limiter& operator=(const Limiter&) = delete;

    Acquire acquire() { return Acquire(state_); }
    // The same, let in before every waiter that asked with acquire() (and
    // after those that asked with acquireFirst() before): for work a person waits for.
    Acquire acquireFirst() { return Acquire(state_, true); }
    // Permits free now, and work waiting for one.
    int available() const;
    int waiting() const;

private:
    std::shared_ptr<detail::LimiterState> state_;
};

// Thrown by withTimeout when the work did not end in time.
class TimedOut : public std::runtime_error, public FailureSource {
public:
    explicit TimedOut(std::chrono::milliseconds limit);
    Failure failure() const override;
};

namespace detail {

template <typename T> struct Race {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool done = false;
    bool timedOut = false;
    std::coroutine_handle<> waiting;

    void wake()
    {
        if (auto h = std::exchange(waiting, {})) h.resume();
    }
};

// Awaits the work to its end, wherever the waiter has gone.
template <typename T> QCoro::Task<> runRace(QCoro::Task<T> task, std::shared_ptr<Race<T>> race)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            race->value.emplace();
        } else {
            race->value.emplace(co_await task);
        }
    } catch (...) {
        race->error = std::current_exception();
    }
    race->done = true;
    race->wake();
}

template <typename T> struct RaceAwaiter {
    std::shared_ptr<Race<T>> race;
    bool await_ready() const { return race->done; }
    void await_suspend(std::coroutine_handle<> awaiting) { race->waiting = awaiting; }
    void await_resume() const { }
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename T>
QCoro::Task<T> awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit, std::function<void()> onTimeout)
{
    auto race = std::make_shared<Race<T>>();
    // Deleted later: the timer must not go inside its own timeout signal.
    std::unique_ptr<QTimer, DeleteLater> timer(new QTimer);
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [race, onTimeout] {
        if (race->done) return;
        race->timedOut = true;
        if (onTimeout) onTimeout();
        race->wake();
    });
    timer->start(limit);
    {
        [[maybe_unused]] auto running = runRace<T>(std::move(task), race);
    }
    RaceAwaiter<T> awaiter{race};
    co_await awaiter;
    timer->stop();
    if (race->timedOut) throw TimedOut(limit);
    if (race->error) std::rethrow_exception(race->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*race->value);
}

} // namespace detail

// Gives the task's result, or throws TimedOut once `limit` has passed first.
// The task runs on to its end; its result is dropped.
template <typename T> QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    return detail::awaitWithin<T>(std::move(task), limit, {});
}

// Starts `factory(token)` and gives its result, or throws TimedOut once
// `limit` has passed first, cancelling the work then. Cancelling `cancel`
// cancels the work too (its own failure, usually Cancelled, then comes back).
template <typename T>
QCoro::Task<T> withTimeout(std::function<QCoro::Task<T>(CancelToken)> factory, std::chrono::milliseconds limit,
                           CancelToken cancel = {})
{
    auto slot = std::make_shared<TaskSlot>();
    CancelToken token = slot->renew();
    CancelToken::Subscription outer = cancel.subscribe([slot] { slot->cancel(); });
    QCoro::Task<T> task = factory(token);
    auto waiting = detail::awaitWithin<T>(std::move(task), limit, [slot] { slot->cancel(); });
    if constexpr (std::is_void_v<T>) {
        co_await waiting;
    } else {
        co_return co_await waiting;
    }
}

} // namespace vantrel::async
