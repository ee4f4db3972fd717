#include "ui/screen_task.h"

#include "core/log_file.h"
#include "ui/notices.h"
#include "ui/ui_log.h"

namespace vantrel::detail {

QString screenErrorText(const std::exception& e, const ScreenTaskOptions& options)
{
    if (options.errorText) return options.errorText(e);
    return QString::fromUtf8(e.what());
}

QString unknownErrorText()
{
    return somethingWentWrong();
}

void reportScreenError(const QWidget* screen, const QString& message, const ScreenTaskOptions& options)
{
    qCDebug(lcUi).noquote() << "A task of" << screen->metaObject()->className() << "failed:" << message;
    if (options.onError)
        options.onError(message);
    else
        showError(screen, message);
}

} // namespace vantrel::detail
