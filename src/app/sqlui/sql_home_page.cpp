#include "sqlui/sql_home_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "sql/sql_helper.h"
#include "sqlui/sql_code_editor.h"
#include "sqlui/sql_console_view.h"
#include "sqlui/sql_side_bar.h"
#include "sqlui/sql_table_data_view.h"
#include "ui/common_ui.h"
#include "ui/screen_task.h"
#include "ui/theme.h"

namespace vantrel {

SQLHomePage::SQLHomePage(SQLCreds creds, QWidget* parent) : QWidget(parent), creds_(std::move(creds))
{
    setObjectName(QStringLiteral("sqlHomePage"));
    stack_ = new QStackedLayout(this);
    findShortcut();
    connectingPage_ = connectingView();
    stack_->addWidget(connectingPage_);
    failedPage_ = failedView();
    stack_->addWidget(failedPage_);
    connectedPage_ = new QWidget(this);
    connectedLayout_ = new QHBoxLayout(connectedPage_);
    connectedLayout_->setContentsMargins(0, 0, 0, 0);
    connectedLayout_->setSpacing(0);
    stack_->addWidget(connectedPage_);
    mainTabs_ = tabsView(connectedPage_);

    redraw();
    setUpConnection();
}

// Ctrl+F anywhere in the tab (the sidebar, the grid) goes to the table's
// search line, or to a console's find bar; a panel in front of the tab keeps
// its own keys.
void SQLHomePage::findShortcut()
{
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        if (auto* console = mainTabs_ ? qobject_cast<SQLConsoleView*>(mainTabs_->currentWidget()) : nullptr) {
            console->showFind();
        } else if (tableView_) {
            tableView_->focusSearch();
        }
    });
}

QWidget* SQLHomePage::connectingView()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* bar = new QProgressBar(page);
    bar->setObjectName(QStringLiteral("connectingIndicator"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(200, 6);
    layout->addStretch(1);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

// The error card of a connection that could not be made, with "Retry".
QWidget* SQLHomePage::failedView()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* card = new QFrame(page);
    card->setObjectName(QStringLiteral("connectionErrorCard"));
    card->setFixedSize(700, 500);
    card->setStyleSheet(QStringLiteral("QFrame#connectionErrorCard { background: %1; border-radius: 12px; }")
                            .arg(theme::error.name()));
    auto* cardLayout = new QVBoxLayout(card);
    auto* text = new QLabel(QStringLiteral("Error while establishing connection!"), card);
    text->setObjectName(QStringLiteral("connectionErrorText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: white; font-size: 28px; font-weight: bold;"));
    auto* retry = new QPushButton(QStringLiteral("Retry"), card);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setFlat(true);
    retry->setCursor(Qt::PointingHandCursor);
    retry->setStyleSheet(QStringLiteral("QPushButton { color: white; text-decoration: underline; border: none;"
                                        " background: transparent; font-size: 18px; }"));
    connect(retry, &QPushButton::clicked, this, &SQLHomePage::retry);
    errorDetail_ = new QLabel(card);
    errorDetail_->setObjectName(QStringLiteral("connectionErrorDetail"));
    errorDetail_->setAlignment(Qt::AlignCenter);
    errorDetail_->setWordWrap(true);
    errorDetail_->setTextFormat(Qt::PlainText);
    errorDetail_->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
    errorDetail_->hide();
    cardLayout->addStretch(1);
    cardLayout->addWidget(text);
    cardLayout->addSpacing(12);
    cardLayout->addWidget(errorDetail_);
    cardLayout->addSpacing(20);
    cardLayout->addWidget(retry, 0, Qt::AlignHCenter);
    cardLayout->addStretch(1);
    layout->addWidget(card, 0, Qt::AlignCenter);
    return page;
}

// The tables in the first tab, which cannot be closed; consoles in the others.
QTabWidget* SQLHomePage::tabsView(QWidget* parent)
{
    auto* tabs = new QTabWidget(parent);
    tabs->setObjectName(QStringLiteral("sqlMainTabs"));
    tabs->setDocumentMode(true);
    tabs->setTabsClosable(true);
    tabs->tabBar()->setAutoHide(true);
    tableArea_ = new QWidget(tabs);
    auto* tableLayout = new QHBoxLayout(tableArea_);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tabs->addTab(tableArea_, QStringLiteral("Tables"));
    tabs->tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);
    tabs->tabBar()->setTabButton(0, QTabBar::LeftSide, nullptr);
    connect(tabs, &QTabWidget::tabCloseRequested, this, [this, tabs](int index) {
        if (auto* console = qobject_cast<SQLConsoleView*>(tabs->widget(index))) closeConsole(console);
    });
    return tabs;
}

SQLHomePage::~SQLHomePage() = default;

void SQLHomePage::setUpConnection()
{
    auto connecting = SQLHelper::open(creds_);
    runScreenTask(this, std::move(connecting),
        [this](SQLHelper::Opened opened) {
            sqlHelper_ = opened.helper;
            connected_ = opened.helper != nullptr;
            // Why the connection failed, with what to do.
            errorDetail_->setText(opened.refusal.value_or(QString()));
            errorDetail_->setVisible(opened.refusal.has_value());
            redraw();
        },
        {.onError = [this](const QString&) {
            // The connection failed like any other that cannot be made.
            connected_ = false;
            redraw();
        }});
}

void SQLHomePage::retry()
{
    connected_.reset();
    sqlHelper_.reset();
    redraw();
    setUpConnection();
}

void SQLHomePage::selectMenu(std::shared_ptr<SQLSidebarMenu> menu)
{
    selectedMenu_ = std::move(menu);
    if (sideBar_) sideBar_->setSelectedMenu(selectedMenu_);
    body();
}

void SQLHomePage::redraw()
{
    if (!connected_ && !sqlHelper_) {
        stack_->setCurrentWidget(connectingPage_);
        return;
    }
    if (connected_ && !*connected_) {
        stack_->setCurrentWidget(failedPage_);
        return;
    }
    if (!sideBar_) {
        sideBar_ = new SQLSideBar(selectedMenu_, creds_.name, sqlHelper_, connectedPage_);
        connect(sideBar_, &SQLSideBar::menuSelected, this, &SQLHomePage::selectMenu);
        connect(sideBar_, &SQLSideBar::consoleRequested, this, &SQLHomePage::openConsole);
        connectedLayout_->addWidget(sideBar_);
        connectedLayout_->addWidget(mainTabs_, 1);
        body();
    }
    stack_->setCurrentWidget(connectedPage_);
}

void SQLHomePage::body()
{
    mainTabs_->setCurrentWidget(tableArea_);
    if (bodyView_) {
        tableArea_->layout()->removeWidget(bodyView_);
        bodyView_->hide();
        bodyView_->deleteLater();
    }
    if (selectedMenu_ && selectedMenu_->type == SidebarMenuType::TABLE_NAME) {
        auto* view = new SQLTableDataView(sqlHelper_, selectedMenu_, tableArea_);
        if (sideBar_) connect(view, &SQLTableDataView::countChanged, sideBar_, &SQLSideBar::refreshLabels);
        tableView_ = view;
        bodyView_ = view;
    } else {
        auto* picture = new SvgImage(QStringLiteral("assets/database_land.svg"), tableArea_);
        picture->setObjectName(QStringLiteral("sqlEmptyState"));
        picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        tableView_ = nullptr;
        bodyView_ = picture;
    }
    tableArea_->layout()->addWidget(bodyView_);
    bodyView_->show();
}

SQLConsoleView* SQLHomePage::openConsole()
{
    ++consolesOpened_;
    auto* console = new SQLConsoleView(creds_, consolesOpened_, mainTabs_);
    const int index = mainTabs_->addTab(console, QStringLiteral("SQL %1").arg(consolesOpened_));
    mainTabs_->setCurrentIndex(index);
    // The connection ends with the console.
    connect(console, &SQLConsoleView::readyToClose, this, [this, console] {
        mainTabs_->removeTab(mainTabs_->indexOf(console));
        console->deleteLater();
    });
    console->editor()->setFocus();
    return console;
}

void SQLHomePage::closeConsole(SQLConsoleView* console)
{
    if (console) console->requestClose();
}

void SQLHomePage::askToClose(std::function<void()> close)
{
    for (SQLConsoleView* console : consoles()) {
        if (!console->session() || !console->session()->inTransaction()) continue;
        mainTabs_->setCurrentWidget(console);
        // Once this console has ended its transaction and gone, the next one
        // asks; a question left without a choice keeps the project open.
        auto answers = std::make_shared<QList<QMetaObject::Connection>>();
        const auto forget = [answers] {
            for (const auto& c : *answers) QObject::disconnect(c);
        };
        answers->append(connect(console, &SQLConsoleView::readyToClose, this, [this, close, forget] {
            forget();
            QTimer::singleShot(0, this, [this, close] { askToClose(close); });
        }));
        answers->append(connect(console, &SQLConsoleView::closeDeclined, this, forget));
        console->requestClose();
        return;
    }
    close();
}

QList<SQLConsoleView*> SQLHomePage::consoles() const
{
    QList<SQLConsoleView*> found;
    for (int i = 0; i < mainTabs_->count(); ++i)
        if (auto* console = qobject_cast<SQLConsoleView*>(mainTabs_->widget(i))) found.append(console);
    return found;
}

} // namespace vantrel
