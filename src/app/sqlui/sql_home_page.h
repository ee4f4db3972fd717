#pragma once
// The tab of an open MySQL project: connects, then shows the tables sidebar
// and the chosen table (or an empty-state picture); a failed connection shows
// an error card with "Retry".
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "core/creds.h"
#include "sql/sql_records.h"
#include "sqlui/sql_side_bar.h"
#include "sqlui/sql_table_data_view.h"
#include "ui/close_guard.h"

class QLabel;
class QStackedLayout;
class QTabWidget;
class QHBoxLayout;

namespace vantrel {

class SQLConsoleView;
class SQLHelper;

class SQLHomePage : public QWidget, public CloseGuard {
    Q_OBJECT
public:
    explicit SQLHomePage(SQLCreds creds, QWidget* parent = nullptr);
    ~SQLHomePage() override;

    void setUpConnection();
    // "Retry" on the error card.
    void retry();
    // The sidebar's selection callback.
    void selectMenu(std::shared_ptr<SQLSidebarMenu> menu);

    const SQLCreds& creds() const { return creds_; }
    const std::shared_ptr<SQLHelper>& sqlHelper() const { return sqlHelper_; }
    const std::shared_ptr<SQLSidebarMenu>& selectedMenu() const { return selectedMenu_; }
    // Undecided (nothing) while connecting.
    std::optional<bool> connected() const { return connected_; }

    SQLSideBar* sideBar() const { return sideBar_; }
    SQLTableDataView* tableView() const { return tableView_; }

    // "SQL" in the sidebar: a new console in a tab of the main area, beside
    // the tables (which stay in the first tab).
    SQLConsoleView* openConsole();
    // Closes the console's tab, asking first about an open transaction.
    void closeConsole(SQLConsoleView* console);
    QList<SQLConsoleView*> consoles() const;
    QTabWidget* mainTabs() const { return mainTabs_; }
    // The project's tab is closing: each console with an open transaction
    // asks to commit or roll it back, one after another, before `close`.
    void askToClose(std::function<void()> close) override;

private:
    void findShortcut();
    QWidget* connectingView();
    QWidget* failedView();
    QTabWidget* tabsView(QWidget* parent);
    void redraw();
    void body();

    SQLCreds creds_;
    std::shared_ptr<SQLHelper> sqlHelper_;
    std::shared_ptr<SQLSidebarMenu> selectedMenu_;
    std::optional<bool> connected_;
    QLabel* errorDetail_ = nullptr;

    QStackedLayout* stack_;
    QWidget* connectingPage_;
    QWidget* failedPage_;
    QWidget* connectedPage_;
    QHBoxLayout* connectedLayout_;
    QPointer<SQLSideBar> sideBar_;
    QPointer<QWidget> bodyView_;
    QPointer<SQLTableDataView> tableView_;
    QTabWidget* mainTabs_ = nullptr;
    QWidget* tableArea_ = nullptr;
    int consolesOpened_ = 0;
};

} // namespace vantrel
