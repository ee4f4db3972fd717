#include "shell/my_app.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>

#include "backend/firebase_helper.h"
#include "shell/landing_page.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/theme.h"

namespace vantrel {

ModalOverlay::ModalOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor, QWidget* parent)
    : QWidget(parent), placement_(placement), panel_(new QWidget(this)), content_(content)
{
    setObjectName(QStringLiteral("modalOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    panel_->setObjectName(QStringLiteral("overlayPanel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    if (panelColor.alpha() > 0)
        panel_->setStyleSheet(QStringLiteral("#overlayPanel { background: %1; }").arg(theme::css(panelColor)));
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(panel_);
    layout->addWidget(content);
}

void ModalOverlay::layoutPanel()
{
    if (placement_ == OverlayPlacement::RightPanel) {
        // 700 wide unless the content asks for more (the filter builder takes 1000).
        const int w = std::min(std::max(700, content_->minimumWidth()), width());
        panel_->setGeometry(width() - w, 0, w, height());
    } else {
        QSize size = content_->sizeHint().expandedTo(content_->minimumSize());
        size = size.boundedTo(QSize(width() - 40, height() - 40));
        panel_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    }
}

void ModalOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
}

void ModalOverlay::mousePressEvent(QMouseEvent* event)
{
    if (!panel_->geometry().contains(event->position().toPoint())) emit closeRequested();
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

    banner_ = new QWidget(this);
    banner_->setObjectName(QStringLiteral("errorBanner"));
    banner_->setAttribute(Qt::WA_StyledBackground);
    banner_->setStyleSheet(QStringLiteral("#errorBanner { background: %1; }").arg(theme::css(theme::error)));
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerLayout->setContentsMargins(16, 8, 8, 8);
    bannerText_ = new QLabel(banner_);
    bannerText_->setObjectName(QStringLiteral("errorBannerText"));
    bannerText_->setWordWrap(true);
    bannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bannerText_->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    auto* close = new QToolButton(banner_);
    close->setObjectName(QStringLiteral("errorBannerClose"));
    close->setIcon(tintedIcon(QStringLiteral("assets/icons/close.svg"), Qt::white, 20));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    close->setToolTip(tr("Close"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &MyApp::hideBanner);
    bannerLayout->addWidget(bannerText_, 1);
    bannerLayout->addWidget(close, 0, Qt::AlignTop);
    banner_->hide();

    snack_ = new QWidget(this);
    snack_->setObjectName(QStringLiteral("successSnackBar"));
    snack_->setAttribute(Qt::WA_StyledBackground);
    snack_->setStyleSheet(
        QStringLiteral("#successSnackBar { background: %1; border-radius: 4px; }").arg(theme::css(theme::primary)));
    auto* snackLayout = new QHBoxLayout(snack_);
    snackLayout->setContentsMargins(16, 14, 16, 14);
    snackText_ = new QLabel(snack_);
    snackText_->setObjectName(QStringLiteral("successSnackBarText"));
    snackText_->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    snackLayout->addWidget(snackText_);
    snack_->hide();
    snackTimer_.setSingleShot(true);
    connect(&snackTimer_, &QTimer::timeout, snack_, &QWidget::hide);

    resetToRoot();

    // When the backend signs the user out by itself (the service refused the
    // sign-in), the sign-in page follows with the backend's message; one that
    // came while the app started is shown on the first page.
    if (Backend* backend = FirebaseHelper::backend()) {
        connect(backend, &Backend::signedOut, this, [this, backend = QPointer<Backend>(backend)] {
            const QString message = backend ? backend->takeSignOutMessage() : QString();
            resetToRoot();
            if (!message.isEmpty()) showError(this, message);
        });
        const QString message = backend->takeSignOutMessage();
        if (!message.isEmpty()) showError(this, message);
    }
}

MyApp::~MyApp() = default;

LandingPage* MyApp::landingPage() const
{
    return landing_;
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
    for (auto& overlay : overlays_) {
        if (overlay) {
            overlay->hide();
            overlay->deleteLater();
        }
    }
    overlays_.clear();
    if (landing_) {
        landing_->hide();
        landing_->setParent(nullptr);
        landing_->deleteLater();
    }
    landing_ = new LandingPage(this);
    landing_->setGeometry(rect());
    landing_->show();
    raiseNotices();
}

ModalOverlay* MyApp::pushOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor)
{
    auto* overlay = new ModalOverlay(content, placement, panelColor, this);
    QPointer<ModalOverlay> guard(overlay);
    connect(overlay, &ModalOverlay::closeRequested, this, [this, guard] {
        if (guard) closeOverlayOf(guard->panel());
    });
    overlays_.append(overlay);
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
    for (int i = overlays_.size() - 1; i >= 0; --i) {
        ModalOverlay* overlay = overlays_[i];
        if (!overlay) continue;
        if (overlay == inside || overlay->isAncestorOf(inside)) {
            overlays_.removeAt(i);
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
    for (const auto& o : overlays_)
        if (o) list.append(o);
    return list;
}

void MyApp::showBanner(const QString& message)
{
    // One banner at a time: the new message replaces the one shown.
    bannerText_->setText(message);
    banner_->show();
    layoutLayers();
    raiseNotices();
}

void MyApp::hideBanner()
{
    banner_->hide();
}

void MyApp::showSnackBar(const QString& message)
{
    snackText_->setText(message);
    snack_->show();
    layoutLayers();
    raiseNotices();
    snackTimer_.start(kSnackBarMs);
}

void MyApp::resizeEvent(QResizeEvent*)
{
    layoutLayers();
}

void MyApp::layoutLayers()
{
    if (landing_) landing_->setGeometry(rect());
    for (auto& overlay : overlays_)
        if (overlay) overlay->setGeometry(rect());
    if (banner_->isVisible() || !bannerText_->text().isEmpty()) {
        const int h
            = banner_->heightForWidth(width()) > 0 ? banner_->heightForWidth(width()) : banner_->sizeHint().height();
        banner_->setGeometry(0, 0, width(), std::max(h, 48));
    }
    const QSize snack = snack_->sizeHint();
    const int sw = std::min(std::max(snack.width(), 344), width() - 32);
    snack_->setGeometry((width() - sw) / 2, height() - snack.height() - 16, sw, snack.height());
}

void MyApp::raiseNotices()
{
    banner_->raise();
    snack_->raise();
}

} // namespace vantrel
