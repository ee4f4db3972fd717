#pragma once
// Runs a task to its end in a nested event loop and gives its result or
// throws its exception. (QCoro 0.8's waitFor never returns when the task
// throws.)
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

#include <QCoro/QCoroTask>

namespace vantrel::test {

template <typename T> struct AwaitSlot {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T> QCoro::Task<> driveTask(QCoro::Task<T> task, AwaitSlot<T>* slot)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            slot->value.emplace();
        } else {
            slot->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        slot->error = std::current_exception();
    }
    slot->done = true;
    if (slot->loop) slot->loop->quit();
}

template <typename T> T await(QCoro::Task<T>&& task)
{
    AwaitSlot<T> slot;
    QEventLoop loop;
    auto driver = driveTask<T>(std::move(task), &slot);
    if (!slot.done) {
        slot.loop = &loop;
        loop.exec();
    }
    if (slot.error) std::rethrow_exception(slot.error);
    if constexpr (!std::is_void_v<T>) return std::move(*slot.value);
}

} // namespace vantrel::test
