#pragma once
// The app root: hosts the current page (a LandingPage), the modal overlays
// (side panels and dialogs) above it, and the notices above everything.
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/notice_host.h"

class QPushButton;
class QScrollArea;
class QToolButton;

class QShortcut;

namespace vantrel {

class LandingPage;

// A modal layer: a dimmed barrier over the whole window holding one panel.
// Clicking the barrier or pressing Escape closes it. While the topmost
// overlay is shown, keyboard focus stays in its panel: Tab and Shift+Tab go
// round the panel's inputs, and focus that lands on a widget behind the
// barrier (a rebuilt form dropping its focused input, a screen behind
// focusing one of its own) is taken back into the panel: to the input that
// had it, or once a rebuild is done to the input in the same place (the
// same row's type box after a type change, the next row's key after a
// removal).
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    ModalOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor, QWidget* parent);
    ~ModalOverlay() override;
    QWidget* panel() const { return panel_; }
    QWidget* content() const { return content_; }
    void layoutPanel();
    // The panel's inputs that take focus by Tab, in tab order.
    QList<QWidget*> tabChain() const;

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool isTopmost() const;
    bool holds(const QWidget* widget) const;
    bool canTakeFocus(const QWidget* widget) const;
    void keepFocusInside(QWidget* now);
    void remember(QWidget* focus);
    QWidget* samePlace(const QList<QWidget*>& chain) const;
    void takeFocusBack();

    OverlayPlacement placement_;
    QWidget* panel_;
    QMetaObject::Connection focusWatch_;
    QWidget* content_;
    // The last widget of the panel that had focus, where focus goes back to,
    // and its place: its name and how many inputs of that name come before it.
    QPointer<QWidget> lastFocus_;
    QString lastName_;
    qsizetype lastOrdinal_ = 0;
    bool takingFocusBack_ = false;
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
    // The banner's height when shown (0 when not), and the room below it
    // for the page and the overlays.
    int bannerHeight() const;
    QRect pageRect() const;

    // Escape while a panel is open goes to the topmost one, wherever the focus is.
    void escapeToTopOverlay();
    void updateEscape();

    QPointer<LandingPage> landing_;
    QList<QPointer<ModalOverlay>> overlays_;
    QShortcut* escape_;
    QWidget* banner_;
    QScrollArea* bannerScroll_;
    QLabel* bannerText_;
    QToolButton* bannerClose_;
    QPushButton* bannerCopyLink_;
    QWidget* snack_;
    QLabel* snackText_;
    QTimer snackTimer_;
};

} // namespace vantrel
