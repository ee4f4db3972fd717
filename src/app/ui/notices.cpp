#include "ui/notices.h"

#include <QWidget>

#include "ui/notice_host.h"

namespace vantrel {

NoticeHost* NoticeHost::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* host = dynamic_cast<NoticeHost*>(const_cast<QWidget*>(w))) return host;
    }
    return nullptr;
}

void showSuccess(const QWidget* context, const QString& message)
{
    if (NoticeHost* host = NoticeHost::of(context)) host->showSnackBar(message);
}

void showError(const QWidget* context, const QString& message)
{
    if (NoticeHost* host = NoticeHost::of(context)) host->showBanner(message);
}

void clearError(const QWidget* context)
{
    if (NoticeHost* host = NoticeHost::of(context)) host->hideBanner();
}

void vantrelDialog(const QWidget* context, QWidget* child, const QColor& color)
{
    NoticeHost* host = NoticeHost::of(context);
    if (!host) {
        delete child;
        return;
    }
    host->openOverlay(child, OverlayPlacement::RightPanel, color.isValid() ? color : QColor(Qt::white));
}

void showCenteredDialog(const QWidget* context, QWidget* child)
{
    NoticeHost* host = NoticeHost::of(context);
    if (!host) {
        delete child;
        return;
    }
    host->openOverlay(child, OverlayPlacement::Centered, QColor(Qt::white));
}

bool closeDialog(const QWidget* context)
{
    NoticeHost* host = NoticeHost::of(context);
    return host && host->closeOverlayOf(context);
}

} // namespace vantrel
