#pragma once
// The app root: hosts the current page (a LandingPage), the modal overlays
// (side panels and dialogs) above it, and the notices above everything.
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace vantrel {

class LandingPage;

enum class OverlayPlacement { RightPanel, Centered };

// A modal layer: a dimmed barrier over the whole window holding one panel.
// Clicking the barrier or pressing Escape closes it.
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    ModalOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor, QWidget* parent);
    QWidget* panel() const { return m_panel; }
    QWidget* content() const { return m_content; }
    void layoutPanel();

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    OverlayPlacement m_placement;
    QWidget* m_panel;
    QWidget* m_content;
};

class MyApp : public QWidget {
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
    bool closeOverlayOf(const QWidget* inside);
    QList<ModalOverlay*> overlays() const;

    void showBanner(const QString& message);
    void hideBanner();
    void showSnackBar(const QString& message);
    QWidget* banner() const { return m_banner; }
    QWidget* snackBar() const { return m_snack; }
    static constexpr int kSnackBarMs = 4000;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutLayers();
    void raiseNotices();

    QPointer<LandingPage> m_landing;
    QList<QPointer<ModalOverlay>> m_overlays;
    QWidget* m_banner;
    QLabel* m_bannerText;
    QWidget* m_snack;
    QLabel* m_snackText;
    QTimer m_snackTimer;
};

} // namespace vantrel
