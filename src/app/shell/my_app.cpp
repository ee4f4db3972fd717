#include "shell/my_app.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>

#include "shell/common_ui.h"
#include "shell/landing_page.h"
#include "shell/theme.h"

namespace vantrel {

ModalOverlay::ModalOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor, QWidget* parent)
    : QWidget(parent), m_placement(placement), m_panel(new QWidget(this)), m_content(content)
{
    setObjectName(QStringLiteral("modalOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel->setObjectName(QStringLiteral("overlayPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    if (panelColor.alpha() > 0)
        m_panel->setStyleSheet(QStringLiteral("#overlayPanel { background: %1; }").arg(theme::css(panelColor)));
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(m_panel);
    layout->addWidget(content);
}

void ModalOverlay::layoutPanel()
{
    if (m_placement == OverlayPlacement::RightPanel) {
        const int w = std::min(700, width());
        m_panel->setGeometry(width() - w, 0, w, height());
    } else {
        QSize size = m_content->sizeHint().expandedTo(m_content->minimumSize());
        size = size.boundedTo(QSize(width() - 40, height() - 40));
        m_panel->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    }
}

void ModalOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
}

void ModalOverlay::mousePressEvent(QMouseEvent* event)
{
    if (!m_panel->geometry().contains(event->position().toPoint())) emit closeRequested();
}

void ModalOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ModalOverlay::resizeEvent(QResizeEvent*)
{
    layoutPanel();
}

MyApp::MyApp(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("myApp"));
    setAttribute(Qt::WA_StyledBackground);

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("errorBanner"));
    m_banner->setAttribute(Qt::WA_StyledBackground);
    m_banner->setStyleSheet(QStringLiteral("#errorBanner { background: %1; }").arg(theme::css(theme::error)));
    auto* bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(16, 8, 8, 8);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("errorBannerText"));
    m_bannerText->setWordWrap(true);
    m_bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_bannerText->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    auto* close = new QToolButton(m_banner);
    close->setObjectName(QStringLiteral("errorBannerClose"));
    close->setIcon(tintedIcon(QStringLiteral("assets/icons/close.svg"), Qt::white, 20));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    close->setToolTip(tr("Close"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &MyApp::hideBanner);
    bannerLayout->addWidget(m_bannerText, 1);
    bannerLayout->addWidget(close, 0, Qt::AlignTop);
    m_banner->hide();

    m_snack = new QWidget(this);
    m_snack->setObjectName(QStringLiteral("successSnackBar"));
    m_snack->setAttribute(Qt::WA_StyledBackground);
    m_snack->setStyleSheet(
        QStringLiteral("#successSnackBar { background: %1; border-radius: 4px; }").arg(theme::css(theme::primary)));
    auto* snackLayout = new QHBoxLayout(m_snack);
    snackLayout->setContentsMargins(16, 14, 16, 14);
    m_snackText = new QLabel(m_snack);
    m_snackText->setObjectName(QStringLiteral("successSnackBarText"));
    m_snackText->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    snackLayout->addWidget(m_snackText);
    m_snack->hide();
    m_snackTimer.setSingleShot(true);
    connect(&m_snackTimer, &QTimer::timeout, m_snack, &QWidget::hide);

    resetToRoot();
}

MyApp::~MyApp() = default;

LandingPage* MyApp::landingPage() const
{
    return m_landing;
}

MyApp* MyApp::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* app = qobject_cast<MyApp*>(const_cast<QWidget*>(w))) return app;
    }
    return nullptr;
}

void MyApp::resetToRoot()
{
    for (auto& overlay : m_overlays) {
        if (overlay) {
            overlay->hide();
            overlay->deleteLater();
        }
    }
    m_overlays.clear();
    if (m_landing) {
        m_landing->hide();
        m_landing->setParent(nullptr);
        m_landing->deleteLater();
    }
    m_landing = new LandingPage(this);
    m_landing->setGeometry(rect());
    m_landing->show();
    raiseNotices();
}

ModalOverlay* MyApp::pushOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor)
{
    auto* overlay = new ModalOverlay(content, placement, panelColor, this);
    QPointer<ModalOverlay> guard(overlay);
    connect(overlay, &ModalOverlay::closeRequested, this, [this, guard] {
        if (guard) closeOverlayOf(guard->panel());
    });
    m_overlays.append(overlay);
    overlay->setGeometry(rect());
    overlay->show();
    overlay->raise();
    raiseNotices();
    content->setFocus();
    if (!content->hasFocus()) overlay->setFocus();
    return overlay;
}

bool MyApp::closeOverlayOf(const QWidget* inside)
{
    for (int i = m_overlays.size() - 1; i >= 0; --i) {
        ModalOverlay* overlay = m_overlays[i];
        if (!overlay) continue;
        if (overlay == inside || overlay->isAncestorOf(inside)) {
            m_overlays.removeAt(i);
            overlay->hide();
            overlay->deleteLater();
            return true;
        }
    }
    return false;
}

QList<ModalOverlay*> MyApp::overlays() const
{
    QList<ModalOverlay*> list;
    for (const auto& o : m_overlays)
        if (o) list.append(o);
    return list;
}

void MyApp::showBanner(const QString& message)
{
    // One banner at a time: the new message replaces the one shown.
    m_bannerText->setText(message);
    m_banner->show();
    layoutLayers();
    raiseNotices();
}

void MyApp::hideBanner()
{
    m_banner->hide();
}

void MyApp::showSnackBar(const QString& message)
{
    m_snackText->setText(message);
    m_snack->show();
    layoutLayers();
    raiseNotices();
    m_snackTimer.start(kSnackBarMs);
}

void MyApp::resizeEvent(QResizeEvent*)
{
    layoutLayers();
}

void MyApp::layoutLayers()
{
    if (m_landing) m_landing->setGeometry(rect());
    for (auto& overlay : m_overlays)
        if (overlay) overlay->setGeometry(rect());
    if (m_banner->isVisible() || !m_bannerText->text().isEmpty()) {
        const int h = m_banner->heightForWidth(width()) > 0 ? m_banner->heightForWidth(width())
                                                              : m_banner->sizeHint().height();
        m_banner->setGeometry(0, 0, width(), std::max(h, 48));
    }
    const QSize snack = m_snack->sizeHint();
    const int sw = std::min(std::max(snack.width(), 344), width() - 32);
    m_snack->setGeometry((width() - sw) / 2, height() - snack.height() - 16, sw, snack.height());
}

void MyApp::raiseNotices()
{
    m_banner->raise();
    m_snack->raise();
}

} // namespace vantrel
