#pragma once
// The app root: hosts the current page (a LandingPage), the modal overlays
// (side panels and dialogs) above it, and the notices above everything.
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/notice_host.h"

namespace vantrel {

class LandingPage;

// A modal layer: a dimmed barrier over the whole window holding one panel.
// Clicking the barrier or pressing Escape closes it.
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    ModalOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor, QWidget* parent);
    QWidget* panel() const { return panel_; }
    QWidget* content() const { return content_; }
    void layoutPanel();

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    OverlayPlacement placement_;
    QWidget* panel_;
    QWidget* content_;
};

class MyApp : public QWidget, public NoticeHost {
    Q_OBJECT
public:
    explicit MyApp(QWidget* parent = nullptr);
    ~MyApp() override;

    // The root that `context` is shown in, or null when it is not (or no
    // longer) part of the app.
    static MyApp* of(const QWidget* context);

    // Navigates to "/" removing every other route: closes every overlay and
    // builds a fresh LandingPage.
    void resetToRoot();
    LandingPage* landingPage() const;

    ModalOverlay* pushOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor);
    // Closes the overlay that holds `inside` (a widget in its panel).
    bool closeOverlayOf(const QWidget* inside) override;
    void openOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor) override
    {
        pushOverlay(content, placement, panelColor);
    }
    QList<ModalOverlay*> overlays() const;

    void showBanner(const QString& message) override;
    void hideBanner() override;
    void showSnackBar(const QString& message) override;
    QWidget* banner() const { return banner_; }
    QWidget* snackBar() const { return snack_; }
    static constexpr int kSnackBarMs = 4000;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutLayers();
    void raiseNotices();

    QPointer<LandingPage> landing_;
    QList<QPointer<ModalOverlay>> overlays_;
    QWidget* banner_;
    QLabel* bannerText_;
    QWidget* snack_;
    QLabel* snackText_;
    QTimer snackTimer_;
};

} // namespace vantrel
