#pragma once
// Starting backend writes without waiting for them. A QCoro task that nobody
// awaits still runs to its end; this wrapper makes sure its failure is
// noted in the log (never with the record's content) instead of vanishing.
#include <QDebug>
#include <exception>

#include <QCoro/QCoroTask>

namespace vantrel {

inline QCoro::Task<> logFailure(QCoro::Task<> task, const char* what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qWarning().noquote() << what << "failed:" << e.what();
    }
}

template <typename T> QCoro::Task<> discardResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Starts `task` and returns at once.
template <typename T> void startDetached(QCoro::Task<T>&& task, const char* what)
{
    if constexpr (std::is_void_v<T>) {
        [[maybe_unused]] auto running = logFailure(std::move(task), what);
    } else {
        [[maybe_unused]] auto running = logFailure(discardResult(std::move(task)), what);
    }
}

} // namespace vantrel
