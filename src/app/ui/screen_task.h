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
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include <QCoro/QCoroTask>

namespace vantrel {

struct ScreenTaskOptions {
    // Called with true when the task starts and false when it has ended
    // (only while the screen lives).
    std::function<void(bool)> busy;
    // Replaces the error notice; gets the message.
    std::function<void(const QString&)> onError;
    // The message for an exception; default: its text.
    std::function<QString(const std::exception&)> errorText;
};

namespace detail {

QString screenErrorText(const std::exception& e, const ScreenTaskOptions& options);
QString unknownErrorText();
void reportScreenError(const QWidget* screen, const QString& message, const ScreenTaskOptions& options);

template <typename T>
QCoro::Task<bool> runGuarded(QPointer<QWidget> screen, QCoro::Task<T> task,
                             std::function<void(std::conditional_t<std::is_void_v<T>, int, T>)> apply,
                             ScreenTaskOptions options)
{
    bool busy = screen && options.busy;
    if (busy) options.busy(true);
    std::optional<QString> failure;
    bool applied = false;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            if (screen) {
                if (busy) options.busy(false);
                busy = false;
                if (apply) apply(0);
                applied = true;
            }
        } else {
            T value = co_await task;
            if (screen) {
                if (busy) options.busy(false);
                busy = false;
                if (apply) apply(std::move(value));
                applied = true;
            }
        }
        co_return applied;
    } catch (const std::exception& e) {
        failure = screenErrorText(e, options);
    } catch (...) {
        failure = unknownErrorText();
    }
    if (!screen) co_return false;
    if (busy) options.busy(false);
    reportScreenError(screen, *failure, options);
    co_return false;
}

} // namespace detail

// `apply` gets the task's result (nothing for a Task<void>); it runs only
// while `screen` lives. An exception thrown by `apply` is reported like one
// of the task.
template <typename T, typename Apply>
QCoro::Task<bool> runScreenTask(QWidget* screen, QCoro::Task<T> task, Apply apply, ScreenTaskOptions options = {})
{
    using Arg = std::conditional_t<std::is_void_v<T>, int, T>;
    std::function<void(Arg)> applyFn;
    if constexpr (std::is_void_v<T>) {
        applyFn = [apply = std::move(apply)](int) mutable { apply(); };
    } else {
        applyFn = std::function<void(Arg)>(std::move(apply));
    }
    return detail::runGuarded<T>(QPointer<QWidget>(screen), std::move(task), std::move(applyFn), std::move(options));
}

// For a task whose result is not needed (a delete, a write).
template <typename T>
QCoro::Task<bool> runScreenTask(QWidget* screen, QCoro::Task<T> task, ScreenTaskOptions options = {})
{
    using Arg = std::conditional_t<std::is_void_v<T>, int, T>;
    return detail::runGuarded<T>(QPointer<QWidget>(screen), std::move(task), std::function<void(Arg)>(),
                                 std::move(options));
}

} // namespace vantrel
