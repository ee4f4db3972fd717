#include "shell/home_page.h"

#include <QHBoxLayout>
#include <QKeySequence>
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

#include "backend/authentication_helper.h"
#include "backend/firebase_helper.h"
#include "shell/common_ui.h"
#include "shell/my_app.h"
#include "shell/notices.h"
#include "shell/project_views.h"
#include "shell/sign_in_page.h"
#include "shell/theme.h"

namespace vantrel {

namespace {

constexpr int kStripHeight = 35;
constexpr int kHeaderWidth = 180;

// One tab header: gap, title cut to one line, close button.
class TabHeader : public QWidget {
public:
    TabHeader(const QString& title, bool selected, std::function<void()> onSelect, std::function<void()> onClose,
              QWidget* parent)
        : QWidget(parent), m_onSelect(std::move(onSelect))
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
        label->setStyleSheet(
            QStringLiteral("color: %1; font-size: %2px;").arg(color.name()).arg(selected ? 14 : 12));
        label->setFullText(title);
        layout->addWidget(label, 1);
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("tabClose"));
        close->setAutoRaise(true);
        close->setIcon(tintedIcon(QStringLiteral("assets/icons/close.svg"), color, 14));
        close->setIconSize(QSize(14, 14));
        close->setToolTip(QObject::tr("Close tab"));
        QObject::connect(close, &QToolButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
        layout->addWidget(close);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) m_onSelect();
    }

private:
    std::function<void()> m_onSelect;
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
    if (index < 0 || index >= m_length || index == m_index) return;
    m_index = index;
    emit changed();
}

void ElidedLabel::setFullText(const QString& text)
{
    m_full = text;
    updateElided();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateElided();
}

void ElidedLabel::updateElided()
{
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width())));
}

HomePage::HomePage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("homePage"));
    m_pages = new QStackedLayout(this);

    m_tabPage = new QWidget(this);
    m_tabPage->setObjectName(QStringLiteral("tabView"));
    auto* column = new QVBoxLayout(m_tabPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_strip = new QWidget(m_tabPage);
    m_strip->setObjectName(QStringLiteral("tabStrip"));
    m_strip->setFixedHeight(kStripHeight);
    m_strip->setAttribute(Qt::WA_StyledBackground);
    m_strip->setStyleSheet(QStringLiteral("#tabStrip { background: %1; }").arg(theme::css(theme::primary)) +
                           whiteButtonStyle());
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(0);
    m_stripLayout->addSpacing(70);
    m_headerScroll = new QScrollArea(m_strip);
    m_headerScroll->setObjectName(QStringLiteral("tabHeaders"));
    m_headerScroll->setFrameShape(QFrame::NoFrame);
    m_headerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_headerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_headerScroll->setWidgetResizable(true);
    m_headerScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_stripLayout->addWidget(m_headerScroll, 1);

    column->addWidget(m_strip);
    column->addWidget(dividerCanvasColor(m_tabPage));
    m_views = new QStackedWidget(m_tabPage);
    m_views->setObjectName(QStringLiteral("tabViews"));
    column->addWidget(m_views, 1);
    m_pages->addWidget(m_tabPage);

    // Desktop habits: Ctrl+T adds a Home tab, Ctrl+W closes the current tab,
    // Ctrl+Tab / Ctrl+Shift+Tab move between tabs.
    auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, action = std::move(action)] {
            MyApp* app = MyApp::of(this);
            if (app && !app->overlays().isEmpty()) return;  // a modal panel is in front
            action();
        });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_T), [this] { addHomeTab(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_W), [this] {
        if (m_tabController) closeTab(m_tabController->index());
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] {
        if (m_tabController && !m_tabs.empty()) selectTab((m_tabController->index() + 1) % int(m_tabs.size()));
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] {
        if (m_tabController && !m_tabs.empty())
            selectTab((m_tabController->index() + int(m_tabs.size()) - 1) % int(m_tabs.size()));
    });

    updatePage();
}

HomePage::~HomePage() = default;

TabController* HomePage::getTabController(int index)
{
    // The previous selection object is released here; only the new one is listened to.
    m_tabController = std::make_unique<TabController>(index, int(m_tabs.size()));
    connect(m_tabController.get(), &TabController::changed, this, &HomePage::updatePage);
    return m_tabController.get();
}

void HomePage::addTab(const ProjectRef& project)
{
    std::optional<int> position;
    if (!m_tabs.empty() && m_tabController) position = m_tabController->index();

    VantrelTab tab;
    if (const auto* firebase = std::get_if<FirebaseAdminCreds>(&project)) {
        tab.title = firebase->projectId;
        tab.view = createProjectView(*firebase, m_views);
    } else if (const auto* sql = std::get_if<SQLCreds>(&project)) {
        tab.title = sql->name;
        tab.view = createProjectView(*sql, m_views);
    } else {
        showError(this, QStringLiteral("Invalid View"));
        return;
    }

    if (position) {
        QWidget* old = m_tabs[*position].view;
        m_tabs[*position] = tab;
        m_views->removeWidget(old);
        old->deleteLater();
    } else {
        m_tabs.push_back(tab);
    }
    getTabController(position.value_or(0));
    updatePage();
}

void HomePage::addHomeTab()
{
    VantrelTab tab;
    tab.title = QStringLiteral("Home");
    tab.view = createProjectList([this](const ProjectRef& p) { addTab(p); }, m_views);
    m_tabs.push_back(tab);
    getTabController();
    updatePage();
    m_tabController->animateTo(int(m_tabs.size()) - 1);
}

void HomePage::closeTab(int index)
{
    if (index < 0 || index >= int(m_tabs.size())) return;
    QWidget* view = m_tabs[index].view;
    m_tabs.erase(m_tabs.begin() + index);
    m_views->removeWidget(view);
    view->hide();
    view->deleteLater();
    if (m_tabs.empty()) {
        m_tabController.reset();
    } else {
        getTabController();
    }
    updatePage();
}

void HomePage::selectTab(int index)
{
    if (m_tabController) m_tabController->animateTo(index);
}

QWidget* HomePage::currentView() const
{
    if (m_tabs.empty() || !m_tabController) return nullptr;
    return m_tabs[m_tabController->index()].view;
}

void HomePage::updatePage()
{
    if (m_tabs.empty()) {
        buildStartPage();
        return;
    }
    if (m_startPage) {
        m_pages->removeWidget(m_startPage);
        m_startPage->deleteLater();
        m_startPage = nullptr;
    }
    syncViews();
    rebuildStrip();
    m_pages->setCurrentWidget(m_tabPage);
}

void HomePage::syncViews()
{
    for (const auto& tab : m_tabs) {
        if (m_views->indexOf(tab.view) < 0) m_views->addWidget(tab.view);
    }
    if (QWidget* view = currentView()) m_views->setCurrentWidget(view);
}

void HomePage::rebuildStrip()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("tabHeaderRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const int selected = m_tabController ? m_tabController->index() : 0;
    for (int i = 0; i < int(m_tabs.size()); ++i) {
        QWidget* view = m_tabs[i].view;
        auto indexOfView = [this, view] {
            for (int j = 0; j < int(m_tabs.size()); ++j)
                if (m_tabs[j].view == view) return j;
            return -1;
        };
        layout->addWidget(new TabHeader(
            m_tabs[i].title, i == selected, [this, indexOfView] { selectTab(indexOfView()); },
            [this, indexOfView] { closeTab(indexOfView()); }, row));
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

    const int scroll = m_headerScroll->horizontalScrollBar()->value();
    if (QWidget* old = m_headerScroll->takeWidget()) old->deleteLater();
    m_headerScroll->setWidget(row);
    m_headerRow = row;
    m_headerScroll->horizontalScrollBar()->setValue(scroll);
    if (selected >= 0 && selected < layout->count()) {
        if (QWidget* header = layout->itemAt(selected)->widget()) m_headerScroll->ensureWidgetVisible(header, 0, 0);
    }

    if (!m_stripLogin) {
        m_stripLogin = loginIcon(m_strip);
        m_stripLayout->addWidget(m_stripLogin);
    }
}

void HomePage::buildStartPage()
{
    if (m_startPage) {
        m_pages->removeWidget(m_startPage);
        m_startPage->deleteLater();
    }
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("startPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(vantrelAppBar(page));
    layout->addWidget(createProjectList([this](const ProjectRef& p) { addTab(p); }, page), 1);
    m_startPage = page;
    m_pages->addWidget(page);
    m_pages->setCurrentWidget(page);
}

QWidget* HomePage::vantrelAppBar(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("vantrelAppBar"));
    bar->setFixedHeight(56);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#vantrelAppBar { background: %1; }").arg(theme::css(theme::primary)) +
                       whiteButtonStyle());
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
        layout->addWidget(email);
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
    [](QPointer<HomePage> self) -> QCoro::Task<> {
        try {
            co_await AuthenticationHelper().signOut();
        } catch (const std::exception& e) {
            if (self) showError(self, QString::fromUtf8(e.what()));
            co_return;
        }
        if (!self) co_return;
        if (MyApp* app = MyApp::of(self)) app->resetToRoot();
    }(this);
}

} // namespace vantrel
