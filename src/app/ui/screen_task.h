#pragma once
// Runs a screen's asynchronous work. The screen hands over a started task
// and what to do with its result; the runner
// - keeps the screen guarded: nothing of the screen is touched once it has
//   been destroyed (no result applied, no busy state ended, no notice shown);
// - shows the busy state while the task runs (when given);
// - turns an exception into the error notice (or the screen's own handler).
//
//     runScreenTask(this, helper->count(search, table),
//                   [this](std::int64_t n) { controller_.setTotal(n); },
//                   {.busy = [this](bool on) { spinner_->setVisible(on); }});
//
// Work that awaits several steps is written as one coroutine outside the
// widget (taking what it needs by value), so the screen only sees its result.
// The returned task completes after the result or the error was handled; it
// gives true when the result was applied. Nobody has to await it.
//
// Work that a newer request replaces runs in a TaskSlot (core/task_slot.h),
// a plain member of the screen; the runner starts it through a factory that
// gets the work's CancelToken:
//
//     runScreenTask(pageLoad_, this,
//                   [helper = helper_, query](async::CancelToken cancel) {
//                       return helper->loadPage(query, cancel);
//                   },
//                   [this](Page page) { showPage(std::move(page)); });
//
// Starting it cancels the work that ran in the slot before; the result of
// replaced or cancelled work is never applied and its failure never shown, and
// destroying the slot (with its screen) cancels too. The factory is a plain
// function or lambda that calls a coroutine taking its arguments by value (not
// a coroutine lambda with captures: they die before the coroutine resumes).
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include <QCoro/QCoroTask>

#include "core/failure.h"
#include "core/task_slot.h"

namespace vantrel {

struct ScreenTaskOptions {
    // Called with true when the task starts and false when it has ended
    // (only while the screen lives).
    std::function<void(bool)> busy;
    // Replaces the error notice; gets what went wrong (a handler that takes
    // a QString gets the message). Cancelled work never reaches it.
    std::function<void(const Failure&)> onError;
    // The message for an exception; default: its text.
    std::function<QString(const std::exception&)> errorText;
};

namespace detail {

// What failed: failureOf() with the screen's own text (errorText) or the
// generic one when the exception says nothing.
Failure screenFailure(std::exception_ptr error, const ScreenTaskOptions& options);
void reportScreenError(const QWidget* screen, const Failure& failure, const ScreenTaskOptions& options);

template <typename T>
QCoro::Task<bool> runGuarded(QPointer<QWidget> screen, QCoro::Task<T> task,
                             std::function<void(std::conditional_t<std::is_void_v<T>, int, T>)> apply,
                             ScreenTaskOptions options, async::SlotTicket ticket)
{
    bool busy = screen && options.busy;
    if (busy) options.busy(true);
    std::exception_ptr error;
    bool applied = false;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            ticket.finish();
            if (screen && !ticket.cancelled()) {
                if (busy) options.busy(false);
                busy = false;
                if (apply) apply(0);
                applied = true;
            }
        } else {
            T value = co_await task;
            ticket.finish();
            if (screen && !ticket.cancelled()) {
                if (busy) options.busy(false);
                busy = false;
                if (apply) apply(std::move(value));
                applied = true;
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    ticket.finish();
    if (!screen || (!error && applied)) co_return applied;
    // Replaced work leaves the busy state to the work that replaced it.
    if (busy && !ticket.replaced()) options.busy(false);
    if (!error || ticket.cancelled()) co_return false;
    Failure failure = screenFailure(error, options);
    if (!failure.isCancelled()) reportScreenError(screen, failure, options);
    co_return false;
}

template <typename T, typename Apply> auto applyFunction(Apply apply)
{
    using Arg = std::conditional_t<std::is_void_v<T>, int, T>;
    if constexpr (std::is_void_v<T>) {
        return std::function<void(Arg)>([apply = std::move(apply)](int) mutable { apply(); });
    } else {
        return std::function<void(Arg)>(std::move(apply));
    }
}

template <typename Factory> using FactoryResult = typename std::invoke_result_t<Factory&, async::CancelToken>::value_type;

} // namespace detail

// `apply` gets the task's result (nothing for a Task<void>); it runs only
// while `screen` lives. An exception thrown by `apply` is reported like one
// of the task.
template <typename T, typename Apply>
QCoro::Task<bool> runScreenTask(QWidget* screen, QCoro::Task<T> task, Apply apply, ScreenTaskOptions options = {})
{
    return detail::runGuarded<T>(QPointer<QWidget>(screen), std::move(task), detail::applyFunction<T>(std::move(apply)),
                                 std::move(options), async::SlotTicket());
}

// For a task whose result is not needed (a delete, a write).
template <typename T>
QCoro::Task<bool> runScreenTask(QWidget* screen, QCoro::Task<T> task, ScreenTaskOptions options = {})
{
    using Arg = std::conditional_t<std::is_void_v<T>, int, T>;
    return detail::runGuarded<T>(QPointer<QWidget>(screen), std::move(task), std::function<void(Arg)>(),
                                 std::move(options), async::SlotTicket());
}

// Starts `factory(token)` in `slot`, replacing what ran there; `apply` as
// above, and only while the work is still the slot's.
template <typename Factory, typename Apply>
QCoro::Task<bool> runScreenTask(async::TaskSlot& slot, QWidget* screen, Factory factory, Apply apply,
                                ScreenTaskOptions options = {})
{
    using T = detail::FactoryResult<Factory>;
    async::SlotTicket ticket(slot);
    QCoro::Task<T> task = factory(ticket.token());
    return detail::runGuarded<T>(QPointer<QWidget>(screen), std::move(task), detail::applyFunction<T>(std::move(apply)),
                                 std::move(options), std::move(ticket));
}

// In `slot`, for work whose result is not needed.
template <typename Factory>
QCoro::Task<bool> runScreenTask(async::TaskSlot& slot, QWidget* screen, Factory factory, ScreenTaskOptions options = {})
{
    using T = detail::FactoryResult<Factory>;
    using Arg = std::conditional_t<std::is_void_v<T>, int, T>;
    async::SlotTicket ticket(slot);
    QCoro::Task<T> task = factory(ticket.token());
    return detail::runGuarded<T>(QPointer<QWidget>(screen), std::move(task), std::function<void(Arg)>(),
                                 std::move(options), std::move(ticket));
}

} // namespace vantrel
