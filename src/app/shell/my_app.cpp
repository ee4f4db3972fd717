#include "shell/my_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>

#include "backend/firebase_helper.h"
#include "core/web_links.h"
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
    focusWatch_
        = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocusInside(now); });
}

ModalOverlay::~ModalOverlay()
{
    // The panel's children go after this destructor, and their going moves
    // the focus: by then this is no longer an overlay to keep it in.
    disconnect(focusWatch_);
}

bool ModalOverlay::isTopmost() const
{
    if (!isVisible()) return false;
    // Siblings are stacked in the order of their parent's children.
    const QObjectList& siblings = parentWidget()->children();
    for (qsizetype i = siblings.indexOf(const_cast<ModalOverlay*>(this)) + 1; i < siblings.size(); ++i) {
        auto* other = qobject_cast<ModalOverlay*>(siblings.at(i));
        if (other && other->isVisible()) return false;
    }
    return true;
}

bool ModalOverlay::holds(const QWidget* widget) const
{
    return widget == this || isAncestorOf(widget);
}

bool ModalOverlay::canTakeFocus(const QWidget* widget) const
{
    if (!widget || !panel_->isAncestorOf(widget) || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus)
        || widget->focusProxy())
        return false;
    // Shown, or about to be: a widget just added to a shown layout is shown
    // by it later; one hidden on purpose (a card being replaced) is out.
    for (const QWidget* w = widget; w != panel_; w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    return true;
}

QList<QWidget*> ModalOverlay::tabChain() const
{
    QList<QWidget*> chain;
    for (QWidget* w = panel_->nextInFocusChain(); w && w != panel_; w = w->nextInFocusChain())
        if (canTakeFocus(w)) chain.append(w);
    return chain;
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    // A closing overlay lets focus go on as usual (the one below, if any,
    // then takes it into its own panel).
    if (!isVisible()) return QWidget::focusNextPrevChild(next);
    // Tab from any input of the panel ends here: it goes round the panel.
    const QList<QWidget*> chain = tabChain();
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    if (at < 0) {
        // The focused input is being hidden: the panel is drawing its rows again.
        takeFocusBack();
        return true;
    }
    const qsizetype to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ModalOverlay::keepFocusInside(QWidget* now)
{
    if (takingFocusBack_ || !isTopmost()) return;
    if (!now) {
        // The focused widget went away. Focus is put back once it is gone.
        QTimer::singleShot(0, this, [this] {
            QWidget* focus = QApplication::focusWidget();
            if (isTopmost() && (!focus || (focus->window() == window() && !holds(focus)))) takeFocusBack();
        });
        return;
    }
    if (holds(now)) {
        if (panel_->isAncestorOf(now)) remember(now);
        return;
    }
    // Pop-ups, menus and picker dialogs are windows of their own.
    if (now->window() != window()) return;
    takeFocusBack();
}

void ModalOverlay::remember(QWidget* focus)
{
    lastFocus_ = focus;
    lastName_ = focus->objectName();
    lastOrdinal_ = 0;
    for (QWidget* w : tabChain()) {
        if (w == focus) break;
        if (w->objectName() == lastName_) ++lastOrdinal_;
    }
}

QWidget* ModalOverlay::samePlace(const QList<QWidget*>& chain) const
{
    if (lastName_.isEmpty()) return nullptr;
    QWidget* last = nullptr;
    qsizetype seen = 0;
    for (QWidget* w : chain) {
        if (w->objectName() != lastName_) continue;
        if (seen++ == lastOrdinal_) return w;
        last = w;
    }
    return last;
}

void ModalOverlay::takeFocusBack()
{
    takingFocusBack_ = true;
    QWidget* target = canTakeFocus(lastFocus_) ? lastFocus_.data() : nullptr;
    if (!target) {
        // The input that had focus is gone, most likely with the rows of the
        // panel that is being drawn again: focus waits on the panel's first
        // input until the new rows are there, then moves to the input in the
        // old one's place, unless someone focused another meanwhile.
        const QList<QWidget*> chain = tabChain();
        target = chain.isEmpty() ? this : chain.first();
        QTimer::singleShot(0, this, [this, holder = QPointer<QWidget>(target)] {
            if (!holder || QApplication::focusWidget() != holder || !isTopmost()) return;
            if (QWidget* place = samePlace(tabChain()); place && place != holder) place->setFocus(Qt::OtherFocusReason);
        });
    }
    target->setFocus(Qt::OtherFocusReason);
    takingFocusBack_ = false;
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
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, &MyApp::escapeToTopOverlay);

    banner_ = new QWidget(this);
    banner_->setObjectName(QStringLiteral("errorBanner"));
    banner_->setAttribute(Qt::WA_StyledBackground);
    banner_->setStyleSheet(QStringLiteral("#errorBanner { background: %1; }").arg(theme::css(theme::error)));
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerLayout->setContentsMargins(16, 8, 8, 8);
    // A message taller than the banner may grow scrolls inside it.
    bannerScroll_ = new QScrollArea(banner_);
    bannerScroll_->setObjectName(QStringLiteral("errorBannerScroll"));
    bannerScroll_->setWidgetResizable(true);
    bannerScroll_->setFrameShape(QFrame::NoFrame);
    bannerScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bannerScroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget { background: transparent; }"));
    bannerText_ = new QLabel(bannerScroll_);
    bannerText_->setObjectName(QStringLiteral("errorBannerText"));
    bannerText_->setWordWrap(true);
    bannerText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bannerText_->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent;"));
    bannerScroll_->setWidget(bannerText_);
    // A message that names a web address (an index to create) shows it as a
    // link, whole, with a button that copies it.
    connect(bannerText_, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    bannerCopyLink_ = copyLinkButton(banner_);
    bannerCopyLink_->setObjectName(QStringLiteral("errorBannerCopyLink"));
    bannerCopyLink_->hide();
    auto* close = new QToolButton(banner_);
    close->setObjectName(QStringLiteral("errorBannerClose"));
    close->setIcon(tintedIcon(QStringLiteral("assets/icons/close.svg"), Qt::white, 20));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    close->setToolTip(tr("Close"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &MyApp::hideBanner);
    bannerClose_ = close;
    bannerLayout->addWidget(bannerScroll_, 1);
    bannerLayout->addWidget(bannerCopyLink_, 0, Qt::AlignTop);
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
    updateEscape();
    if (landing_) {
        landing_->hide();
        landing_->setParent(nullptr);
        landing_->deleteLater();
    }
    landing_ = new LandingPage(this);
    landing_->setGeometry(pageRect());
    landing_->show();
    raiseNotices();
}

ModalOverlay* MyApp::pushOverlay(QWidget* content, OverlayPlacement placement, const QColor& panelColor)
{
    auto* overlay = new ModalOverlay(content, placement, panelColor, this);
    // Only a living overlay asks.
    connect(overlay, &ModalOverlay::closeRequested, this, [this, overlay] { closeOverlayOf(overlay->panel()); });
    overlays_.append(overlay);
    updateEscape();
    overlay->setGeometry(pageRect());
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
            updateEscape();
            return true;
        }
    }
    return false;
}

void MyApp::updateEscape()
{
    escape_->setEnabled(!overlays().isEmpty());
}

void MyApp::escapeToTopOverlay()
{
    const QList<ModalOverlay*> open = overlays();
    // The panel's own inputs see it first (an editor may ask before it
    // closes); left alone, it reaches the overlay, which closes. With no
    // panel left (one went another way), the key goes where it would have.
    QWidget* target = QApplication::focusWidget();
    if (!open.isEmpty() && (!target || !open.last()->isAncestorOf(target))) target = open.last();
    if (!target) {
        updateEscape();
        return;
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Delivering a key runs the shortcut map again: off meanwhile.
    escape_->setEnabled(false);
    QApplication::sendEvent(target, &press);
    updateEscape();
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
    const QStringList links = webLinks(message);
    if (links.isEmpty()) {
        bannerText_->setTextFormat(Qt::PlainText);
        bannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bannerText_->setText(message);
        bannerCopyLink_->hide();
    } else {
        bannerText_->setTextFormat(Qt::RichText);
        bannerText_->setTextInteractionFlags(Qt::TextBrowserInteraction);
        bannerText_->setText(linkedHtml(message));
        bannerCopyLink_->setProperty("link", links.first());
        bannerCopyLink_->show();
    }
    banner_->show();
    layoutLayers();
    raiseNotices();
}

void MyApp::hideBanner()
{
    banner_->hide();
    // The page takes back the banner's room.
    layoutLayers();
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

int MyApp::bannerHeight() const
{
    if (banner_->isHidden()) return 0;
    // As high as the wrapped message, but never more than a third of the
    // window: a longer one scrolls inside the banner.
    const QMargins m = banner_->layout()->contentsMargins();
    const int textWidth
        = std::max(1, width() - m.left() - m.right() - banner_->layout()->spacing() - bannerClose_->sizeHint().width()
                - (bannerCopyLink_->isHidden() ? 0 : bannerCopyLink_->sizeHint().width() + banner_->layout()->spacing()));
    const int text = bannerText_->heightForWidth(textWidth);
    const int wanted = std::max(48, (text > 0 ? text : bannerText_->sizeHint().height()) + m.top() + m.bottom());
    return std::min(wanted, std::max(48, height() / 3));
}

QRect MyApp::pageRect() const
{
    const int top = bannerHeight();
    return QRect(0, top, width(), std::max(0, height() - top));
}

void MyApp::layoutLayers()
{
    // The banner has a strip of its own at the top; the page and the
    // overlays sit below it, so that no message covers a control.
    const QRect page = pageRect();
    if (!banner_->isHidden()) banner_->setGeometry(0, 0, width(), page.top());
    if (landing_) landing_->setGeometry(page);
    for (auto& overlay : overlays_)
        if (overlay) overlay->setGeometry(page);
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
