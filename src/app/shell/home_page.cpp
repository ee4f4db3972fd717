#include "shell/home_page.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "app_log.h"
#include "backend/authentication_helper.h"
#include "backend/firebase_database.h"
#include "backend/firebase_helper.h"
#include "core/async.h"
#include "shell/action_code_form.h"
#include "shell/my_app.h"
#include "shell/project_views.h"
#include "shell/sign_in_page.h"
#include "ui/close_guard.h"
#include "ui/common_ui.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

namespace {

constexpr int kStripHeight = 35;
constexpr int kHeaderWidth = 180;

// One tab header: gap, title cut to one line, close button.
class TabHeader : public QWidget {
    Q_OBJECT
public:
    TabHeader(const QString& title, bool selected, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("tabHeader"));
        setProperty("selected", selected);
        setFixedSize(kHeaderWidth, kStripHeight);
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
        setToolTip(title);
        const QColor color = selected ? theme::secondary : QColor(Qt::gray);
        setStyleSheet(QStringLiteral("#tabHeader { background: %1; }")
                          .arg(selected ? QStringLiteral("white") : QStringLiteral("transparent")));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(5, 0, 0, 0);
        layout->setSpacing(0);
        auto* label = new ElidedLabel(this);
        label->setObjectName(QStringLiteral("tabTitle"));
        label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(color.name()).arg(selected ? 14 : 12));
        label->setFullText(title);
        layout->addWidget(label, 1);
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("tabClose"));
        close->setAutoRaise(true);
        close->setIcon(tintedIcon(QStringLiteral("assets/icons/close.svg"), color, 14));
        close->setIconSize(QSize(14, 14));
        close->setToolTip(QObject::tr("Close tab"));
        QObject::connect(close, &QToolButton::clicked, this, &TabHeader::closeRequested);
        layout->addWidget(close);
    }

signals:
    void selectRequested();
    void closeRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) emit selectRequested();
    }
};

QString whiteButtonStyle()
{
    return QStringLiteral(
        "QPushButton, QToolButton { color: white; background: transparent; border: none; padding: 0 8px; }"
        "QPushButton:hover, QToolButton:hover { background: rgba(255,255,255,40); border-radius: 4px; }");
}

} // namespace

void TabController::animateTo(int index)
{
    if (index < 0 || index >= length_ || index == index_) return;
    index_ = index;
    emit changed();
}

void ElidedLabel::setFullText(const QString& text)
{
    full_ = text;
    updateElided();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateElided();
}

void ElidedLabel::updateElided()
{
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width())));
}

HomePage::HomePage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("homePage"));
    pages_ = new QStackedLayout(this);

    tabPage_ = new QWidget(this);
    tabPage_->setObjectName(QStringLiteral("tabView"));
    auto* column = new QVBoxLayout(tabPage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildStrip(tabPage_));
    column->addWidget(dividerCanvasColor(tabPage_));
    column->addWidget(buildChangedBar(tabPage_));
    views_ = new QStackedWidget(tabPage_);
    views_->setObjectName(QStringLiteral("tabViews"));
    column->addWidget(views_, 1);
    pages_->addWidget(tabPage_);

    addShortcuts();
    updatePage();
}

QWidget* HomePage::buildStrip(QWidget* parent)
{
    strip_ = new QWidget(parent);
    strip_->setObjectName(QStringLiteral("tabStrip"));
    strip_->setFixedHeight(kStripHeight);
    strip_->setAttribute(Qt::WA_StyledBackground);
    strip_->setStyleSheet(
        QStringLiteral("#tabStrip { background: %1; }").arg(theme::css(theme::primary)) + whiteButtonStyle());
    stripLayout_ = new QHBoxLayout(strip_);
    stripLayout_->setContentsMargins(0, 0, 0, 0);
    stripLayout_->setSpacing(0);
    stripLayout_->addSpacing(70);
    headerScroll_ = new QScrollArea(strip_);
    headerScroll_->setObjectName(QStringLiteral("tabHeaders"));
    headerScroll_->setFrameShape(QFrame::NoFrame);
    headerScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    headerScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    headerScroll_->setWidgetResizable(true);
    headerScroll_->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    stripLayout_->addWidget(headerScroll_, 1);
    return strip_;
}

QWidget* HomePage::buildChangedBar(QWidget* parent)
{
    changedBar_ = new QWidget(parent);
    changedBar_->setObjectName(QStringLiteral("changedProjectBar"));
    changedBar_->setAttribute(Qt::WA_StyledBackground);
    changedBar_->setStyleSheet(QStringLiteral("#changedProjectBar { background: %1; }")
                                   .arg(theme::css(theme::withOpacity(theme::secondary, 0.2))));
    auto* barLayout = new QHBoxLayout(changedBar_);
    barLayout->setContentsMargins(16, 6, 16, 6);
    changedText_ = new QLabel(changedBar_);
    changedText_->setObjectName(QStringLiteral("changedProjectText"));
    changedText_->setTextFormat(Qt::PlainText);
    barLayout->addWidget(changedText_, 1);
    auto* reopen = textButton(tr("Reopen"), changedBar_);
    reopen->setObjectName(QStringLiteral("reopenChangedTab"));
    connect(reopen, &QPushButton::clicked, this, &HomePage::reopenChangedTab);
    barLayout->addWidget(reopen);
    changedBar_->hide();
    return changedBar_;
}

// Desktop habits: Ctrl+T adds a Home tab, Ctrl+W closes the current tab,
// Ctrl+Tab / Ctrl+Shift+Tab move between tabs.
void HomePage::addShortcuts()
{
    auto shortcut = [this](const QList<QKeySequence>& keys, std::function<void()> action) {
        auto* s = new QShortcut(this);
        s->setKeys(keys);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, action = std::move(action)] {
            MyApp* app = MyApp::of(this);
            if (app && !app->overlays().isEmpty()) return; // a modal panel is in front
            action();
        });
    };
    shortcut({QKeySequence(Qt::CTRL | Qt::Key_T)}, [this] { addHomeTab(); });
    shortcut({QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] {
        if (tabController_) closeTab(tabController_->index());
    });
    shortcut({QKeySequence(Qt::CTRL | Qt::Key_Tab)}, [this] {
        if (tabController_ && !tabs_.empty()) selectTab((tabController_->index() + 1) % int(tabs_.size()));
    });
    // Shift+Tab arrives as Backtab, with or without the Shift modifier, or
    // as Tab with Shift, depending on the platform and keyboard layout.
    shortcut({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::Key_Backtab),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)},
        [this] {
            if (tabController_ && !tabs_.empty())
                selectTab((tabController_->index() + int(tabs_.size()) - 1) % int(tabs_.size()));
        });
}

HomePage::~HomePage() = default;

void HomePage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    const auto user = FirebaseHelper::currentUser();
    Backend* backend = FirebaseHelper::backend();
    if (!backend || !user || user->email.isEmpty() || user->emailVerified) return;
    async::startDetached(backend->reloadUser(), "Reading the account again");
}

TabController* HomePage::getTabController(int index)
{
    // The previous selection object is released here; only the new one is listened to.
    tabController_ = std::make_unique<TabController>(index, int(tabs_.size()));
    connect(tabController_.get(), &TabController::changed, this, &HomePage::updatePage);
    return tabController_.get();
}

namespace {

bool sameSettings(const ProjectRef& a, const ProjectRef& b)
{
    if (a.index() != b.index()) return false;
    if (const auto* sql = std::get_if<SQLCreds>(&a)) return sql->toJSON() == std::get<SQLCreds>(b).toJSON();
    if (const auto* firebase = std::get_if<FirebaseAdminCreds>(&a))
        return firebase->bytes == std::get<FirebaseAdminCreds>(b).bytes;
    return true;
}

} // namespace

void HomePage::watchSavedProjects()
{
    if (savedProjects_) return;
    try {
        savedProjects_ = FirebaseDatabase().fetchUserCreds(this);
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << "The open projects' saved records cannot be followed:" << e.what();
        return;
    }
    connect(savedProjects_, &LiveQuery::snapshot, this, &HomePage::savedProjectsChanged);
    // A failed reading changes nothing: the tabs stay as they are until the
    // records can be read again.
    connect(savedProjects_, &LiveQuery::failed, this, [](const QString& message) {
        qCWarning(lcApp).noquote() << "The open projects' saved records could not be read:" << message;
    });
}

void HomePage::savedProjectsChanged(const std::vector<StoredDocument>& documents)
{
    QStringList closed;
    for (int i = int(tabs_.size()) - 1; i >= 0; --i) {
        VantrelTab& tab = tabs_[i];
        if (tab.documentId.isEmpty()) continue;
        const auto found = std::find_if(
            documents.begin(), documents.end(), [&](const StoredDocument& d) { return d.id == tab.documentId; });
        if (found == documents.end()) {
            closed.prepend(tab.title);
            // Found again by its view: a view that asks first may close later.
            tab.documentId.clear();
            tab.newer.reset();
            closeTab(i);
            continue;
        }
        // A record that cannot be read now says nothing about the tab.
        if (!found->error.isEmpty()) continue;
        const DecodedProject decoded = decodeProjectRecord(found->id, found->data);
        if (!decoded.ok()) continue;
        if (sameSettings(decoded.project, tab.project))
            tab.newer.reset();
        else
            tab.newer = decoded.project;
    }
    // A banner, not a snack bar: a tab that went away under the user (maybe
    // deleted on another computer) is said until the user has seen it.
    if (!closed.isEmpty()) {
        QStringList quoted;
        for (const QString& title : closed) quoted << QStringLiteral("\u201C%1\u201D").arg(title);
        showError(this,
            closed.size() == 1 ? tr("%1 was deleted, so its tab was closed.").arg(quoted.first())
                               : tr("%1 were deleted, so their tabs were closed.").arg(quoted.join(QStringLiteral(", "))));
    }
    updateChangedBar();
}

void HomePage::updateChangedBar()
{
    const VantrelTab* tab = nullptr;
    if (!tabs_.empty() && tabController_) tab = &tabs_[tabController_->index()];
    const bool changed = tab && tab->newer;
    if (changed)
        changedText_->setText(
            tr("\u201C%1\u201D was changed since this tab was opened. Reopen it to use the new settings.")
                .arg(tab->title));
    changedBar_->setVisible(changed);
}

void HomePage::reopenChangedTab()
{
    if (tabs_.empty() || !tabController_) return;
    const VantrelTab& tab = tabs_[tabController_->index()];
    if (!tab.newer) return;
    // Opened in place of the old view, at the same position.
    const ProjectRef newer = *tab.newer;
    const QString id = tab.documentId;
    addTab(newer, id);
}

void HomePage::addTab(const ProjectRef& project, const QString& documentId)
{
    std::optional<int> position;
    if (!tabs_.empty() && tabController_) position = tabController_->index();

    VantrelTab tab;
    if (const auto* firebase = std::get_if<FirebaseAdminCreds>(&project)) {
        // A project on a local emulator says so in its tab.
        tab.title = firebase->emulatorHost.isEmpty() ? firebase->projectId
                                                     : firebase->projectId + QStringLiteral(" (emulator)");
        tab.view = createProjectView(*firebase, views_);
    } else if (const auto* sql = std::get_if<SQLCreds>(&project)) {
        tab.title = sql->name;
        tab.view = createProjectView(*sql, views_);
    } else {
        showError(this, QStringLiteral("Invalid View"));
        return;
    }
    tab.documentId = documentId;
    tab.project = project;
    if (!documentId.isEmpty()) watchSavedProjects();

    if (position) {
        QWidget* old = tabs_[*position].view;
        tabs_[*position] = tab;
        views_->removeWidget(old);
        old->deleteLater();
    } else {
        tabs_.push_back(tab);
    }
    getTabController(position.value_or(0));
    updatePage();
}

void HomePage::addHomeTab()
{
    VantrelTab tab;
    tab.title = QStringLiteral("Home");
    tab.view = createProjectList([this](const ProjectRef& p, const QString& id) { addTab(p, id); }, views_);
    tabs_.push_back(tab);
    getTabController();
    updatePage();
    tabController_->animateTo(int(tabs_.size()) - 1);
}

void HomePage::closeTab(int index)
{
    if (index < 0 || index >= int(tabs_.size())) return;
    // A view with work that closing would end asks first; the tab goes once
    // it says so (found again by its view: tabs may have moved meanwhile).
    if (auto* guard = dynamic_cast<CloseGuard*>(tabs_[index].view)) {
        // The view is this page's child: while it lives, so does the page.
        const QPointer<QWidget> view(tabs_[index].view);
        guard->askToClose([this, view] {
            if (!view) return;
            for (int i = 0; i < int(tabs_.size()); ++i)
                if (tabs_[i].view == view) return removeTab(i);
        });
        return;
    }
    removeTab(index);
}

void HomePage::removeTab(int index)
{
    QWidget* view = tabs_[index].view;
    tabs_.erase(tabs_.begin() + index);
    views_->removeWidget(view);
    view->hide();
    view->deleteLater();
    if (tabs_.empty()) {
        tabController_.reset();
    } else {
        getTabController();
    }
    updatePage();
}

void HomePage::selectTab(int index)
{
    if (tabController_) tabController_->animateTo(index);
}

QWidget* HomePage::currentView() const
{
    if (tabs_.empty() || !tabController_) return nullptr;
    return tabs_[tabController_->index()].view;
}

void HomePage::updatePage()
{
    if (tabs_.empty()) {
        buildStartPage();
        return;
    }
    if (startPage_) {
        pages_->removeWidget(startPage_);
        startPage_->deleteLater();
        startPage_ = nullptr;
    }
    syncViews();
    rebuildStrip();
    updateChangedBar();
    pages_->setCurrentWidget(tabPage_);
}

void HomePage::syncViews()
{
    for (const auto& tab : tabs_) {
        if (views_->indexOf(tab.view) < 0) views_->addWidget(tab.view);
    }
    if (QWidget* view = currentView()) views_->setCurrentWidget(view);
}

void HomePage::rebuildStrip()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("tabHeaderRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const int selected = tabController_ ? tabController_->index() : 0;
    for (int i = 0; i < int(tabs_.size()); ++i) {
        QWidget* view = tabs_[i].view;
        auto indexOfView = [this, view] {
            for (int j = 0; j < int(tabs_.size()); ++j)
                if (tabs_[j].view == view) return j;
            return -1;
        };
        auto* header = new TabHeader(tabs_[i].title, i == selected, row);
        connect(header, &TabHeader::selectRequested, this, [this, indexOfView] { selectTab(indexOfView()); });
        connect(header, &TabHeader::closeRequested, this, [this, indexOfView] { closeTab(indexOfView()); });
        layout->addWidget(header);
    }
    auto* add = new QToolButton(row);
    add->setObjectName(QStringLiteral("addTabButton"));
    add->setIcon(tintedIcon(QStringLiteral("assets/icons/add.svg"), Qt::white, 20));
    add->setIconSize(QSize(20, 20));
    add->setFixedSize(kStripHeight, kStripHeight);
    add->setAutoRaise(true);
    add->setToolTip(tr("New Home tab (Ctrl+T)"));
    add->setCursor(Qt::PointingHandCursor);
    connect(add, &QToolButton::clicked, this, &HomePage::addHomeTab);
    layout->addWidget(add);
    layout->addStretch(1);

    const int scroll = headerScroll_->horizontalScrollBar()->value();
    if (QWidget* old = headerScroll_->takeWidget()) old->deleteLater();
    headerScroll_->setWidget(row);
    headerRow_ = row;
    headerScroll_->horizontalScrollBar()->setValue(scroll);
    if (selected >= 0 && selected < layout->count()) {
        if (QWidget* header = layout->itemAt(selected)->widget()) headerScroll_->ensureWidgetVisible(header, 0, 0);
    }

    if (!stripLogin_) {
        stripLogin_ = loginIcon(strip_);
        stripLayout_->addWidget(stripLogin_);
    }
}

void HomePage::buildStartPage()
{
    if (startPage_) {
        pages_->removeWidget(startPage_);
        startPage_->deleteLater();
    }
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("startPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(vantrelAppBar(page));
    layout->addWidget(createProjectList([this](const ProjectRef& p, const QString& id) { addTab(p, id); }, page), 1);
    startPage_ = page;
    pages_->addWidget(page);
    pages_->setCurrentWidget(page);
}

QWidget* HomePage::vantrelAppBar(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("vantrelAppBar"));
    bar->setFixedHeight(56);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("#vantrelAppBar { background: %1; }").arg(theme::css(theme::primary)) + whiteButtonStyle());
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addSpacing(100);
    layout->addWidget(vantrelLogo(QStringLiteral("assets/logoname-white.svg"), bar));
    layout->addStretch(1);
    layout->addWidget(loginIcon(bar));
    return bar;
}

QWidget* HomePage::loginIcon(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("loginIcon"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const auto user = FirebaseHelper::currentUser();
    if (user && !user->email.isEmpty()) {
        auto* email = new QPushButton(user->email, box);
        email->setObjectName(QStringLiteral("accountEmail"));
        email->setFlat(true);
        auto* account = new QMenu(email);
        account->setObjectName(QStringLiteral("accountMenu"));
        account->addAction(tr("Change password…"), this, [this] { showChangePassword(this); })
            ->setObjectName(QStringLiteral("changePasswordAction"));
        email->setMenu(account);
        layout->addWidget(email);
        // The embedded backend's verification e-mail carries a code, entered here.
        if (!user->emailVerified) {
            auto* verify = new QPushButton(tr("Verify email"), box);
            verify->setObjectName(QStringLiteral("verifyEmailButton"));
            verify->setFlat(true);
            verify->setCursor(Qt::PointingHandCursor);
            verify->setToolTip(tr("Enter the code of the verification e-mail"));
            connect(verify, &QPushButton::clicked, this, [this] { verifyEmailDialog(this); });
            if (Backend* backend = FirebaseHelper::backend()) {
                connect(backend, &Backend::userChanged, verify, [verify] {
                    const auto now = FirebaseHelper::currentUser();
                    verify->setVisible(now && !now->emailVerified);
                });
            }
            layout->addWidget(verify);
        }
        auto* logout = new QToolButton(box);
        logout->setObjectName(QStringLiteral("signOutButton"));
        logout->setIcon(tintedIcon(QStringLiteral("assets/icons/logout.svg"), Qt::white, 14));
        logout->setIconSize(QSize(14, 14));
        logout->setToolTip(tr("Sign out"));
        logout->setCursor(Qt::PointingHandCursor);
        connect(logout, &QToolButton::clicked, this, &HomePage::signOut);
        layout->addWidget(logout);
    } else {
        auto* signIn = new QPushButton(QStringLiteral("Sign In"), box);
        signIn->setObjectName(QStringLiteral("signInButton"));
        signIn->setCursor(Qt::PointingHandCursor);
        connect(signIn, &QPushButton::clicked, this, [this] { loginDialog(this); });
        layout->addWidget(signIn);
    }
    return box;
}

void HomePage::signOut()
{
    AuthenticationHelper helper;
    auto signingOut = helper.signOut();
    runScreenTask(this, std::move(signingOut), [this] {
        clearError(this);
        if (MyApp* app = MyApp::of(this)) app->resetToRoot();
    });
}

} // namespace vantrel

#include "home_page.moc"
