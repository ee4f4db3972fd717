// The SQL console of an open MySQL project, driven as a person would: "SQL"
// in the sidebar, typing, Ctrl+Enter, the questions before risky statements,
// Cancel, the row limit and its export, the open-transaction question on
// closing, the history, the settings, and what it tells when the network fails.
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include "sql/sql_console_store.h"
#include "sql_ui_fixture.h"
#include "sqlui/sql_code_editor.h"
#include "sqlui/sql_console_view.h"
#include "support/loopback_relay.h"
#include "widgets/data_grid.h"

using namespace vantrel;
using namespace vantrel::test;

class SQLConsoleTest : public SQLUiTest {
protected:
    void SetUp() override
    {
        SQLUiTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The consoles keep their files in the test's own data folder.
        qputenv("VANTREL_DATA_DIR", dataDir.path().toUtf8());
        admin_ = std::make_unique<AdminConnection>(env());
    }
    void TearDown() override
    {
        SQLUiTest::TearDown();
        qunsetenv("VANTREL_DATA_DIR");
    }

    SQLConsoleView* openConsole(SQLHomePage* page)
    {
        auto* button = page->sideBar()->findChild<QPushButton*>(QStringLiteral("sqlConsoleButton"));
        if (!button) {
            ADD_FAILURE() << "no \"SQL\" entry in the sidebar";
            return nullptr;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        auto* console = qobject_cast<SQLConsoleView*>(page->mainTabs()->currentWidget());
        if (!console || !waitFor([&] { return console->isConnected(); })) {
            ADD_FAILURE() << "\"SQL\" did not open a connected console";
            return nullptr;
        }
        return console;
    }

    // Replaces the editor's text and runs it with Ctrl+Enter (or Ctrl+Shift+Enter).
    static void type(SQLConsoleView* console, const QString& text)
    {
        console->editor()->selectAll();
        QTest::keyClick(console->editor(), Qt::Key_Delete);
        console->editor()->insertPlainText(text);
    }
    static bool runKeys(SQLConsoleView* console, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        const int before = console->statementsFinished();
        QTest::keyClick(console->editor(), Qt::Key_Return, modifiers);
        return waitFor([&] { return console->statementsFinished() > before && !console->isRunning(); });
    }

    QWidget* riskDialog() const
    {
        QWidget* content = topOverlayContent();
        return content && content->objectName() == QLatin1String("sqlRiskDialog") ? content : nullptr;
    }

    std::unique_ptr<AdminConnection> admin_;
};

TEST_F(SQLConsoleTest, RunsStatementsAndShowsTheirResults)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.ui_pets");
    admin_->exec("CREATE TABLE vantrel_scratch.ui_pets (id INT PRIMARY KEY AUTO_INCREMENT, name VARCHAR(10))");
    admin_->exec("INSERT INTO vantrel_scratch.ui_pets (name) VALUES ('Rex'), (NULL)");
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLConsoleView* console = openConsole(page);
    ASSERT_TRUE(console);
    EXPECT_TRUE(waitFor([&] { return console->editor()->completions().contains("ui_pets"); }));

    // Ctrl+Enter runs only the statement under the cursor.
    type(console, "SELECT id, name FROM ui_pets ORDER BY id;\nSELECT 'second';");
    QTextCursor cursor = console->editor()->textCursor();
    cursor.setPosition(3);
    console->editor()->setTextCursor(cursor);
    ASSERT_TRUE(runKeys(console));
    ASSERT_EQ(console->resultCount(), 1);
    DataGrid* grid = console->resultGrid(0);
    EXPECT_EQ(grid->columns()[1].title, "name");
    EXPECT_EQ(grid->cellText(0, 1), "Rex");
    EXPECT_EQ(grid->cellText(1, 1), "NULL");
    EXPECT_TRUE(grid->model()->showsDefault(1, 1)); // NULL is told apart from the text "NULL"
    saveScreenshot(&window, QStringLiteral("sql_console_results"));

    // Ctrl+Shift+Enter runs them all: a tab per result set, messages for the rest.
    type(console, "INSERT INTO ui_pets (name) VALUES ('Tom');\nSELECT COUNT(*) FROM ui_pets;\nSELECT 'second';");
    ASSERT_TRUE(runKeys(console, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_TRUE(waitFor([&] { return console->statementsFinished() == 4; }));
    EXPECT_EQ(console->resultCount(), 2);
    EXPECT_EQ(console->resultGrid(0)->cellText(0, 0), "3");
    EXPECT_TRUE(console->messages().contains("OK, 1 row affected, last insert id 3"))
        << console->messages().toStdString();

    // An error marks the statement and says where the server placed it.
    type(console, "SELECT 1;\nSELECT name FORM ui_pets;\nSELECT 3;");
    ASSERT_TRUE(runKeys(console, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_TRUE(waitFor([&] { return console->lastOutcome() && !console->lastOutcome()->ok; }));
    EXPECT_TRUE(console->messages().contains("ERROR 1064")) << console->messages().toStdString();
    EXPECT_TRUE(console->messages().contains("(at line 1 of the statement)"));
    EXPECT_TRUE(console->editor()->hasMark());
    // "FORM" reads as an alias of name: the server points at the word after it.
    EXPECT_EQ(console->editor()->textCursor().position(), QString("SELECT 1;\nSELECT name FORM ").size());
    EXPECT_FALSE(console->messages().contains("SELECT 3")); // the rest is not run after a failure
    saveScreenshot(&window, QStringLiteral("sql_console_error"));

    // Ctrl+F finds in the editor.
    QTest::keyClick(console->editor(), Qt::Key_F, Qt::ControlModifier);
    auto* find = console->findChild<QLineEdit*>("sqlFindField");
    ASSERT_TRUE(find->isVisible());
    QTest::keyClicks(find, "FORM");
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(console->editor()->textCursor().selectedText(), "FORM");

    // The table view stays a tab away.
    page->mainTabs()->setCurrentIndex(0);
    chooseTable(page, QStringLiteral("ui_pets"));
    EXPECT_EQ(page->consoles().size(), 1);
}

TEST_F(SQLConsoleTest, AsksBeforeStatementsThatChangeEveryRowOrDrop)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLConsoleView* console = openConsole(page);
    ASSERT_TRUE(console);
    struct Case {
        QString statement;
        QString question;
    };
    const Case cases[] = {
        {"UPDATE ui_risk SET n = 0", "This changes every row of ui_risk"},
        {"DELETE FROM ui_risk", "This changes every row of ui_risk"},
        {"TRUNCATE TABLE ui_risk", "This removes every row of ui_risk"},
        {"DROP TABLE ui_risk", "This drops table ui_risk. It cannot be undone."},
    };
    for (const Case& c : cases) {
        admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.ui_risk");
        admin_->exec("CREATE TABLE vantrel_scratch.ui_risk (n INT)");
        admin_->exec("INSERT INTO vantrel_scratch.ui_risk VALUES (1), (2)");
        type(console, c.statement);
        const int before = console->statementsFinished();
        QTest::keyClick(console->editor(), Qt::Key_Return, Qt::ControlModifier);
        QWidget* dialog = nullptr;
        ASSERT_TRUE(waitFor([&] { return (dialog = riskDialog()); })) << c.statement.toStdString();
        EXPECT_EQ(dialog->findChild<QLabel*>("sqlRiskText")->text(), c.question);
        // Cancel: nothing runs.
        press(dialog, "sqlRiskCancel");
        QCoreApplication::processEvents();
        EXPECT_EQ(console->statementsFinished(), before);
        EXPECT_EQ(admin_->query("SELECT COUNT(*) FROM vantrel_scratch.ui_risk")[0][0], "2");
        // Run: it runs as typed.
        QTest::keyClick(console->editor(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(waitFor([&] { return (dialog = riskDialog()); }));
        press(dialog, "sqlRiskRun");
        ASSERT_TRUE(waitFor([&] { return console->statementsFinished() > before && !console->isRunning(); }));
        EXPECT_TRUE(console->lastOutcome()->ok) << console->lastOutcome()->error.toStdString();
    }
    // A WHERE, or any other statement, is not second-guessed.
    admin_->exec("CREATE TABLE vantrel_scratch.ui_risk (n INT)");
    type(console, "UPDATE ui_risk SET n = 1 WHERE n = 5");
    ASSERT_TRUE(runKeys(console));
    EXPECT_FALSE(riskDialog());
}

TEST_F(SQLConsoleTest, CancelStopsTheStatementAndTheConsoleStaysUsable)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLConsoleView* console = openConsole(page);
    ASSERT_TRUE(console);
    type(console, "SELECT SLEEP(30)");
    QTest::keyClick(console->editor(), Qt::Key_Return, Qt::ControlModifier);
    auto* cancel = console->findChild<QPushButton*>("sqlCancelButton");
    ASSERT_TRUE(waitFor([&] { return console->session()->isRunning() && cancel->isVisible(); }));
    EXPECT_TRUE(console->findChild<QLabel*>("sqlElapsed")->text().startsWith("Running…"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !console->isRunning(); }, 20000)) << "the statement did not end";
    EXPECT_TRUE(console->lastOutcome()->cancelled);
    EXPECT_FALSE(cancel->isVisible());
    type(console, "SELECT 'still here'");
    ASSERT_TRUE(runKeys(console));
    EXPECT_EQ(console->resultGrid(0)->cellText(0, 0), "still here");
}

TEST_F(SQLConsoleTest, KeepsRowsUpToTheLimitAndExportsTheWholeResult)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLConsoleView* console = openConsole(page);
    ASSERT_TRUE(console);
    console->setRowLimit(1000);
    type(console,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
        "SELECT a.i * 100 + b.i + 1 AS i FROM n a JOIN n b ORDER BY i");
    ASSERT_TRUE(runKeys(console));
    EXPECT_EQ(console->resultRows(0), 1000u);
    EXPECT_EQ(console->resultGrid(0)->pageCount(), 1000 / SQLConsoleView::kPageSize);
    auto* status = console->resultTabs()->findChild<QLabel*>("sqlResultStatus");
    EXPECT_EQ(status->text(), "Only the first 1,000 rows are kept (10,000 were read).");
    EXPECT_TRUE(console->resultTabs()->findChild<QPushButton*>("sqlExportButton")->isVisible());
    QCoreApplication::processEvents(); // the footer's layout follows its new text
    saveScreenshot(&window, QStringLiteral("sql_console_row_limit"));

    const QString path = dataDir.filePath("export.csv");
    bool done = false;
    QObject::connect(console, &SQLConsoleView::exportFinished, console, [&](bool ok) { done = ok; });
    console->exportResult(0, path);
    ASSERT_TRUE(waitFor([&] { return done; }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 10002);
    EXPECT_EQ(lines[10000], "10000");
}

// "Export…" under any result: the panel's choices reach the file; a
// statement that only reads is run again, one that changes data is not and
// its rows kept are written; a file that cannot be made is reported with the
// system's reason.
TEST_F(SQLConsoleTest, ExportsAnyResultAsCsvOrJsonLines)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.ui_export");
    admin_->exec("CREATE TABLE vantrel_scratch.ui_export (id INT PRIMARY KEY AUTO_INCREMENT, name VARCHAR(10))");
    admin_->exec("INSERT INTO vantrel_scratch.ui_export (name) VALUES ('NULL'), (NULL), ('')");
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLConsoleView* console = openConsole(page);
    ASSERT_TRUE(console);
    bool finished = false;
    bool ok = false;
    QObject::connect(console, &SQLConsoleView::exportFinished, console, [&](bool written) {
        finished = true;
        ok = written;
    });
    const auto exportVia = [&](const char* format, const char* mark, const QString& path) {
        finished = ok = false;
        auto* button = console->resultTabs()->currentWidget()->findChild<QPushButton*>("sqlExportButton");
        if (!button || !button->isVisible()) {
            ADD_FAILURE() << "no \"Export…\" under the result";
            return;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        QWidget* panel = topOverlayContent();
        if (!panel || panel->objectName() != "sqlExportPanel") {
            ADD_FAILURE() << "\"Export…\" opened no export panel";
            return;
        }
        QTest::mouseClick(panel->findChild<QRadioButton*>(format), Qt::LeftButton);
        if (mark) QTest::mouseClick(panel->findChild<QRadioButton*>(mark), Qt::LeftButton);
        auto* edit = panel->findChild<QLineEdit*>("sqlExportPath");
        edit->selectAll();
        QTest::keyClicks(edit, path);
        saveScreenshot(&window, QStringLiteral("sql_console_export_panel"));
        press(panel, "sqlExportStart");
        EXPECT_TRUE(waitFor([&] { return finished; })) << "the export did not end";
    };
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    };

    type(console, "SELECT id, name FROM ui_export ORDER BY id");
    ASSERT_TRUE(runKeys(console));
    const QString csv = dataDir.filePath("names.csv");
    exportVia("sqlExportCsv", "sqlExportNullWord", csv);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(csv).toStdString(), "id,name\n1,\"NULL\"\n2,NULL\n3,\n");
    // The statement is run again: a row added since is in the file.
    admin_->exec("INSERT INTO vantrel_scratch.ui_export (name) VALUES ('new')");
    const QString jsonl = dataDir.filePath("names.jsonl");
    exportVia("sqlExportJsonLines", nullptr, jsonl);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(jsonl).toStdString(), "{\"id\":1,\"name\":\"NULL\"}\n{\"id\":2,\"name\":null}\n"
                                         "{\"id\":3,\"name\":\"\"}\n{\"id\":4,\"name\":\"new\"}\n");

    // A statement that changes data gives its rows once: those kept are written.
    type(console, "INSERT INTO ui_export (name) VALUES ('x'), (NULL) RETURNING id, name");
    ASSERT_TRUE(runKeys(console));
    const QString returned = dataDir.filePath("returned.csv");
    exportVia("sqlExportCsv", "sqlExportNullBackslashN", returned);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(returned).toStdString(), "id,name\n5,x\n6,\\N\n");
    EXPECT_EQ(admin_->query("SELECT COUNT(*) FROM vantrel_scratch.ui_export").front()[0], "6");

    const QString nowhere = dataDir.filePath("missing/names.csv");
    exportVia("sqlExportCsv", "sqlExportNullEmpty", nowhere);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(console->messages().contains("Cannot write " + nowhere + ": No such file or directory"))
        << console->messages().toStdString();
    EXPECT_FALSE(QFile::exists(nowhere));
}

TEST_F(SQLConsoleTest, ClosingWithAnOpenTransactionAsksToCommitOrRollBack)
{
    admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.ui_tx");
    admin_->exec("CREATE TABLE vantrel_scratch.ui_tx (id INT PRIMARY KEY) ENGINE=InnoDB");
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    for (const bool commit : {false, true}) {
        SQLConsoleView* console = openConsole(page);
        ASSERT_TRUE(console);
        QPointer<SQLConsoleView> guard(console);
        type(console, QStringLiteral("START TRANSACTION; INSERT INTO ui_tx VALUES (%1);").arg(commit ? 2 : 1));
        ASSERT_TRUE(runKeys(console, Qt::ControlModifier | Qt::ShiftModifier));
        ASSERT_TRUE(waitFor([&] { return console->statementsFinished() == 2; }));
        EXPECT_TRUE(console->transactionLabel()->isVisible());
        EXPECT_EQ(console->transactionLabel()->text(), "Transaction open");

        emit page->mainTabs()->tabCloseRequested(page->mainTabs()->indexOf(console));
        QWidget* dialog = topOverlayContent();
        ASSERT_TRUE(dialog && dialog->objectName() == "sqlTransactionDialog");
        saveScreenshot(&window, QStringLiteral("sql_console_transaction_question"));
        press(dialog, commit ? "sqlCommitButton" : "sqlRollbackButton");
        ASSERT_TRUE(waitFor([&] { return !guard; })) << "the console did not close";
    }

    // Closing the project's tab asks too: Cancel keeps the project open, a
    // choice closes it.
    SQLConsoleView* console = openConsole(page);
    ASSERT_TRUE(console);
    type(console, QStringLiteral("START TRANSACTION; INSERT INTO ui_tx VALUES (3);"));
    ASSERT_TRUE(runKeys(console, Qt::ControlModifier | Qt::ShiftModifier));
    ASSERT_TRUE(waitFor([&] { return console->statementsFinished() == 2; }));
    const QPointer<SQLHomePage> project(page);
    auto projectTab = [&] {
        for (int i = 0; i < int(home()->tabs().size()); ++i)
            if (home()->tabs()[std::size_t(i)].view == project) return i;
        return -1;
    };
    ASSERT_GE(projectTab(), 0);
    home()->closeTab(projectTab());
    QWidget* dialog = topOverlayContent();
    ASSERT_TRUE(dialog && dialog->objectName() == "sqlTransactionDialog");
    press(dialog, "sqlKeepOpenButton");
    QTest::qWait(50);
    ASSERT_TRUE(project) << "Cancel closed the project";
    home()->closeTab(projectTab());
    dialog = topOverlayContent();
    ASSERT_TRUE(dialog && dialog->objectName() == "sqlTransactionDialog");
    press(dialog, "sqlRollbackButton");
    ASSERT_TRUE(waitFor([&] { return !project; })) << "the project did not close";

    const auto rows = admin_->query("SELECT id FROM vantrel_scratch.ui_tx");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "2");
}

TEST_F(SQLConsoleTest, HistoryIsSearchableMaskedAndPutsAStatementBack)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLConsoleView* console = openConsole(page);
    ASSERT_TRUE(console);
    type(console, "SELECT 'kept for later'");
    ASSERT_TRUE(runKeys(console));
    // Refused for want of privileges; it goes into the history all the same, masked.
    type(console, "CREATE USER 'someone'@'%' IDENTIFIED BY 'pa55-w0rd-typed'");
    ASSERT_TRUE(runKeys(console));
    type(console, "");

    QTest::mouseClick(console->findChild<QPushButton*>("sqlHistoryButton"), Qt::LeftButton);
    QWidget* panel = topOverlayContent();
    ASSERT_TRUE(panel && panel->objectName() == "sqlHistoryPanel");
    auto* list = panel->findChild<QListWidget*>("sqlHistoryList");
    ASSERT_GE(list->count(), 2);
    EXPECT_TRUE(list->item(0)->text().contains("IDENTIFIED BY '****'")) << list->item(0)->text().toStdString();
    QTest::keyClicks(panel->findChild<QLineEdit*>("sqlHistorySearch"), "kept for");
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().contains("Test shop"));
    press(panel, "sqlHistoryPutBack");
    EXPECT_EQ(console->editor()->toPlainText(), "SELECT 'kept for later'");

    // The console's text is back after a restart: a new console 1 of the project.
    type(console, "SELECT 'typed before the restart'");
    delete console;
    SQLConsoleView again(scratch(), 1);
    EXPECT_EQ(again.editor()->toPlainText(), "SELECT 'typed before the restart'");
    for (const QString& file : {SQLConsoleStore().historyFile(), SQLConsoleStore().consoleFile(scratch(), 1)}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        EXPECT_FALSE(f.readAll().contains("pa55-w0rd-typed"));
    }
}

// The silence limit is chosen in "Settings…", kept for the data folder (a new
// console starts with it), and a value the file cannot hold is refused there
// and read back as the default, never as something else.
TEST_F(SQLConsoleTest, SilenceLimitIsSetInSettingsAndKeptForTheDataFolder)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLConsoleView* console = openConsole(page);
    ASSERT_TRUE(console);
    EXPECT_EQ(console->session()->silenceLimit(), SQLConsoleStore::kDefaultSilenceLimit);
    QTest::mouseClick(console->findChild<QPushButton*>("sqlSettingsButton"), Qt::LeftButton);
    QWidget* panel = topOverlayContent();
    ASSERT_TRUE(panel && panel->objectName() == "sqlSettingsPanel");
    auto* limit = panel->findChild<QSpinBox*>("sqlSilenceLimit");
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->value(), 60);
    limit->selectAll();
    QTest::keyClicks(limit, "7");
    press(panel, "sqlSettingsSave");
    EXPECT_EQ(console->session()->silenceLimit(), std::chrono::seconds(7));
    EXPECT_EQ(SQLConsoleStore().silenceLimit(), std::chrono::seconds(7));
    SQLConsoleView another(scratch(), 2);
    EXPECT_EQ(another.session()->silenceLimit(), std::chrono::seconds(7));

    const SQLConsoleStore store;
    EXPECT_THROW(store.setSilenceLimit(std::chrono::seconds(0)), std::invalid_argument);
    EXPECT_EQ(store.silenceLimit(), std::chrono::seconds(7));
    for (const char* damaged : {"{\"silenceLimitSeconds\": \"7\"}", "{\"silenceLimitSeconds\": -3}", "not json"}) {
        SCOPED_TRACE(damaged);
        QFile file(store.settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        EXPECT_EQ(store.silenceLimit(), SQLConsoleStore::kDefaultSilenceLimit);
    }
}

// The console on a network that fails, through a relay between the workspace
// and the server: what the view tells, and that it never invites running a
// write again.
TEST_F(SQLConsoleTest, TellsWhatIsKnownWhenTheNetworkFails)
{
    const QString table = QStringLiteral("console_fault_%1").arg(QCoreApplication::applicationPid());
    const QString qualified = QStringLiteral("`%1`.`%2`").arg(env().scratchDatabase, table);
    admin_->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(qualified));
    admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, n INT NOT NULL)").arg(qualified));
    admin_->exec(QStringLiteral("INSERT INTO %1 VALUES (1, 0)").arg(qualified));
    const auto stored = [&] {
        const auto rows = admin_->query(QStringLiteral("SELECT n FROM %1 WHERE id = 1").arg(qualified));
        return rows.empty() || !rows[0][0] ? -1 : QByteArray(*rows[0][0]).toInt();
    };
    // The test server's certificate names 127.0.0.1: the relay listens there.
    LoopbackRelay relay(env().host, env().host, env().port);
    SQLCreds project = scratch();
    project.port = relay.port();
    SQLHomePage* page = openProject(project);
    ASSERT_TRUE(page);
    SQLConsoleView* console = openConsole(page);
    ASSERT_TRUE(console);
    SQLConsoleStore().setSilenceLimit(std::chrono::seconds(1));

    enum class Fault { answerLost, deadConnection };
    struct Case {
        const char* name;
        Fault fault;
        // Cancel pressed once the silence was reported.
        bool cancel;
        std::vector<const char*> told;
        bool unknown;
        // How much the UPDATE added, when that is known.
        std::optional<int> added;
    };
    const Case cases[] = {
        {"the answer is lost after the server carried it out", Fault::answerLost, false,
            {"The connection was lost before the server's answer came, so the outcome is unknown: the statement may "
             "or may not have been carried out."},
            true, 1},
        {"no answer for the silence limit", Fault::deadConnection, false,
            {"No answer from the server for 1 s, and it cannot be reached on a second connection"}, false, 1},
        {"Cancel while the connection is dead", Fault::deadConnection, true,
            {"No answer from the server for 1 s", "Cancelled: UPDATE", "the outcome is unknown"}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the console still had queued (its completions) is done
        // before the fault, which takes the next request.
        type(console, "SELECT 'ready'");
        ASSERT_TRUE(runKeys(console));
        ASSERT_TRUE(console->lastOutcome()->ok) << console->lastOutcome()->error.toStdString();
        const int before = stored();
        const int told = console->messages().size();
        const int finished = console->statementsFinished();
        type(console, QStringLiteral("UPDATE %1 SET n = n + 1 WHERE id = 1").arg(table));
        if (c.fault == Fault::answerLost) {
            relay.cutReplies(1);
        } else {
            relay.freeze();
        }
        QTest::keyClick(console->editor(), Qt::Key_Return, Qt::ControlModifier);
        if (c.fault == Fault::deadConnection) {
            ASSERT_TRUE(waitFor([&] { return console->messages().mid(told).contains("No answer from the server"); }));
            EXPECT_TRUE(console->isRunning());
            EXPECT_EQ(console->resultTabs()->currentWidget()->objectName(), "sqlMessages");
            if (c.cancel) {
                QTest::mouseClick(console->findChild<QPushButton*>("sqlCancelButton"), Qt::LeftButton);
                // Cancel ends the statement while the network is still dead.
                ASSERT_TRUE(waitFor([&] { return console->statementsFinished() > finished; }));
            }
            relay.resume();
        }
        ASSERT_TRUE(waitFor([&] { return console->statementsFinished() > finished && !console->isRunning(); }));
        const QString messages = console->messages().mid(told);
        for (const char* text : c.told) EXPECT_TRUE(messages.contains(QString::fromUtf8(text))) << messages.toStdString();
        for (const char* invitation : {"run it again", "try again", "run the statement again"})
            EXPECT_FALSE(messages.contains(QString::fromUtf8(invitation), Qt::CaseInsensitive)) << messages.toStdString();
        ASSERT_TRUE(console->lastOutcome());
        EXPECT_EQ(console->lastOutcome()->outcomeUnknown, c.unknown);
        EXPECT_EQ(console->lastOutcome()->ok, !c.unknown);
        if (c.added) {
            EXPECT_TRUE(waitFor([&] { return stored() == before + *c.added; })) << stored();
        }
        EXPECT_TRUE(console->findChild<QPushButton*>("sqlRunButton")->isEnabled());
    }
    admin_->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(qualified));
}
