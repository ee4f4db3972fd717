#include "shell/notices.h"

#include <QWidget>

#include "shell/my_app.h"

namespace vantrel {

void showSuccess(const QWidget* context, const QString& message)
{
    if (MyApp* app = MyApp::of(context)) app->showSnackBar(message);
}

void showError(const QWidget* context, const QString& message)
{
    if (MyApp* app = MyApp::of(context)) app->showBanner(message);
}

void vantrelDialog(const QWidget* context, QWidget* child, const QColor& color)
{
    MyApp* app = MyApp::of(context);
    if (!app) {
        delete child;
        return;
    }
    app->pushOverlay(child, OverlayPlacement::RightPanel, color.isValid() ? color : QColor(Qt::white));
}

void showCenteredDialog(const QWidget* context, QWidget* child)
{
    MyApp* app = MyApp::of(context);
    if (!app) {
        delete child;
        return;
    }
    app->pushOverlay(child, OverlayPlacement::Centered, QColor(Qt::white));
}

bool closeDialog(const QWidget* context)
{
    MyApp* app = MyApp::of(context);
    return app && app->closeOverlayOf(context);
}

} // namespace vantrel
