#pragma once
// Runs a nested event loop until a task finishes; gives its result or
// rethrows its failure (QCoro::waitFor of this QCoro version never returns
// when the task fails, and needs a default-constructible result).
#include <QEventLoop>
#include <exception>
#include <optional>

#include <QCoro/QCoroTask>

#include <QString>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vantrel::test {

template <typename T> T awaitTask(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    QEventLoop loop;
    auto runner = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            result.emplace(co_await t);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!done) loop.exec();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

} // namespace vantrel::test
