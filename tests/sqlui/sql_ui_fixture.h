#pragma once
// A signed-in workspace with a MySQL project open in a tab, on the MariaDB
// test server, and the ways a person reaches the table view and the editor.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include "mysql_test_env.h"
#include "shell/shell_fixture.h"
#include "sql/sql_helper.h"
#include "sqlui/sql_document_view.h"
#include "sqlui/sql_home_page.h"
#include "sqlui/sql_input_field.h"
#include "sqlui/sql_side_bar.h"
#include "sqlui/sql_table_data_view.h"
#include "ui/notices.h"
#include "widgets/tree_row_view.h"

namespace vantrel::test {

class SQLUiTest : public ShellTest {
protected:
    void SetUp() override
    {
        env_ = mysqlTestEnv();
        if (!env_) {
            VANTREL_NEEDS_SERVER("mariadb", "VANTREL_MYSQL_PORT is not set: no MariaDB test server");
        }
        ShellTest::SetUp();
    }

    const MySQLTestEnv& env() const { return *env_; }

    SQLCreds creds(const QString& database = {}) const
    {
        SQLCreds c = env().creds();
        c.name = QStringLiteral("Test shop");
        if (!database.isEmpty()) c.databaseName = database;
        return c;
    }
    SQLCreds scratch() const { return creds(env().scratchDatabase); }

    // Opens the project in the workspace and waits for its connection.
    SQLHomePage* openProject(const SQLCreds& project)
    {
        signUpDirectly(QStringLiteral("sql@example.com"), QStringLiteral("s3cret-pass"));
        start();
        home()->addTab(project);
        auto* page = qobject_cast<SQLHomePage*>(home()->currentView());
        if (!page) page = home()->currentView() ? home()->currentView()->findChild<SQLHomePage*>() : nullptr;
        if (!page) {
            ADD_FAILURE() << "the new tab shows no SQL project page";
            return nullptr;
        }
        if (!waitFor([&] { return page->connected().has_value(); })) {
            ADD_FAILURE() << "the project page never finished connecting";
            return nullptr;
        }
        if (page->sideBar() && !waitFor([&] { return !page->sideBar()->loading(); })) {
            ADD_FAILURE() << "the sidebar never finished loading the tables";
            return nullptr;
        }
        return page;
    }

    static std::shared_ptr<SQLSidebarMenu> entry(SQLHomePage* page, const QString& table)
    {
        for (const auto& e : page->sideBar()->tables())
            if (e->name == table) return e;
        return nullptr;
    }

    // Chooses a table with a click on its line, and waits for its first page.
    SQLTableDataView* chooseTable(SQLHomePage* page, const QString& table)
    {
        clickTable(page, table);
        SQLTableDataView* view = page->tableView();
        if (!view || view->menu()->name != table) {
            ADD_FAILURE() << "a click on " << table.toStdString() << " did not open its table view";
            return nullptr;
        }
        if (!waitForPage(view)) {
            ADD_FAILURE() << "the first page of " << table.toStdString() << " never loaded";
            return nullptr;
        }
        return view;
    }

    // A click on the table's line in the sidebar; nothing is awaited.
    static void clickTable(SQLHomePage* page, const QString& table)
    {
        SQLSideBar* bar = page->sideBar();
        QStandardItem* root = bar->model()->item(0);
        for (int i = 0; i < root->rowCount(); ++i) {
            const QModelIndex index = root->child(i)->index();
            if (!root->child(i)->text().startsWith(table + QStringLiteral(" ")) && root->child(i)->text() != table)
                continue;
            const QRect r = bar->tree()->visualRect(index);
            QTest::mouseClick(bar->tree()->viewport(), Qt::LeftButton, {}, r.center() + QPoint(10, 0));
            break;
        }
    }

    static bool waitForPage(SQLTableDataView* view, int loadsBefore = 0)
    {
        const bool done = waitFor([&] { return !view->isBusy() && view->loadsFinished() > loadsBefore; });
        // Let the grid fit its columns and the layout settle.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return done;
    }
    // Runs `act` and waits for the page load it starts.
    static bool reload(SQLTableDataView* view, const std::function<void()>& act)
    {
        const int before = view->loadsFinished();
        act();
        return waitForPage(view, before);
    }

    static bool clickCellButton(SQLTableDataView* view, int row, const QString& column, const QString& action)
    {
        QTableView* table = nullptr;
        const QRect r = view->grid()->cellButtonRect(row, column, action, &table);
        if (r.isNull() || !table) return false;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
        return true;
    }

    static QStringList column(SQLTableDataView* view, const QString& name)
    {
        QStringList values;
        for (const SQLRow& row : view->rows()) values << row.value(name).value_or(QStringLiteral("<null>"));
        return values;
    }

    // The "Showing …" text under the grid, as the label on screen shows it.
    static QString shownRange(SQLTableDataView* view)
    {
        auto* label = view->findChild<QLabel*>(QStringLiteral("showingText"));
        if (!label || !label->isVisible()) {
            ADD_FAILURE() << "no visible \"Showing\" label under the table view";
            return {};
        }
        return label->text();
    }

    QWidget* topOverlayContent() const
    {
        const auto overlays = app->overlays();
        return overlays.isEmpty() ? nullptr : overlays.last()->content();
    }
    SQLDocumentView* editor() const
    {
        QWidget* content = topOverlayContent();
        if (!content) return nullptr;
        if (auto* v = qobject_cast<SQLDocumentView*>(content)) return v;
        return content->findChild<SQLDocumentView*>();
    }
    SQLDocumentView* waitForEditor() const
    {
        SQLDocumentView* v = nullptr;
        if (!waitFor([&] { return (v = editor()) && !v->loading(); })) {
            ADD_FAILURE() << (v ? "the row editor never finished loading" : "no row editor opened");
            return nullptr;
        }
        return v;
    }
    static SQLInputField* field(SQLDocumentView* v, const QString& column)
    {
        for (auto* f : v->findChildren<SQLInputField*>())
            if (f->column().name == column && f->isVisible()) return f;
        for (auto* f : v->findChildren<SQLInputField*>())
            if (f->column().name == column) return f;
        return nullptr;
    }
    // Types into a one-line field as a person would: a NULL is unchecked first.
    static void typeInto(SQLDocumentView* v, const QString& column, const QString& text)
    {
        SQLInputField* input = field(v, column);
        if (input->isNull()) QTest::mouseClick(input->nullToggle(), Qt::LeftButton);
        QLineEdit* line = input->lineEdit();
        line->selectAll();
        if (text.isEmpty()) {
            QTest::keyClick(line, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(line, text);
        }
    }
    static void press(QWidget* root, const QString& objectName)
    {
        auto* b = root->findChild<QPushButton*>(objectName);
        ASSERT_TRUE(b) << objectName.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    std::optional<MySQLTestEnv> env_;
};

} // namespace vantrel::test
