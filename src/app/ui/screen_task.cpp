#include "ui/screen_task.h"

#include "core/log_file.h"
#include "ui/notices.h"
#include "ui/ui_log.h"

namespace vantrel::detail {

Failure screenFailure(std::exception_ptr error, const ScreenTaskOptions& options)
{
    Failure failure = failureOf(error);
    if (options.errorText && !failure.isCancelled()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failure.message = options.errorText(e);
        } catch (...) {
        }
    }
    if (failure.message.isEmpty()) failure.message = somethingWentWrong();
    return failure;
}

void reportScreenError(const QWidget* screen, const Failure& failure, const ScreenTaskOptions& options)
{
    qCDebug(lcUi).noquote() << "A task of" << screen->metaObject()->className()
                            << QStringLiteral("failed (%1):").arg(QLatin1String(failureKindName(failure.kind)))
                            << failure.message;
    if (options.onError)
        options.onError(failure);
    else
        showError(screen, failure.message);
}

} // namespace vantrel::detail
