#include "sql/sql_console_session.h"

#include "sql/sql_export.h"

#include <mysql.h>

#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/async.h"
#include "core/save_file.h"
#include "sql/sql_connection.h"
#include "sql/sql_helper.h"
#include "sql/sql_log.h"
#include "sql/sql_statement_splitter.h"

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kInterrupted = 1317; // ER_QUERY_INTERRUPTED

std::string serverErrorText(MYSQL* mysql)
{
    std::string text = "ERROR " + std::to_string(mysql_errno(mysql));
    const char* state = mysql_sqlstate(mysql);
    if (state && *state) text += std::string(" (") + state + ")";
    return text + ": " + mysql_error(mysql);
}

bool isConnectionLoss(unsigned number)
{
    return number == 2006 || number == 2013 || number == 2026 || number == 2055 || number == 1927 || number == 1053
        || number == 4031;
}

// Opens the console's connection when it is not open (first use, or after it was lost).
void ensureOpen(SQLSession& session, const SQLCreds& creds, const SQLLimits& limits)
{
    if (session.isOpen()) return;
    // A console reports what the server counts: the rows a statement changed.
    session.setCountMatchedRows(false);
    if (!session.open(creds, limits)) {
        if (SQLSession::isAccessDenied(session.openError().number))
            throw std::runtime_error(
                std::string(SQLSession::kAccessDeniedPrefix) + " (" + session.openError().text + ").");
        throw std::runtime_error("Could not connect to the MySQL server: " + session.openError().text);
    }
}

// Where "… near 'x' at line N" places the fault in `statement`.
void placeError(SQLConsoleOutcome& outcome, const QString& statement)
{
    static const QRegularExpression near(
        QStringLiteral("near '(.*)' at line (\\d+)$"), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = near.match(outcome.error);
    if (!match.hasMatch()) return;
    const int line = match.captured(2).toInt();
    outcome.errorLine = line;
    qsizetype lineStart = 0;
    for (int l = 1; l < line && lineStart >= 0; ++l) {
        lineStart = statement.indexOf(QLatin1Char('\n'), lineStart);
        if (lineStart >= 0) ++lineStart;
    }
    if (lineStart < 0) return;
    const QString text = match.captured(1);
    if (text.isEmpty()) {
        outcome.errorOffset = statement.size();
        return;
    }
    const qsizetype at = statement.indexOf(text, lineStart);
    if (at >= 0) outcome.errorOffset = at;
}

bool serverInTransaction(MYSQL* mysql)
{
    unsigned int status = 0;
    if (mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

} // namespace

// What the connection's thread hands to the console while a statement runs.
struct SQLConsoleSession::Inbox {
    struct Item {
        int index = 0;
        std::shared_ptr<const SQLResultColumns> columns; // a result set begins
        std::shared_ptr<const SQLResultData> rows;
    };
    std::mutex mutex;
    SQLConsoleSession* receiver = nullptr; // cleared when the console goes
    std::deque<Item> items;
    bool posted = false;
    std::atomic<unsigned long> running{0};
    std::atomic<bool> cancelRequested{false};
    // When the statement running last heard from the server (sent, or rows read).
    std::atomic<Clock::rep> lastHeard{0};
    void heard() { lastHeard.store(Clock::now().time_since_epoch().count()); }
    Clock::duration silentFor() const { return Clock::now() - Clock::time_point(Clock::duration(lastHeard.load())); }
    std::condition_variable shownSignal;
    bool shown = true;

    // Waits until the console has shown the first rows of a result (or
    // `limit` passed): on a busy machine reading on would take the turn of
    // the screen that paints them.
    void waitShown(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        shownSignal.wait_for(lock, limit, [this] { return shown || !receiver; });
    }
    void markShown()
    {
        {
            std::lock_guard lock(mutex);
            shown = true;
        }
        shownSignal.notify_all();
    }

    void post(Item item)
    {
        std::lock_guard lock(mutex);
        if (!receiver) return;
        items.push_back(std::move(item));
        if (posted) return;
        posted = true;
        QMetaObject::invokeMethod(receiver, &SQLConsoleSession::drain, Qt::QueuedConnection);
    }
};

namespace {

// Publishes the connection's id while a statement runs, for KILL QUERY.
class Running {
public:
    Running(std::atomic<unsigned long>& running, MYSQL* mysql) : running_(running)
    {
        running_.store(mysql_thread_id(mysql));
    }
    ~Running() { running_.store(0); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    std::atomic<unsigned long>& running_;
};

// Hands the rows of one result set to the console as they are read, up to
// `rowLimit` in all (the rest are counted). Gives false when the reading failed.
bool readResultSet(MYSQL* mysql, MYSQL_RES* res, std::size_t rowLimit, SQLConsoleOutcome& outcome,
    SQLConsoleSession::Inbox& inbox)
{
    using Item = SQLConsoleSession::Inbox::Item;
    const int index = outcome.resultSets++;
    auto columns = sqlColumnsOf(res);
    // The columns go with the first rows: one hand-over less before anything
    // can be painted.
    std::shared_ptr<const SQLResultColumns> announce = columns;
    const unsigned fieldCount = mysql_num_fields(res);
    auto chunk = std::make_shared<SQLResultData>(columns);
    std::size_t chunkRows = 0;
    // The first rows go out at once; later chunks grow, so that a long
    // result costs few hand-overs.
    std::size_t flushAt = 1000;
    auto lastFlush = Clock::now();
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        if ((++outcome.rowsRead & 63) == 1) inbox.heard();
        if (outcome.rowsKept >= rowLimit) {
            outcome.rowLimitReached = true;
            continue;
        }
        const unsigned long* lengths = mysql_fetch_lengths(res);
        for (unsigned i = 0; i < fieldCount; ++i) {
            if (row[i]) {
                chunk->appendValue(row[i], static_cast<qsizetype>(lengths[i]));
            } else {
                chunk->appendNull();
            }
        }
        ++outcome.rowsKept;
        if (++chunkRows < flushAt
            && ((chunkRows & 63) != 0 || Clock::now() - lastFlush <= std::chrono::milliseconds(100)))
            continue;
        const bool first = announce != nullptr;
        if (first) {
            std::lock_guard lock(inbox.mutex);
            inbox.shown = false;
        }
        inbox.post(Item{index, std::exchange(announce, nullptr), std::move(chunk)});
        if (first) inbox.waitShown(std::chrono::milliseconds(50));
        chunk = std::make_shared<SQLResultData>(columns);
        chunkRows = 0;
        flushAt = std::min<std::size_t>(flushAt * 2, 32768);
        lastFlush = Clock::now();
    }
    if (chunkRows > 0 || announce)
        inbox.post(Item{index, std::move(announce), chunkRows > 0 ? std::move(chunk) : nullptr});
    const bool failed = mysql_errno(mysql) != 0;
    if (failed) outcome.error = QString::fromStdString(serverErrorText(mysql));
    mysql_free_result(res);
    return !failed;
}

// Sends the statement and reads every result it gives. Gives false when it failed.
bool sendAndRead(MYSQL* mysql, const QByteArray& sql, std::size_t rowLimit, SQLConsoleOutcome& outcome,
    SQLConsoleSession::Inbox& inbox)
{
    inbox.heard();
    const Running running(inbox.running, mysql);
    if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) return false;
    for (;;) {
        if (MYSQL_RES* res = mysql_use_result(mysql)) {
            if (!readResultSet(mysql, res, rowLimit, outcome, inbox)) return false;
        } else if (mysql_field_count(mysql) == 0) {
            outcome.changed = true;
            outcome.affectedRows += mysql_affected_rows(mysql);
            if (mysql_insert_id(mysql) != 0) outcome.insertId = mysql_insert_id(mysql);
        } else {
            return false;
        }
        const int next = mysql_next_result(mysql);
        if (next < 0) return true;
        if (next > 0) return false;
    }
}

// The failure in words, and what a lost connection means for the statement.
void describeFailure(SQLConsoleOutcome& outcome, SQLSession& session, const QString& statement,
    const SQLConsoleSession::Inbox& inbox)
{
    MYSQL* mysql = session.handle();
    const unsigned number = mysql_errno(mysql);
    if (outcome.error.isEmpty()) outcome.error = QString::fromStdString(serverErrorText(mysql));
    outcome.cancelled = number == kInterrupted || inbox.cancelRequested.load();
    placeError(outcome, statement);
    if (!isConnectionLoss(number)) return;
    // The server drops an open transaction with its connection.
    session.close();
    if (sqlOnlyReads(statement)) {
        outcome.error += QStringLiteral(" The connection was lost; the next statement opens it again.");
        return;
    }
    // Running a write again could carry it out twice.
    outcome.outcomeUnknown = true;
    outcome.error += QStringLiteral(
        " The connection was lost before the server's answer came, so the outcome is unknown: the statement may or "
        "may not have been carried out. Look at the data it changes before you go on; the next statement opens the "
        "connection again.");
}

SQLConsoleOutcome runStatement(SQLSession& session, const SQLCreds& creds, const SQLLimits& limits,
    const QString& statement, std::size_t rowLimit, SQLConsoleSession::Inbox& inbox)
{
    SQLConsoleOutcome outcome;
    const auto started = Clock::now();
    ensureOpen(session, creds, limits);
    MYSQL* mysql = session.handle();
    if (!sendAndRead(mysql, statement.toUtf8(), rowLimit, outcome, inbox)) {
        describeFailure(outcome, session, statement, inbox);
    } else {
        outcome.ok = true;
        outcome.cancelled = inbox.cancelRequested.load();
        if (mysql_warning_count(mysql) > 0)
            outcome.warnings = SQLSession::readWarnings(mysql).value_or(std::vector<SQLWarning>{});
    }
    outcome.inTransaction = session.isOpen() && serverInTransaction(session.handle());
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return outcome;
}

std::uint64_t exportStatement(SQLSession& session, const SQLCreds& creds, const SQLLimits& limits,
    const QByteArray& sql, const QString& path, const SQLExportOptions& options, SQLConsoleSession::Inbox& inbox)
{
    ensureOpen(session, creds, limits);
    MYSQL* mysql = session.handle();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(sqlCannotWrite(path, file.errorString()).toStdString());
    const Running running(inbox.running, mysql);
    if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
        throw std::runtime_error(serverErrorText(mysql));
    MYSQL_RES* res = mysql_use_result(mysql);
    if (!res) {
        // Let the connection finish what the statement gave before failing.
        while (mysql_next_result(mysql) == 0) {
            if (MYSQL_RES* more = mysql_use_result(mysql)) mysql_free_result(more);
        }
        if (mysql_errno(mysql)) throw std::runtime_error(serverErrorText(mysql));
        throw std::runtime_error("The statement gives no rows to export.");
    }
    const unsigned fieldCount = mysql_num_fields(res);
    const SQLExportWriter writer(options, sqlColumnsOf(res));
    QByteArray buffer;
    constexpr qsizetype kFlushAt = 1 << 20;
    buffer.reserve(kFlushAt + 4096);
    writer.appendHeader(buffer);
    std::uint64_t written = 0;
    bool writeFailed = false;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        for (unsigned i = 0; i < fieldCount; ++i) writer.appendCell(buffer, int(i), row[i], qsizetype(lengths[i]));
        writer.endRow(buffer);
        ++written;
        if (buffer.size() >= kFlushAt && !writeFailed) {
            writeFailed = file.write(buffer) != buffer.size();
            buffer.clear();
        }
    }
    const bool readFailed = mysql_errno(mysql) != 0;
    const std::string readError = readFailed ? serverErrorText(mysql) : std::string();
    mysql_free_result(res);
    while (mysql_next_result(mysql) == 0) {
        if (MYSQL_RES* more = mysql_use_result(mysql)) mysql_free_result(more);
    }
    if (readFailed) throw std::runtime_error(readError);
    if (!writeFailed) writeFailed = file.write(buffer) != buffer.size() || !commitWhole(file);
    if (writeFailed) throw std::runtime_error(sqlCannotWrite(path, writeFailureReason(file)).toStdString());
    return written;
}

} // namespace

namespace {
// The consoles with an open transaction, by server and database.
std::mutex openTransactionsMutex;
std::multiset<QString> openTransactions;

QString serverKey(const SQLCreds& creds)
{
    return creds.host.toLower() + QLatin1Char(':') + QString::number(creds.port) + QLatin1Char('/')
        + creds.databaseName;
}
} // namespace

bool SQLConsoleSession::anyOpenTransaction(const SQLCreds& creds)
{
    std::lock_guard lock(openTransactionsMutex);
    return openTransactions.count(serverKey(creds)) > 0;
}

void SQLConsoleSession::setInTransaction(bool open)
{
    if (open == inTransaction_) return;
    inTransaction_ = open;
    std::lock_guard lock(openTransactionsMutex);
    if (open) {
        openTransactions.insert(serverKey(creds_));
    } else if (auto it = openTransactions.find(serverKey(creds_)); it != openTransactions.end()) {
        openTransactions.erase(it);
    }
}

SQLLimits SQLConsoleSession::consoleLimits()
{
    SQLLimits limits;
    limits.reply = std::chrono::hours(8);
    return limits;
}

SQLConsoleSession::SQLConsoleSession(SQLCreds creds, SQLLimits limits, QObject* parent)
    : QObject(parent),
      creds_(std::move(creds)),
      limits_(limits),
      connection_(std::make_unique<SQLConnection>(limits)),
      inbox_(std::make_shared<Inbox>())
{
    inbox_->receiver = this;
    watch_ = std::make_unique<SQLConnection>(watchLimits());
    watchdog_ = new QTimer(this);
    connect(watchdog_, &QTimer::timeout, this, &SQLConsoleSession::watchSilence);
    setSilenceLimit(kDefaultSilenceLimit);
}

void SQLConsoleSession::setSilenceLimit(std::chrono::milliseconds limit)
{
    silenceLimit_ = std::max(limit, std::chrono::milliseconds(100));
    watchdog_->setInterval(int(std::min<std::chrono::milliseconds::rep>(1000, silenceLimit_.count() / 4 + 1)));
}

// The second connection waits for the server no longer than a quarter of the
// silence limit (between 1 and 10 s): it is there to find out quickly.
SQLLimits SQLConsoleSession::watchLimits() const
{
    SQLLimits limits = limits_;
    const auto wait = std::clamp<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(silenceLimit_) / 4, std::chrono::seconds(1),
        std::chrono::seconds(10));
    limits.reply = wait;
    limits.connect = std::min<std::chrono::milliseconds>(limits.connect, wait);
    return limits;
}

namespace {
const char* const kStatementStopped = "The statement has stopped";
} // namespace

void SQLConsoleSession::watchSilence()
{
    const unsigned long id = inbox_->running.load();
    if (id == 0 || lookingIntoSilence_ || inbox_->silentFor() < silenceLimit_) return;
    lookingIntoSilence_ = true;
    async::startDetached(lookIntoSilence(id), "Looking into a silent console statement");
}

QCoro::Task<void> SQLConsoleSession::lookIntoSilence(unsigned long threadId)
{
    const async::CancelToken alive = lookingUp_.renew();
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(inbox_->silentFor()).count();
    std::optional<QString> command;
    QString unreachable;
    try {
        auto asking = runJob<std::optional<QString>>(
            [creds = creds_, limits = watchLimits(), threadId](SQLSession& session) -> std::optional<QString> {
                openSecondConnection(session, creds, limits);
                const auto found = session.execute(
                    "SELECT COMMAND FROM information_schema.PROCESSLIST WHERE ID = " + QByteArray::number(qulonglong(threadId)),
                    {});
                if (found.rows.empty()) return QStringLiteral("gone");
                return found.rows.front().at(0).value_or(QString());
            },
            alive, watch_.get());
        command = co_await asking;
    } catch (const std::exception& e) {
        unreachable = QString::fromUtf8(e.what());
    }
    // The console has gone meanwhile.
    if (alive.cancelled()) co_return;
    lookingIntoSilence_ = false;
    // The statement ended meanwhile: nothing to tell.
    if (inbox_->running.load() != threadId) co_return;
    inbox_->heard();
    if (!command) {
        emit silent(QStringLiteral("No answer from the server for %1 s, and it cannot be reached on a second "
                                   "connection (%2). Cancel closes the connection; the outcome of the statement is "
                                   "then unknown.")
                        .arg(waited)
                        .arg(unreachable));
    } else if (*command == QLatin1String("Sleep") || *command == QLatin1String("gone")) {
        // The server is done with it, but its answer never came.
        qCWarning(lcSql) << "The console's statement got no answer; its connection is closed";
        connection_->interrupt();
        emit silent(QStringLiteral("No answer from the server for %1 s, and the server is not running the statement: "
                                   "its answer was lost. The connection is closed.")
                        .arg(waited));
    } else {
        emit silent(
            QStringLiteral("No answer from the server for %1 s: the server is still running the statement.").arg(waited));
    }
}

SQLConsoleSession::~SQLConsoleSession()
{
    // Closing the connection ends its transaction.
    setInTransaction(false);
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->receiver = nullptr;
    }
    inbox_->shownSignal.notify_all();
    // A statement still running would keep the connection's thread busy:
    // stop it. Closing the connection drops an open transaction.
    if (const unsigned long id = inbox_->running.load()) {
        async::startDetached(SQLHelper::killQuery(creds_, limits_, id), "Stopping a closed console's statement");
    }
}

QByteArray SQLConsoleSession::csvField(const char* bytes, qsizetype length)
{
    QByteArray out;
    sqlAppendCsvField(out, bytes, length);
    return out;
}

bool SQLConsoleSession::isRunning() const
{
    return inbox_->running.load() != 0;
}

void SQLConsoleSession::drain()
{
    std::deque<Inbox::Item> items;
    {
        std::lock_guard lock(inbox_->mutex);
        items.swap(inbox_->items);
        inbox_->posted = false;
    }
    bool started = false;
    for (Inbox::Item& item : items) {
        started = started || item.columns;
        if (item.columns) emit resultStarted(item.index, item.columns);
        if (item.rows) emit rowsArrived(item.index, item.rows);
    }
    // Once the events queued by now (the paint of those rows among them)
    // are handled, the reading goes on.
    if (started) QTimer::singleShot(0, this, [inbox = inbox_] { inbox->markShown(); });
}

template <typename T, typename Work>
QCoro::Task<T> SQLConsoleSession::runJob(Work work, async::CancelToken cancel, SQLConnection* connection)
{
    auto job = std::make_shared<SQLTypedJob<T>>(std::function<T(SQLSession&)>(std::move(work)));
    QFuture<T> future = job->future();
    (connection ? connection : connection_.get())->enqueue(std::move(job), SQLJobOptions{.cancel = std::move(cancel)});
    return async::takeResult(std::move(future));
}

QCoro::Task<void> SQLConsoleSession::open()
{
    const async::CancelToken alive = opening_.renew();
    auto opening = runJob<bool>(
        [creds = creds_, limits = limits_](SQLSession& session) {
            ensureOpen(session, creds, limits);
            return true;
        },
        alive);
    co_await opening;
    // The console may have been closed while its connection was being made.
    if (alive.cancelled()) co_return;
    // Without the second connection the console still works; Cancel then
    // closes the first one.
    auto watching = runJob<bool>(
        [creds = creds_, limits = watchLimits()](SQLSession& session) {
            openSecondConnection(session, creds, limits);
            return true;
        },
        alive, watch_.get());
    try {
        co_await watching;
    } catch (const std::exception& e) {
        qCWarning(lcSql) << "The console has no second connection:" << e.what();
    }
}

QCoro::Task<SQLConsoleOutcome> SQLConsoleSession::run(QString statement, std::size_t rowLimit)
{
    inbox_->cancelRequested = false;
    const async::CancelToken alive = statement_.renew();
    auto running = runJob<SQLConsoleOutcome>(
        [creds = creds_, limits = limits_, statement, rowLimit, inbox = inbox_](
            SQLSession& session) { return runStatement(session, creds, limits, statement, rowLimit, *inbox); },
        alive);
    watchdog_->start();
    SQLConsoleOutcome outcome = co_await running;
    if (!alive.cancelled()) {
        watchdog_->stop();
        // Every row read is handed over before the outcome.
        drain();
        setInTransaction(outcome.inTransaction);
    }
    co_return outcome;
}

QCoro::Task<std::uint64_t> SQLConsoleSession::exportCsv(QString statement, QString path, QByteArray nullMarker)
{
    return exportResult(std::move(statement), std::move(path), SQLExportOptions{SQLExportFormat::CSV, nullMarker});
}

QCoro::Task<std::uint64_t> SQLConsoleSession::exportResult(QString statement, QString path, SQLExportOptions options)
{
    auto exporting = runJob<std::uint64_t>(
        [creds = creds_, limits = limits_, sql = statement.toUtf8(), path, options, inbox = inbox_](
            SQLSession& session) { return exportStatement(session, creds, limits, sql, path, options, *inbox); },
        statement_.renew());
    co_return co_await exporting;
}

QCoro::Task<bool> SQLConsoleSession::cancel()
{
    const unsigned long id = inbox_->running.load();
    if (id == 0) co_return false;
    inbox_->cancelRequested = true;
    qCInfo(lcSql) << "Cancelling the console's statement on connection" << id;
    auto stopping = killOrCut(id);
    co_return co_await stopping;
}

// KILL QUERY over the second connection; when it cannot be sent, or the
// statement has not stopped a moment after it, the first connection is
// closed from this side.
QCoro::Task<bool> SQLConsoleSession::killOrCut(unsigned long threadId)
{
    const async::CancelToken alive = stopping_.renew();
    bool killed = false;
    try {
        auto killing = runJob<bool>(
            [creds = creds_, limits = watchLimits(), threadId](SQLSession& session) {
                killQueryOver(session, creds, limits, threadId);
                return true;
            },
            alive, watch_.get());
        killed = co_await killing;
    } catch (const std::exception& e) {
        qCWarning(lcSql) << "KILL QUERY could not be sent:" << e.what();
    }
    if (alive.cancelled()) co_return false;
    if (killed) {
        const auto grace = watchLimits().reply;
        const auto until = Clock::now() + grace;
        // The inbox outlives the console: its statement may still be running.
        const std::shared_ptr<const Inbox> inbox = inbox_;
        while (!alive.cancelled() && inbox->running.load() == threadId && Clock::now() < until) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        }
        if (alive.cancelled()) co_return true;
    }
    if (inbox_->running.load() == threadId) {
        qCWarning(lcSql) << "The console's statement did not stop; its connection is closed";
        connection_->interrupt();
    }
    co_return true;
}

QCoro::Task<void> SQLConsoleSession::endTransaction(bool commit)
{
    const async::CancelToken alive = ending_.renew();
    auto ending = runJob<bool>(
        [commit](SQLSession& session) {
            if (!session.isOpen()) return false;
            const QByteArray sql = commit ? QByteArray("COMMIT") : QByteArray("ROLLBACK");
            if (mysql_real_query(session.handle(), sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
                throw std::runtime_error(serverErrorText(session.handle()));
            return serverInTransaction(session.handle());
        },
        alive);
    const bool stillOpen = co_await ending;
    if (!alive.cancelled()) setInTransaction(stillOpen);
}

QCoro::Task<std::map<QString, QStringList>> SQLConsoleSession::fetchNames()
{
    auto fetching = runJob<std::map<QString, QStringList>>([creds = creds_, limits = limits_](SQLSession& session) {
        ensureOpen(session, creds, limits);
        const auto result = session.execute("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS "
                                            "WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME, ORDINAL_POSITION",
            {creds.databaseName});
        std::map<QString, QStringList> names;
        for (const SQLRow& row : result.rows) {
            names[row.at(0).value_or(QString())].append(row.at(1).value_or(QString()));
        }
        return names;
    },
        naming_.renew());
    co_return co_await fetching;
}

} // namespace vantrel
