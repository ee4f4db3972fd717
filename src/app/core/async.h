#pragma once
// The async toolkit: the one way to run blocking work on a worker thread and
// await it from the UI thread, and the one way to start a task that nobody
// awaits.
//
// Coroutine rules (GCC 12 and QCoro), kept everywhere in this code base:
// - No temporaries inside an awaited expression: GCC 12 may destroy them
//   twice. Bind the arguments and the task to named locals first, then
//   `co_await task` (or `co_await std::move(task)`).
// - No lambda captures inside an awaited expression, and no lambda passed by
//   value to a coroutine: wrap it in a named std::function first.
// - Coroutine parameters are taken by value, never by reference: the caller's
//   object may be gone when the coroutine resumes.
// - A coroutine never co_returns a data member (the promise moves from it);
//   copy it into a local first.
// - A coroutine that belongs to a widget runs through runScreenTask
//   (ui/screen_task.h), which guards every resume.
#include <QFuture>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

#include <QCoro/QCoroTask>

#include "core/thread_state.h"

Q_DECLARE_LOGGING_CATEGORY(lcAsync)

namespace vantrel::async {

namespace detail {

template <typename V> struct Outcome {
    std::optional<V> value;
    std::exception_ptr error;
};

// Awaits a future on the awaiting thread and moves its result out (a page of
// rows is not copied on the way).
template <typename T> class TakeResult {
public:
    explicit TakeResult(QFuture<T> future) : future_(std::move(future)) { }
    bool await_ready() const { return future_.isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        auto* watcher = new QFutureWatcher<T>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, [watcher, awaiting] {
            watcher->deleteLater();
            awaiting.resume();
        });
        watcher->setFuture(future_);
    }
    T await_resume() { return future_.takeResult(); }

private:
    QFuture<T> future_;
};

template <typename R> QCoro::Task<R> runOnPool(QThreadPool* pool, std::function<R()> work)
{
    using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    QFuture<Outcome<V>> future = QtConcurrent::run(pool, [work = std::move(work)]() {
        Outcome<V> out;
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                out.value.emplace();
            } else {
                out.value.emplace(work());
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        releaseThreadCryptoState();
        return out;
    });
    TakeResult<Outcome<V>> awaiter(std::move(future));
    Outcome<V> out = co_await awaiter;
    if (out.error) std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out.value);
}

// Awaits `task` and logs its failure (async.cpp: the logging macros do not
// belong in a coroutine frame defined in a header).
QCoro::Task<> logFailure(QCoro::Task<> task, const char* what);

template <typename T> QCoro::Task<> discardResult(QCoro::Task<T> task)
{
    co_await task;
}

} // namespace detail

// Runs `work` on a thread of `pool` and resumes the awaiting coroutine on its
// own thread with the result (moved, not copied) or the exception `work`
// threw. A pool with one thread is a queue: jobs run one at a time in the
// order given.
template <typename F> auto runOn(QThreadPool* pool, F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    return detail::runOnPool<R>(pool, std::function<R()>(std::move(work)));
}

// Awaits `future` without blocking (the awaiting coroutine resumes on its
// own thread) and gives its result, moved out, or rethrows the exception the
// future holds. For work that another component queues and reports through a
// QFuture; work of our own goes through runOn.
template <typename T> QCoro::Task<T> takeResult(QFuture<T> future)
{
    detail::TakeResult<T> awaiter(std::move(future));
    co_return co_await awaiter;
}

// Starts `task` without waiting for it. A failure is logged with `what` and
// the exception's text (so never pass a secret in either).
template <typename T> void startDetached(QCoro::Task<T>&& task, const char* what)
{
    if constexpr (std::is_void_v<T>) {
        [[maybe_unused]] auto running = detail::logFailure(std::move(task), what);
    } else {
        [[maybe_unused]] auto running = detail::logFailure(detail::discardResult(std::move(task)), what);
    }
}

} // namespace vantrel::async
