#pragma once
// Waiting in tests: for a QCoro task to finish or for a condition to hold,
// always in the event loop and always with a deadline, never a fixed sleep.
//
// QCoro's own waitFor is not used: in this QCoro version it never returns when
// the task throws, and it needs a default-constructible result.
#include <QtGlobal>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <QCoro/QCoroTask>

namespace vantrel::test {

// Generous on purpose: a loaded two-core machine may be slow, and a deadline
// is only there so that a broken test fails instead of hanging.
constexpr int kDeadlineMs = 30000;

// Runs the event loop until `condition` holds or `timeoutMs` passes; true
// when it holds.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = kDeadlineMs);

// Thrown by await() when the task has not finished by the deadline.
class AwaitTimeout : public std::runtime_error {
public:
    explicit AwaitTimeout(int timeoutMs)
        : std::runtime_error("the awaited task did not finish within " + std::to_string(timeoutMs) + " ms")
    { }
};

namespace detail {

template <typename T> struct AwaitState {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool done = false;
};

// Shares the state with the caller, so a task that outlives a timed-out wait
// still has somewhere to put its result.
template <typename T> QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value.emplace();
        } else {
            state->value.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

} // namespace detail

// Runs `task` to its end in the event loop; gives its result or rethrows its
// failure. Throws AwaitTimeout when the deadline passes first.
template <typename T> T await(QCoro::Task<T> task, int timeoutMs = kDeadlineMs)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    auto driver = detail::drive<T>(std::move(task), state);
    if (!state->done && !waitFor([&state] { return state->done; }, timeoutMs)) throw AwaitTimeout(timeoutMs);
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// A task's result, or the text of the std::exception it failed with.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::optional<std::string> error;
};

// await(), with a failure given as the outcome's error instead of thrown (a
// missed deadline is still thrown).
template <typename T> Outcome<T> awaitOutcome(QCoro::Task<T> task, int timeoutMs = kDeadlineMs)
{
    Outcome<T> outcome;
    try {
        outcome.value.emplace(await(std::move(task), timeoutMs));
    } catch (const AwaitTimeout&) {
        throw;
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

} // namespace vantrel::test
