#pragma once
// What the window root offers the screens: the error banner, the success
// snack bar and modal overlays. The root widget implements it; the notices
// find it by walking up from the widget that reports, so a screen never
// needs to know the window frame.
#include <QColor>
#include <QString>

class QWidget;

namespace vantrel {

enum class OverlayPlacement { RightPanel, Centered };

class NoticeHost {
public:
    virtual ~NoticeHost() = default;

    virtual void showBanner(const QString& message) = 0;
    virtual void hideBanner() = 0;
    virtual void showSnackBar(const QString& message) = 0;
    // Takes ownership of `content`.
    virtual void openOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor) = 0;
    // Closes the overlay that holds `inside`; false when none does.
    virtual bool closeOverlayOf(const QWidget* inside) = 0;

    // The host `context` is shown in, or null when it is not (or no longer)
    // part of a window that has one.
    static NoticeHost* of(const QWidget* context);
};

} // namespace vantrel
