#pragma once
// A SQL console of a MySQL project: an editor for any statements, run on the
// console's own connection, with their results below it (a tab per result
// set, and the messages: rows changed, insert ids, time taken, warnings,
// errors), Cancel while a statement runs, "Transaction open" while one is,
// and the history of what was run.
#include <QElapsedTimer>
#include <QWidget>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "core/creds.h"
#include "core/failure.h"
#include "core/grid_defaults.h"
#include "core/task_slot.h"
#include "sql/sql_console_session.h"
#include "sql/sql_console_store.h"
#include "sql/sql_statement_splitter.h"

class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace vantrel {

class DataGrid;
class SQLCodeEditor;
class CustomGridPagination;

class SQLConsoleView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = kGridPageSize;

    // Console `number` (from 1) of the project; it opens its own connection.
    SQLConsoleView(SQLCreds creds, int number, QWidget* parent = nullptr, SQLConsoleStore store = SQLConsoleStore(),
        SQLLimits limits = SQLConsoleSession::consoleLimits());
    ~SQLConsoleView() override;

    // Ctrl+Enter: the statement under the cursor.
    void runCurrent();
    // Ctrl+Shift+Enter: the selection, or the whole text, statement by statement.
    void runAll();
    void cancel();
    // Asks to commit or roll back when a transaction is open, then emits
    // readyToClose (also at once when none is), or closeDeclined when the
    // question is left without a choice.
    void requestClose();
    void showFind();
    void showHistory();
    // "Settings…": the silence limit of the consoles of this data folder.
    void showSettings();
    // Writes result tab `index` to `path`: a statement that only reads is run
    // again and every row of it written; of any other the rows kept are.
    void exportResult(int index, const QString& path, const SQLExportOptions& options = {});
    // "Export…": the panel that asks for the format, the NULL mark and the file.
    void showExport(int index);

    void setRowLimit(std::size_t limit) { rowLimit_ = limit; }
    std::size_t rowLimit() const { return rowLimit_; }

    int number() const { return number_; }
    SQLCodeEditor* editor() const { return editor_; }
    SQLConsoleSession* session() const { return session_; }
    bool isRunning() const { return running_; }
    bool isConnected() const { return connected_; }
    bool isExporting() const { return exporting_; }
    // Statements run (or failed) since the console opened.
    int statementsFinished() const { return finished_; }
    const std::optional<SQLConsoleOutcome>& lastOutcome() const { return lastOutcome_; }
    QTabWidget* resultTabs() const { return resultTabs_; }
    // The grid of result tab `index`, and the rows it holds.
    DataGrid* resultGrid(int index) const;
    int resultCount() const { return int(results_.size()); }
    std::size_t resultRows(int index) const;
    QString messages() const;
    QLabel* transactionLabel() const { return transactionLabel_; }

signals:
    void readyToClose();
    // The question about an open transaction went without a choice.
    void closeDeclined();
    void exportFinished(bool ok);

private:
    struct Result;
    struct Queued {
        SQLStatementSpan span;
        bool confirmed = false;
    };

    QLayout* buildToolbar();
    QWidget* buildFindBar();
    QWidget* buildEditorAndResults();
    void addShortcuts();
    void startTimers();
    void openSession();
    void closeWithThis(QWidget* panel);

    void enqueue(std::vector<SQLStatementSpan> spans);
    void runNext();
    void execute(Queued statement);
    void finish(const Queued& statement, const SQLConsoleOutcome& outcome);
    void fail(const Queued& statement, const Failure& failure);
    void askBeforeRunning(Queued statement, const QString& question);
    void setRunning(bool running);
    void message(const QString& text);
    void clearResults();
    void endBatch();
    void releaseRows(Result& result);
    std::unique_ptr<Result> makeResult();
    void onResultStarted(int index, std::shared_ptr<const SQLResultColumns> columns);
    void onRowsArrived(int index, std::shared_ptr<const SQLResultData> rows);
    void showRows(Result& result);
    void updateTransaction();
    void saveText();
    void record(const Queued& statement, const QString& outcome, qint64 durationMs);
    void loadNames();

    SQLCreds creds_;
    int number_;
    SQLConsoleStore store_;
    SQLConsoleSession* session_ = nullptr; // a child: lives as long as the view
    std::size_t rowLimit_ = SQLConsoleSession::kDefaultRowLimit;
    bool connected_ = false;
    bool running_ = false;
    bool exporting_ = false;
    int finished_ = 0;
    QString currentStatement_;
    bool batchStarted_ = false;
    int resultBase_ = 0; // result tabs made by earlier statements of the batch
    std::optional<SQLConsoleOutcome> lastOutcome_;
    std::deque<Queued> queue_;
    std::vector<std::unique_ptr<Result>> results_;
    // Pages of earlier results, kept for the next ones.
    std::deque<std::unique_ptr<Result>> spare_;
    QElapsedTimer clock_;
    // The statement running, and the export.
    async::TaskSlot statementTask_;
    async::TaskSlot exportTask_;

    SQLCodeEditor* editor_;
    QWidget* findBar_;
    QLineEdit* findField_;
    QPushButton* runButton_;
    QPushButton* runAllButton_;
    QPushButton* cancelButton_;
    QLabel* elapsedLabel_;
    QLabel* transactionLabel_;
    QTabWidget* resultTabs_;
    QPlainTextEdit* messages_;
    QTimer* ticker_;
    QTimer* saveTimer_;
};

} // namespace vantrel
