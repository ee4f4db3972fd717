/*
 * Turns whatever an otherwise unwatched task throws into one warning, so the exception goes no
 * further.
 */
#include "core/async.h"

Q_LOGGING_CATEGORY(lcAsync, "vantrel.async")

namespace vantrel::async::detail {

// Just the pointer `what` is kept while the task is suspended, so pass a string literal.
QCoro::Task<> logFailure(QCoro::Task<> task, const char* what)
{
    try {
        co_await task;
    } catch (const std::exception& e) {
        qCWarning(lcAsync).noquote() << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcAsync).noquote() << what << "failed";
    }
}

} // namespace vantrel::async::detail
