#include "sqlui/sql_console_view.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include "app_log.h"
#include "core/async.h"
#include "sql/sql_export.h"
#include "sqlui/sql_code_editor.h"
#include "ui/notices.h"
#include "ui/screen_task.h"
#include "ui/theme.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/data_grid.h"

namespace vantrel {

namespace {

QString countText(std::uint64_t n)
{
    return QLocale(QLocale::English).toString(qulonglong(n));
}

QString duration(std::chrono::milliseconds elapsed)
{
    if (elapsed.count() < 1000) return QStringLiteral("%1 ms").arg(elapsed.count());
    return QStringLiteral("%1 s").arg(double(elapsed.count()) / 1000.0, 0, 'f', 2);
}

// The first line of a statement, for the messages.
QString headline(const QString& statement)
{
    QString line = statement.section(QLatin1Char('\n'), 0, 0).simplified();
    if (line.size() > 80 || statement.contains(QLatin1Char('\n'))) line = line.left(80) + QStringLiteral(" …");
    return line;
}

// Gives the memory of rows no longer shown back on a worker thread: handing
// back a large result takes the screen's time just when new rows are painted.
void releaseElsewhere(std::vector<std::shared_ptr<const SQLResultData>> chunks)
{
    if (chunks.empty()) return;
    QThreadPool::globalInstance()->start([chunks = std::move(chunks)]() mutable { chunks.clear(); });
}

QPushButton* button(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A panel for a dialog: its name, and a bold title unless `title` is empty.
struct Panel {
    QWidget* widget;
    QVBoxLayout* layout;
};
Panel makePanel(const QString& name, const QString& title, int minimumWidth = 480)
{
    auto* panel = new QWidget();
    panel->setObjectName(name);
    panel->setMinimumWidth(minimumWidth);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 20, 24, 20);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, panel);
        heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
        layout->addWidget(heading);
    }
    return {panel, layout};
}

// The buttons at the foot of a panel, to the right.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    for (QPushButton* b : buttons) row->addWidget(b);
    return row;
}

} // namespace

// The rows of one result set, kept in the chunks they arrived in.
struct SQLConsoleView::Result {
    QString statement; // exactly as it was run, for an export
    std::shared_ptr<const SQLResultColumns> columns;
    std::vector<std::shared_ptr<const SQLResultData>> chunks;
    std::vector<std::size_t> starts; // first row of each chunk
    std::size_t rows = 0;
    std::size_t shown = 0; // rows the grid has been given
    bool done = false;
    // The columns were sized to their first rows (kept while the columns stay the same).
    bool fitted = false;
    // Rows past the console's limit were read but not kept.
    bool limited = false;
    std::uint64_t read = 0;
    QWidget* page = nullptr;
    DataGrid* grid = nullptr;
    CustomGridPagination* bar = nullptr;
    QLabel* status = nullptr;
    QPushButton* exportButton = nullptr;
    QTimer* refresh = nullptr;

    // The rows of the previous run while the grid still shows them: a run of
    // the same columns replaces them only when its first rows are there.
    std::vector<std::shared_ptr<const SQLResultData>> oldChunks;
    std::vector<std::size_t> oldStarts;
    bool stale = false;

    QStringList cells(std::size_t row) const
    {
        const auto& from = stale ? oldChunks : chunks;
        const auto& firsts = stale ? oldStarts : starts;
        const auto at = std::upper_bound(firsts.begin(), firsts.end(), row) - 1;
        const auto& chunk = from[std::size_t(at - firsts.begin())];
        const std::size_t local = row - *at;
        QStringList out;
        out.reserve(chunk->columnCount());
        for (int c = 0; c < chunk->columnCount(); ++c) out << chunk->value(local, c).cellText();
        return out;
    }
};

SQLConsoleView::SQLConsoleView(SQLCreds creds, int number, QWidget* parent, SQLConsoleStore store, SQLLimits limits)
    : QWidget(parent), creds_(std::move(creds)), number_(number), store_(std::move(store))
{
    setObjectName(QStringLiteral("sqlConsole"));
    session_ = new SQLConsoleSession(creds_, limits, this);
    session_->setSilenceLimit(store_.silenceLimit());
    connect(session_, &SQLConsoleSession::resultStarted, this, &SQLConsoleView::onResultStarted);
    connect(session_, &SQLConsoleSession::rowsArrived, this, &SQLConsoleView::onRowsArrived);
    // What a statement that hears nothing from the server turned out to be.
    connect(session_, &SQLConsoleSession::silent, this, [this](const QString& text) {
        message(text);
        resultTabs_->setCurrentWidget(messages_);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(buildToolbar());
    layout->addWidget(buildFindBar());
    layout->addWidget(buildEditorAndResults(), 1);
    addShortcuts();
    startTimers();
    openSession();
    editor_->setFocus();
}

QLayout* SQLConsoleView::buildToolbar()
{
    auto* toolbar = new QHBoxLayout();
    runButton_ = button(QStringLiteral("Run"), QStringLiteral("sqlRunButton"), this);
    runButton_->setToolTip(QStringLiteral("Run the statement under the cursor (Ctrl+Enter)"));
    runAllButton_ = button(QStringLiteral("Run all"), QStringLiteral("sqlRunAllButton"), this);
    runAllButton_->setToolTip(QStringLiteral("Run the selection, or all statements (Ctrl+Shift+Enter)"));
    cancelButton_ = button(QStringLiteral("Cancel"), QStringLiteral("sqlCancelButton"), this);
    cancelButton_->hide();
    elapsedLabel_ = new QLabel(this);
    elapsedLabel_->setObjectName(QStringLiteral("sqlElapsed"));
    transactionLabel_ = new QLabel(QStringLiteral("Transaction open"), this);
    transactionLabel_->setObjectName(QStringLiteral("sqlTransactionOpen"));
    transactionLabel_->setStyleSheet(
        QStringLiteral("color: white; background: #b26a00; border-radius: 4px; padding: 2px 8px;"));
    transactionLabel_->hide();
    auto* history = button(QStringLiteral("History"), QStringLiteral("sqlHistoryButton"), this);
    auto* settings = button(QStringLiteral("Settings…"), QStringLiteral("sqlSettingsButton"), this);
    settings->setToolTip(QStringLiteral("The settings of the consoles"));
    toolbar->addWidget(runButton_);
    toolbar->addWidget(runAllButton_);
    toolbar->addWidget(cancelButton_);
    toolbar->addWidget(elapsedLabel_);
    toolbar->addStretch(1);
    toolbar->addWidget(transactionLabel_);
    toolbar->addWidget(history);
    toolbar->addWidget(settings);
    connect(runButton_, &QPushButton::clicked, this, &SQLConsoleView::runCurrent);
    connect(runAllButton_, &QPushButton::clicked, this, &SQLConsoleView::runAll);
    connect(cancelButton_, &QPushButton::clicked, this, &SQLConsoleView::cancel);
    connect(history, &QPushButton::clicked, this, &SQLConsoleView::showHistory);
    connect(settings, &QPushButton::clicked, this, &SQLConsoleView::showSettings);
    return toolbar;
}

QWidget* SQLConsoleView::buildFindBar()
{
    findBar_ = new QWidget(this);
    auto* findRow = new QHBoxLayout(findBar_);
    findRow->setContentsMargins(0, 0, 0, 0);
    findField_ = new QLineEdit(findBar_);
    findField_->setObjectName(QStringLiteral("sqlFindField"));
    findField_->setPlaceholderText(QStringLiteral("Find (Enter: next, Shift+Enter: previous, Esc: close)"));
    findRow->addWidget(findField_, 1);
    findBar_->hide();
    connect(findField_, &QLineEdit::returnPressed, this, [this] {
        const bool back = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
        if (!editor_->findNext(findField_->text(), back))
            showError(this, QStringLiteral("Not found: %1").arg(findField_->text()));
    });
    auto* closeFind = new QShortcut(QKeySequence(Qt::Key_Escape), findField_);
    closeFind->setContext(Qt::WidgetShortcut);
    connect(closeFind, &QShortcut::activated, this, [this] {
        findBar_->hide();
        editor_->setFocus();
    });
    return findBar_;
}

QWidget* SQLConsoleView::buildEditorAndResults()
{
    auto* splitter = new QSplitter(Qt::Vertical, this);
    editor_ = new SQLCodeEditor(splitter);
    connect(editor_, &SQLCodeEditor::runRequested, this, &SQLConsoleView::runCurrent);
    connect(editor_, &SQLCodeEditor::runAllRequested, this, &SQLConsoleView::runAll);
    resultTabs_ = new QTabWidget(splitter);
    resultTabs_->setObjectName(QStringLiteral("sqlResultTabs"));
    resultTabs_->setDocumentMode(true);
    messages_ = new QPlainTextEdit(resultTabs_);
    messages_->setObjectName(QStringLiteral("sqlMessages"));
    messages_->setReadOnly(true);
    messages_->setFont(editor_->font());
    resultTabs_->addTab(messages_, QStringLiteral("Messages"));
    splitter->addWidget(editor_);
    splitter->addWidget(resultTabs_);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    return splitter;
}

void SQLConsoleView::addShortcuts()
{
    const auto shortcut = [this](const QKeySequence& keys, void (SQLConsoleView::*slot)()) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), &SQLConsoleView::runCurrent);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), &SQLConsoleView::runCurrent);
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return), &SQLConsoleView::runAll);
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Enter), &SQLConsoleView::runAll);
}

// The running clock, and the editor's text kept a moment after each change.
void SQLConsoleView::startTimers()
{
    ticker_ = new QTimer(this);
    ticker_->setInterval(100);
    connect(ticker_, &QTimer::timeout, this, [this] {
        elapsedLabel_->setText(
            QStringLiteral("%1 %2").arg(exporting_ ? QStringLiteral("Exporting…") : QStringLiteral("Running…"),
                duration(std::chrono::milliseconds(clock_.elapsed()))));
    });

    editor_->setPlainText(store_.consoleText(creds_, number_));
    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(800);
    connect(saveTimer_, &QTimer::timeout, this, &SQLConsoleView::saveText);
    connect(editor_, &QPlainTextEdit::textChanged, saveTimer_, qOverload<>(&QTimer::start));
}

void SQLConsoleView::openSession()
{
    setRunning(false);
    runButton_->setEnabled(false);
    runAllButton_->setEnabled(false);
    elapsedLabel_->setText(QStringLiteral("Connecting…"));
    auto opening = session_->open();
    runScreenTask(this, std::move(opening),
        [this] {
            connected_ = true;
            elapsedLabel_->clear();
            setRunning(false);
            loadNames();
        },
        {.onError = [this](const Failure& failure) {
            elapsedLabel_->setText(QStringLiteral("Not connected"));
            message(failure.message);
            showError(this, failure.message);
            // The next run tries again.
            connected_ = true;
            setRunning(false);
        }});
}

SQLConsoleView::~SQLConsoleView()
{
    if (!saveTimer_->isActive()) return;
    // No notice can be shown any more: a failure is only logged (the file's
    // name and the reason, never the text).
    try {
        store_.saveConsoleText(creds_, number_, editor_->toPlainText());
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << e.what();
    }
}

void SQLConsoleView::loadNames()
{
    auto fetching = session_->fetchNames();
    runScreenTask(this, std::move(fetching), [this](std::map<QString, QStringList> names) { editor_->setNames(names); },
        // Completions are a help: without them the console works as well.
        {.onError = [](const Failure&) {}});
}

void SQLConsoleView::saveText()
{
    saveTimer_->stop();
    try {
        store_.saveConsoleText(creds_, number_, editor_->toPlainText());
    } catch (const std::exception& e) {
        showError(this, QString::fromUtf8(e.what()));
    }
}

void SQLConsoleView::showFind()
{
    findBar_->show();
    const QString selected = editor_->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) findField_->setText(selected);
    findField_->selectAll();
    findField_->setFocus();
}

void SQLConsoleView::runCurrent()
{
    if (running_) return;
    const QString text = editor_->toPlainText();
    auto span = sqlStatementAt(text, editor_->textCursor().position());
    if (!span) {
        showError(this, QStringLiteral("There is no statement to run: type one first."));
        return;
    }
    enqueue({*span});
}

void SQLConsoleView::runAll()
{
    if (running_) return;
    const QTextCursor cursor = editor_->textCursor();
    std::vector<SQLStatementSpan> spans;
    if (cursor.hasSelection()) {
        // The selection as the document holds it (line breaks as typed).
        const qsizetype base = cursor.selectionStart();
        const QString selected = editor_->toPlainText().mid(base, cursor.selectionEnd() - base);
        spans = splitSQLStatements(selected);
        for (SQLStatementSpan& s : spans) {
            s.start += base;
            s.end += base;
        }
    } else {
        spans = splitSQLStatements(editor_->toPlainText());
    }
    if (spans.empty()) {
        showError(this, QStringLiteral("There is no statement to run: type one first."));
        return;
    }
    enqueue(std::move(spans));
}

void SQLConsoleView::enqueue(std::vector<SQLStatementSpan> spans)
{
    queue_.clear();
    for (SQLStatementSpan& s : spans) queue_.push_back({std::move(s), false});
    clearResults();
    batchStarted_ = true;
    runNext();
}

void SQLConsoleView::runNext()
{
    if (queue_.empty()) {
        endBatch();
        return;
    }
    Queued next = queue_.front();
    queue_.pop_front();
    if (!next.confirmed) {
        if (auto question = sqlRiskQuestion(next.span.text)) {
            askBeforeRunning(std::move(next), *question);
            return;
        }
    }
    execute(std::move(next));
}

void SQLConsoleView::askBeforeRunning(Queued statement, const QString& question)
{
    auto [dialog, layout] = makePanel(QStringLiteral("sqlRiskDialog"), QString(), 440);
    auto* text = new QLabel(question, dialog);
    text->setObjectName(QStringLiteral("sqlRiskText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    auto* shown = new QLabel(headline(statement.span.text), dialog);
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(shown);
    auto* no = button(QStringLiteral("Cancel"), QStringLiteral("sqlRiskCancel"), dialog);
    auto* yes = button(QStringLiteral("Run"), QStringLiteral("sqlRiskRun"), dialog);
    yes->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; padding: 6px 16px; }").arg(theme::error.name()));
    layout->addLayout(buttonRow({no, yes}));
    connect(no, &QPushButton::clicked, this, [this, dialog = dialog, statement] {
        closeDialog(dialog);
        editor_->setFocus();
        message(QStringLiteral("Not run: %1").arg(headline(statement.span.text)));
        endBatch();
    });
    connect(yes, &QPushButton::clicked, this, [this, dialog = dialog, statement]() mutable {
        closeDialog(dialog);
        editor_->setFocus();
        statement.confirmed = true;
        execute(std::move(statement));
    });
    closeWithThis(dialog);
    showCenteredDialog(this, dialog);
}

void SQLConsoleView::execute(Queued statement)
{
    resultBase_ = int(results_.size());
    currentStatement_ = statement.span.text;
    // Set in this console or another one meanwhile.
    session_->setSilenceLimit(store_.silenceLimit());
    // The statement goes first; what the screen does meanwhile overlaps
    // the server's work.
    auto running = session_->run(statement.span.text, rowLimit_);
    setRunning(true);
    if (batchStarted_) {
        batchStarted_ = false;
        editor_->clearMark();
        clearError(this);
    }
    // Closing the console drops the statement when it still waits, and its
    // outcome is never shown.
    runScreenTask(
        statementTask_, this, [&running](async::CancelToken) { return std::move(running); },
        [this, statement](SQLConsoleOutcome outcome) { finish(statement, outcome); },
        {.onError = [this, statement](const Failure& failure) { fail(statement, failure); }});
}

void SQLConsoleView::finish(const Queued& statement, const SQLConsoleOutcome& outcome)
{
    setRunning(false);
    lastOutcome_ = outcome;
    ++finished_;
    for (int i = resultBase_; i < int(results_.size()); ++i) {
        Result& r = *results_[std::size_t(i)];
        r.done = true;
        if (outcome.rowLimitReached && i == int(results_.size()) - 1) {
            r.limited = true;
            r.read = outcome.rowsRead;
        }
        showRows(r);
    }
    const QString head = headline(statement.span.text);
    const QString took = duration(outcome.elapsed);
    if (!outcome.ok) {
        QString text = outcome.cancelled ? QStringLiteral("Cancelled: %1 (%2)\n%3").arg(head, took, outcome.error)
                                         : QStringLiteral("%1\n%2").arg(head, outcome.error);
        if (outcome.errorLine) text += QStringLiteral("\n(at line %1 of the statement)").arg(*outcome.errorLine);
        message(text);
        std::optional<qsizetype> at;
        if (outcome.errorOffset) at = statement.span.start + *outcome.errorOffset;
        if (!outcome.cancelled) editor_->markError(statement.span.start, statement.span.end, at);
        record(statement, outcome.cancelled ? QStringLiteral("Cancelled") : outcome.error, outcome.elapsed.count());
        resultTabs_->setCurrentWidget(messages_);
        endBatch();
        updateTransaction();
        return;
    }
    QStringList lines;
    if (outcome.resultSets > 0) {
        QString rows = QStringLiteral("%1: %2 %3 in %4")
                           .arg(head, countText(outcome.rowsRead),
                               outcome.rowsRead == 1 ? QStringLiteral("row") : QStringLiteral("rows"), took);
        if (outcome.rowLimitReached)
            rows += QStringLiteral(" (the first %1 are shown; export the result for all of them)")
                        .arg(countText(outcome.rowsKept));
        lines << rows;
    }
    if (outcome.changed) {
        QString done = QStringLiteral("%1: OK, %2 %3 affected")
                           .arg(head, countText(outcome.affectedRows),
                               outcome.affectedRows == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
        if (outcome.insertId != 0) done += QStringLiteral(", last insert id %1").arg(outcome.insertId);
        done += QStringLiteral(" (%1)").arg(took);
        lines << done;
    }
    for (const SQLWarning& w : outcome.warnings)
        lines << QStringLiteral("  %1 %2: %3").arg(w.level).arg(w.code).arg(w.message);
    if (outcome.cancelled) lines << QStringLiteral("  Cancelled: the statement stopped early.");
    message(lines.join(QLatin1Char('\n')));
    record(statement, outcome.cancelled ? QStringLiteral("Cancelled") : QStringLiteral("OK"), outcome.elapsed.count());
    if (outcome.resultSets == 0 || !outcome.warnings.empty()) resultTabs_->setCurrentWidget(messages_);
    updateTransaction();
    runNext();
}

void SQLConsoleView::fail(const Queued& statement, const Failure& failure)
{
    setRunning(false);
    ++finished_;
    const QString& error = failure.message;
    SQLConsoleOutcome outcome;
    outcome.error = error;
    outcome.outcomeUnknown = failure.kind == Failure::Kind::outcomeUnknown;
    lastOutcome_ = outcome;
    message(QStringLiteral("%1\n%2").arg(headline(statement.span.text), error));
    record(statement, error, 0);
    resultTabs_->setCurrentWidget(messages_);
    endBatch();
    updateTransaction();
}

void SQLConsoleView::record(const Queued& statement, const QString& outcome, qint64 durationMs)
{
    SQLHistoryEntry entry;
    entry.project = SQLConsoleStore::projectLabel(creds_);
    entry.time = QDateTime::currentDateTimeUtc();
    entry.durationMs = durationMs;
    entry.outcome = outcome;
    entry.statement = statement.span.text;
    try {
        store_.addHistory(std::move(entry));
    } catch (const std::exception& e) {
        showError(this, QString::fromUtf8(e.what()));
    }
}

void SQLConsoleView::updateTransaction()
{
    transactionLabel_->setVisible(session_ && session_->inTransaction());
}

void SQLConsoleView::setRunning(bool running)
{
    running_ = running;
    runButton_->setEnabled(!running && !exporting_ && connected_);
    runAllButton_->setEnabled(!running && !exporting_ && connected_);
    cancelButton_->setVisible(running || exporting_);
    if (running || exporting_) {
        clock_.start();
        ticker_->start();
        elapsedLabel_->setText(exporting_ ? QStringLiteral("Exporting…") : QStringLiteral("Running…"));
    } else {
        ticker_->stop();
        elapsedLabel_->clear();
    }
}

void SQLConsoleView::cancel()
{
    if (!session_) return;
    auto cancelling = session_->cancel();
    runScreenTask(this, std::move(cancelling), [this](bool) { message(QStringLiteral("Cancel sent.")); });
}

void SQLConsoleView::message(const QString& text)
{
    messages_->appendPlainText(
        QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), text));
}

QString SQLConsoleView::messages() const
{
    return messages_->toPlainText();
}

void SQLConsoleView::clearResults()
{
    // The pages stay in their tabs until new results take them (endBatch
    // removes those left over), so a run does not rebuild what it shows.
    for (auto& r : results_) {
        r->refresh->stop();
        spare_.push_back(std::move(r));
    }
    results_.clear();
}

void SQLConsoleView::releaseRows(Result& r)
{
    if (r.rows == 0 && r.shown == 0 && !r.stale) return;
    r.grid->setRows({});
    releaseElsewhere(std::move(r.chunks));
    r.chunks.clear();
    r.starts.clear();
    r.oldChunks.clear();
    r.oldStarts.clear();
    r.stale = false;
    r.rows = r.shown = 0;
}

void SQLConsoleView::endBatch()
{
    queue_.clear();
    for (auto& r : spare_) {
        resultTabs_->removeTab(resultTabs_->indexOf(r->page));
        r->page->deleteLater();
    }
    spare_.clear();
}

DataGrid* SQLConsoleView::resultGrid(int index) const
{
    return index >= 0 && index < int(results_.size()) ? results_[std::size_t(index)]->grid : nullptr;
}

std::size_t SQLConsoleView::resultRows(int index) const
{
    return index >= 0 && index < int(results_.size()) ? results_[std::size_t(index)]->rows : 0;
}

std::unique_ptr<SQLConsoleView::Result> SQLConsoleView::makeResult()
{
    auto result = std::make_unique<Result>();
    Result* r = result.get();
    r->page = new QWidget(resultTabs_);
    auto* layout = new QVBoxLayout(r->page);
    layout->setContentsMargins(0, 4, 0, 0);
    r->grid = new DataGrid(r->page);
    r->grid->setObjectName(QStringLiteral("sqlResultGrid"));
    r->grid->setPageSize(kPageSize);
    r->grid->setRowSource([r](int row) { return r->cells(std::size_t(row)); });
    layout->addWidget(r->grid, 1);
    auto* footer = new QHBoxLayout();
    r->status = new QLabel(r->page);
    r->status->setObjectName(QStringLiteral("sqlResultStatus"));
    // The page bar takes the room that is left, never the label's.
    r->status->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    r->exportButton = button(QStringLiteral("Export…"), QStringLiteral("sqlExportButton"), r->page);
    r->bar = new CustomGridPagination(1, 0, nullptr, r->page);
    r->bar->setObjectName(QStringLiteral("sqlResultPages"));
    connect(r->bar, &CustomGridPagination::pageRequested, r->grid, [r](int page) {
        r->grid->setPage(page);
        r->bar->setPages(r->grid->page(), r->grid->pageCount());
        r->bar->setProperty("page", r->grid->page());
    });
    footer->addWidget(r->status);
    footer->addWidget(r->exportButton);
    footer->addStretch(1);
    footer->addWidget(r->bar);
    layout->addLayout(footer);
    r->refresh = new QTimer(r->page);
    r->refresh->setSingleShot(true);
    r->refresh->setInterval(150);
    connect(r->refresh, &QTimer::timeout, this, [this, r] { showRows(*r); });
    connect(r->exportButton, &QPushButton::clicked, this, [this, r] {
        for (std::size_t i = 0; i < results_.size(); ++i)
            if (results_[i].get() == r) showExport(int(i));
    });
    return result;
}

void SQLConsoleView::onResultStarted(int index, std::shared_ptr<const SQLResultColumns> columns)
{
    // The pages of earlier results are used again: a new one costs more than its rows.
    std::unique_ptr<Result> result;
    if (!spare_.empty()) {
        result = std::move(spare_.front());
        spare_.pop_front();
    } else {
        result = makeResult();
        resultTabs_->insertTab(resultTabs_->count() - 1, result->page, QString());
    }
    Result* r = result.get();
    r->columns = columns;
    r->statement = currentStatement_; // for an export of the whole result
    r->done = r->limited = false;
    r->read = 0;
    r->exportButton->hide();
    r->status->clear();
    r->page->setObjectName(QStringLiteral("sqlResult%1").arg(results_.size() + 1));
    std::vector<GridColumn> gridColumns;
    const QStringList& names = columns->names();
    for (int c = 0; c < names.size(); ++c) {
        GridColumn column;
        column.key = QStringLiteral("c%1").arg(c);
        column.title = names[c];
        column.width = 160;
        column.defaultValue = QStringLiteral("NULL");
        column.defaultValueStyle = GridTextStyle{QColor(0x8a, 0x91, 0x99), 0, true, false};
        gridColumns.push_back(std::move(column));
    }
    // The same columns again (a statement run once more) keep the grid's
    // views, widths and order, and its rows until the new ones are there.
    bool same = r->grid->columns().size() == gridColumns.size();
    for (std::size_t c = 0; same && c < gridColumns.size(); ++c)
        same = r->grid->columns()[c].title == gridColumns[c].title;
    if (same && r->shown > 0) {
        r->oldChunks = std::move(r->chunks);
        r->oldStarts = std::move(r->starts);
        r->chunks.clear();
        r->starts.clear();
        r->stale = true;
        r->rows = r->shown = 0;
    } else {
        releaseRows(*r);
    }
    if (!same) {
        r->grid->setColumns(std::move(gridColumns));
        r->fitted = false;
    }
    r->grid->setPage(1);
    resultTabs_->setTabText(resultTabs_->indexOf(r->page), QStringLiteral("Result %1").arg(results_.size() + 1));
    if (index == 0 || results_.empty()) resultTabs_->setCurrentWidget(r->page);
    results_.push_back(std::move(result));
}

void SQLConsoleView::onRowsArrived(int index, std::shared_ptr<const SQLResultData> rows)
{
    const int at = resultBase_ + index;
    if (at < 0 || at >= int(results_.size())) return;
    Result& r = *results_[std::size_t(at)];
    r.starts.push_back(r.rows);
    r.rows += rows->rowCount();
    r.chunks.push_back(std::move(rows));
    // The first rows are shown at once; later ones a few times a second.
    if (r.shown == 0) {
        showRows(r);
    } else if (!r.refresh->isActive()) {
        r.refresh->start();
    }
}

void SQLConsoleView::showRows(Result& r)
{
    r.refresh->stop();
    if (r.stale || r.shown != r.rows) {
        const bool first = r.shown == 0;
        std::vector<GridRow> rows(r.rows);
        for (GridRow& row : rows) row.pending = true;
        r.grid->setRows(std::move(rows));
        r.shown = r.rows;
        r.stale = false;
        releaseElsewhere(std::move(r.oldChunks));
        r.oldChunks.clear();
        r.oldStarts.clear();
        if (first && !r.fitted) {
            r.grid->fitColumnsToContent(400);
            r.fitted = true;
        }
    }
    // The page bar is rebuilt only when its figures change.
    if (r.bar->property("pages").toInt() != r.grid->pageCount() || r.bar->property("page").toInt() != r.grid->page()) {
        r.bar->setPages(r.grid->page(), r.grid->pageCount());
        r.bar->setProperty("pages", r.grid->pageCount());
        r.bar->setProperty("page", r.grid->page());
    }
    QString status
        = QStringLiteral("%1 %2").arg(countText(r.rows), r.rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
    if (!r.done) status += QStringLiteral(" so far…");
    if (r.limited) {
        status = QStringLiteral("Only the first %1 rows are kept (%2 were read).")
                     .arg(countText(r.rows), countText(r.read));
        // The export runs the statement again only where that changes nothing.
        if (!sqlOnlyReads(r.statement))
            status += QStringLiteral(" To export every row, run a SELECT: this statement is not run twice.");
    }
    r.exportButton->setVisible(r.done);
    r.status->setText(status);
}

void SQLConsoleView::exportResult(int index, const QString& path, const SQLExportOptions& options)
{
    if (index < 0 || index >= int(results_.size()) || running_ || exporting_) return;
    const Result& r = *results_[std::size_t(index)];
    exporting_ = true;
    setRunning(false);
    // A statement that only reads is run again and its rows written as they
    // come; any other is not run twice: the rows kept are written.
    auto exporting = sqlOnlyReads(r.statement)
        ? session_->exportResult(r.statement, path, options)
        : async::runOn(QThreadPool::globalInstance(), [path, options, columns = r.columns, chunks = r.chunks] {
              return sqlExportRows(path, options, columns, chunks);
          });
    runScreenTask(
        exportTask_, this, [&exporting](async::CancelToken) { return std::move(exporting); },
        [this, path](std::uint64_t rows) {
            exporting_ = false;
            setRunning(false);
            const QString done = QStringLiteral("Exported %1 %2 to %3")
                                     .arg(countText(rows), rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"), path);
            message(done);
            showSuccess(this, done);
            emit exportFinished(true);
        },
        {.onError = [this](const Failure& failure) {
            exporting_ = false;
            setRunning(false);
            message(failure.message);
            showError(this, failure.message);
            emit exportFinished(false);
        }});
}

namespace {

// The controls of the export panel that the export reads.
struct ExportChoices {
    QRadioButton* csv = nullptr;
    QLabel* nullLabel = nullptr;
    QButtonGroup* nullMarks = nullptr;
    QLabel* note = nullptr;
    QLineEdit* path = nullptr;
};

void addFormatChoice(QWidget* panel, QVBoxLayout* layout, ExportChoices& choices)
{
    auto* formats = new QHBoxLayout();
    choices.csv = new QRadioButton(QStringLiteral("CSV"), panel);
    choices.csv->setObjectName(QStringLiteral("sqlExportCsv"));
    auto* jsonLines = new QRadioButton(QStringLiteral("JSON Lines"), panel);
    jsonLines->setObjectName(QStringLiteral("sqlExportJsonLines"));
    choices.csv->setChecked(true);
    auto* formatGroup = new QButtonGroup(panel);
    formatGroup->addButton(choices.csv);
    formatGroup->addButton(jsonLines);
    formats->addWidget(new QLabel(QStringLiteral("Format:"), panel));
    formats->addWidget(choices.csv);
    formats->addWidget(jsonLines);
    formats->addStretch(1);
    layout->addLayout(formats);
}

void addNullChoice(QWidget* panel, QVBoxLayout* layout, ExportChoices& choices)
{
    auto* nulls = new QHBoxLayout();
    choices.nullLabel = new QLabel(QStringLiteral("NULL as:"), panel);
    choices.nullMarks = new QButtonGroup(panel);
    nulls->addWidget(choices.nullLabel);
    const std::pair<const char*, const char*> marks[] = {
        {"\\N", "sqlExportNullBackslashN"}, {"NULL", "sqlExportNullWord"}, {"", "sqlExportNullEmpty"}};
    for (const auto& [mark, name] : marks) {
        auto* choice = new QRadioButton(*mark ? QString::fromLatin1(mark) : QStringLiteral("empty"), panel);
        choice->setObjectName(QString::fromLatin1(name));
        choice->setProperty("mark", QByteArray(mark));
        choice->setChecked(choices.nullMarks->buttons().isEmpty());
        choices.nullMarks->addButton(choice);
        nulls->addWidget(choice);
    }
    nulls->addStretch(1);
    layout->addLayout(nulls);
    choices.note = new QLabel(panel);
    choices.note->setObjectName(QStringLiteral("sqlExportNote"));
    choices.note->setWordWrap(true);
    layout->addWidget(choices.note);
}

// The file to write, in the downloads folder unless another is chosen.
void addPathChoice(QWidget* panel, QVBoxLayout* layout, ExportChoices& choices)
{
    auto* where = new QHBoxLayout();
    QLineEdit* path = choices.path = new QLineEdit(panel);
    path->setObjectName(QStringLiteral("sqlExportPath"));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    path->setText(QDir(folder).filePath(QStringLiteral("result.csv")));
    auto* choose = button(QStringLiteral("Choose…"), QStringLiteral("sqlExportChoose"), panel);
    where->addWidget(path, 1);
    where->addWidget(choose);
    layout->addLayout(where);
    QObject::connect(choose, &QPushButton::clicked, panel, [panel, path, csv = choices.csv] {
        const QString chosen = QFileDialog::getSaveFileName(panel, QStringLiteral("Export the result"), path->text(),
            csv->isChecked() ? QStringLiteral("CSV (*.csv)") : QStringLiteral("JSON Lines (*.jsonl)"));
        if (!chosen.isEmpty()) path->setText(chosen);
    });
}

// The NULL marks, the note and the file's ending follow the format chosen.
void followFormat(const ExportChoices& choices)
{
    const bool isCsv = choices.csv->isChecked();
    choices.nullLabel->setEnabled(isCsv);
    for (QAbstractButton* b : choices.nullMarks->buttons()) b->setEnabled(isCsv);
    choices.note->setText(isCsv ? QStringLiteral("A value whose text is the NULL mark is written in quotes. Bytes are "
                                                 "written as 0x and hex digits, geometry as WKT.")
                                : QStringLiteral("One object per row, the column names as keys. NULL is written as "
                                                 "null, numbers as JSON numbers where a reader keeps every digit "
                                                 "(otherwise as strings), bytes as base64 strings, geometry as WKT."));
    // The file's ending follows the format while it is one of ours.
    const QString from = isCsv ? QStringLiteral(".jsonl") : QStringLiteral(".csv");
    const QString to = isCsv ? QStringLiteral(".csv") : QStringLiteral(".jsonl");
    const QString file = choices.path->text();
    if (file.endsWith(from, Qt::CaseInsensitive)) choices.path->setText(file.left(file.size() - from.size()) + to);
}

SQLExportOptions exportOptions(const ExportChoices& choices)
{
    SQLExportOptions options;
    options.format = choices.csv->isChecked() ? SQLExportFormat::CSV : SQLExportFormat::JSON_LINES;
    options.nullMarker = choices.nullMarks->checkedButton()->property("mark").toByteArray();
    return options;
}

} // namespace

void SQLConsoleView::showExport(int index)
{
    if (index < 0 || index >= int(results_.size())) return;
    const Result& r = *results_[std::size_t(index)];
    auto [panel, layout] = makePanel(QStringLiteral("sqlExportPanel"), QStringLiteral("Export the result"));
    const bool again = sqlOnlyReads(r.statement);
    auto* scope = new QLabel(again ? QStringLiteral("Every row: the statement is run again and its rows are written as "
                                                    "they are read.")
                                   : QStringLiteral("The %1 %2 kept: this statement is not run twice.")
                                         .arg(countText(r.rows), r.rows == 1 ? QStringLiteral("row") : QStringLiteral("rows")),
        panel);
    scope->setObjectName(QStringLiteral("sqlExportScope"));
    scope->setWordWrap(true);
    layout->addWidget(scope);
    ExportChoices choices;
    addFormatChoice(panel, layout, choices);
    addNullChoice(panel, layout, choices);
    addPathChoice(panel, layout, choices);
    auto* cancel = button(QStringLiteral("Cancel"), QStringLiteral("sqlExportCancel"), panel);
    auto* start = button(QStringLiteral("Export"), QStringLiteral("sqlExportStart"), panel);
    layout->addLayout(buttonRow({cancel, start}));

    followFormat(choices);
    connect(choices.csv, &QRadioButton::toggled, panel, [choices] { followFormat(choices); });
    connect(cancel, &QPushButton::clicked, panel, [panel] { closeDialog(panel); });
    const Result* target = &r;
    connect(start, &QPushButton::clicked, this, [this, target, panel = panel, choices] {
        const QString file = choices.path->text().trimmed();
        if (file.isEmpty()) {
            choices.path->setFocus();
            return;
        }
        const SQLExportOptions options = exportOptions(choices);
        closeDialog(panel);
        // The result tab may have gone while the panel was open.
        for (std::size_t i = 0; i < results_.size(); ++i)
            if (results_[i].get() == target) exportResult(int(i), file, options);
    });
    closeWithThis(panel);
    showCenteredDialog(this, panel);
}

void SQLConsoleView::requestClose()
{
    if (!session_ || !session_->inTransaction()) {
        emit readyToClose();
        return;
    }
    auto [dialog, layout] = makePanel(QStringLiteral("sqlTransactionDialog"), QString(), 440);
    auto* text = new QLabel(QStringLiteral("A transaction is open in this console. Commit it or roll it back before "
                                           "closing?"),
        dialog);
    text->setObjectName(QStringLiteral("sqlTransactionQuestion"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* keep = button(QStringLiteral("Cancel"), QStringLiteral("sqlKeepOpenButton"), dialog);
    auto* rollback = button(QStringLiteral("Roll back"), QStringLiteral("sqlRollbackButton"), dialog);
    auto* commit = button(QStringLiteral("Commit"), QStringLiteral("sqlCommitButton"), dialog);
    layout->addLayout(buttonRow({keep, rollback, commit}));
    // Gone without a choice (Cancel, Escape): the console stays open.
    auto decided = std::make_shared<bool>(false);
    connect(dialog, &QObject::destroyed, this, [this, decided] {
        if (!*decided) emit closeDeclined();
    });
    connect(keep, &QPushButton::clicked, dialog, [dialog = dialog] { closeDialog(dialog); });
    const auto end = [this, dialog = dialog, decided](bool doCommit) {
        *decided = true;
        closeDialog(dialog);
        auto ending = session_->endTransaction(doCommit);
        runScreenTask(this, std::move(ending), [this, doCommit] {
            message(doCommit ? QStringLiteral("Committed.") : QStringLiteral("Rolled back."));
            updateTransaction();
            emit readyToClose();
        });
    };
    connect(rollback, &QPushButton::clicked, this, [end] { end(false); });
    connect(commit, &QPushButton::clicked, this, [end] { end(true); });
    closeWithThis(dialog);
    showCenteredDialog(this, dialog);
}

// The panel closes with the console, so that its buttons, connected to the
// console, never stay on screen without it.
void SQLConsoleView::closeWithThis(QWidget* panel)
{
    connect(this, &QObject::destroyed, panel, [panel] { closeDialog(panel); });
}

void SQLConsoleView::showSettings()
{
    auto [panel, layout] = makePanel(QStringLiteral("sqlSettingsPanel"), QStringLiteral("Console settings"));
    auto* row = new QHBoxLayout();
    auto* label = new QLabel(QStringLiteral("Silence limit:"), panel);
    auto* limit = new QSpinBox(panel);
    limit->setObjectName(QStringLiteral("sqlSilenceLimit"));
    limit->setRange(int(SQLConsoleStore::kMinSilenceLimit.count()), int(SQLConsoleStore::kMaxSilenceLimit.count()));
    limit->setSuffix(QStringLiteral(" s"));
    limit->setValue(int(store_.silenceLimit().count()));
    label->setBuddy(limit);
    row->addWidget(label);
    row->addWidget(limit);
    row->addStretch(1);
    layout->addLayout(row);
    auto* note = new QLabel(QStringLiteral("A statement that hears nothing from the server for this long is looked up "
                                           "on a second connection: still running there, or its answer lost. For "
                                           "every console, from its next statement on."),
        panel);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* cancel = button(QStringLiteral("Cancel"), QStringLiteral("sqlSettingsCancel"), panel);
    auto* save = button(QStringLiteral("Save"), QStringLiteral("sqlSettingsSave"), panel);
    layout->addLayout(buttonRow({cancel, save}));
    connect(cancel, &QPushButton::clicked, panel, [panel = panel] { closeDialog(panel); });
    connect(save, &QPushButton::clicked, this, [this, panel = panel, limit] {
        const std::chrono::seconds chosen(limit->value());
        try {
            store_.setSilenceLimit(chosen);
        } catch (const std::exception& e) {
            showError(this, QString::fromUtf8(e.what()));
            return;
        }
        session_->setSilenceLimit(chosen);
        closeDialog(panel);
        message(QStringLiteral("Silence limit: %1 s.").arg(chosen.count()));
    });
    closeWithThis(panel);
    showCenteredDialog(this, panel);
    limit->setFocus();
}

void SQLConsoleView::showHistory()
{
    auto [panel, layout] = makePanel(QStringLiteral("sqlHistoryPanel"), QStringLiteral("History"), 0);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* search = new QLineEdit(panel);
    search->setObjectName(QStringLiteral("sqlHistorySearch"));
    search->setPlaceholderText(QStringLiteral("Search statements, projects and outcomes"));
    auto* list = new QListWidget(panel);
    list->setObjectName(QStringLiteral("sqlHistoryList"));
    list->setWordWrap(true);
    auto* putBack = button(QStringLiteral("Put back in the editor"), QStringLiteral("sqlHistoryPutBack"), panel);
    layout->addWidget(search);
    layout->addWidget(list, 1);
    layout->addWidget(putBack, 0, Qt::AlignRight);
    const SQLConsoleStore store = store_;
    const auto fill = [list, store](const QString& text) {
        list->clear();
        for (const SQLHistoryEntry& e : store.history(text)) {
            auto* item
                = new QListWidgetItem(QStringLiteral("%1 · %2 ms · %3 · %4\n%5")
                                          .arg(e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                          .arg(e.durationMs)
                                          .arg(e.outcome.left(120), e.project, e.statement),
                    list);
            item->setData(Qt::UserRole, e.statement);
        }
        if (list->count() > 0) list->setCurrentRow(0);
    };
    fill(QString());
    connect(search, &QLineEdit::textChanged, list, fill);
    const auto put = [this, list, panel = panel] {
        QListWidgetItem* item = list->currentItem();
        if (!item) return;
        QTextCursor cursor = editor_->textCursor();
        QString text = item->data(Qt::UserRole).toString();
        if (!cursor.hasSelection() && cursor.positionInBlock() > 0) text.prepend(QLatin1Char('\n'));
        cursor.insertText(text);
        editor_->setTextCursor(cursor);
        closeDialog(panel);
        editor_->setFocus();
    };
    connect(putBack, &QPushButton::clicked, this, put);
    connect(list, &QListWidget::itemActivated, this, put);
    closeWithThis(panel);
    vantrelDialog(this, panel);
    search->setFocus();
}

} // namespace vantrel
