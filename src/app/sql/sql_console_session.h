#pragma once
// The connection of one SQL console: the statements a person types, run as
// they are typed on a connection of the console's own (the project's settings:
// TCP, verified TLS, restricted authentication), one at a time on its thread.
//
// Rows are read as the server sends them: every result set is announced
// (resultStarted) and its rows arrive in chunks (rowsArrived) while the
// statement still runs, up to the row limit; the rest are counted, not kept.
// Other statements give their affected rows, last insert id and warnings.
// A second connection, made when the console opens, watches the first: a
// statement that hears nothing from the server for the silence limit is
// looked up in the server's process list (still running there, or its
// answer lost), and `cancel` sends KILL QUERY over it, or, when the server
// cannot be reached or the statement does not stop, closes the first
// connection from this side; the outcome of a write is then unknown.
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "core/creds.h"
#include "core/task_slot.h"
#include "sql/sql_export.h"
#include "sql/sql_limits.h"
#include "sql/sql_records.h"
#include "sql/sql_row.h"

class QTimer;

namespace vantrel {

class SQLConnection;

// How one statement ended.
struct SQLConsoleOutcome {
    bool ok = false;
    bool cancelled = false;
    // The server's message ("ERROR 1064 (42000): …") when it failed.
    QString error;
    // Where the server placed the fault, when it says: the line (from 1) of
    // the statement and the offset in the statement's text.
    std::optional<int> errorLine;
    std::optional<qsizetype> errorOffset;
    // Row-returning results: how many there were, the rows read and kept.
    int resultSets = 0;
    std::uint64_t rowsRead = 0;
    std::uint64_t rowsKept = 0;
    bool rowLimitReached = false;
    // For statements that give no rows.
    bool changed = false;
    std::uint64_t affectedRows = 0;
    std::uint64_t insertId = 0;
    std::vector<SQLWarning> warnings;
    std::chrono::milliseconds elapsed{0};
    // A transaction is open on the connection after the statement.
    bool inTransaction = false;
    // The connection was lost before the server's answer came to a statement
    // that writes: it may or may not have been carried out.
    bool outcomeUnknown = false;
};

class SQLConsoleSession : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kDefaultRowLimit = 100000;

    // Statements may run long in a console: the server is waited for this
    // long before the connection is given up (Cancel stops them sooner).
    static SQLLimits consoleLimits();

    explicit SQLConsoleSession(SQLCreds creds, SQLLimits limits = consoleLimits(), QObject* parent = nullptr);
    ~SQLConsoleSession() override;

    // Opens the console's connection; throws with the reason it failed.
    QCoro::Task<void> open();
    // Runs `statement` exactly as given. Rows past `rowLimit` are counted only.
    QCoro::Task<SQLConsoleOutcome> run(QString statement, std::size_t rowLimit = kDefaultRowLimit);
    // Runs `statement` again and writes every row of its first result to
    // `path` (see SQLExportWriter), row by row as they are read, keeping
    // none; gives the number of rows written.
    QCoro::Task<std::uint64_t> exportResult(QString statement, QString path, SQLExportOptions options);
    // The same as CSV, NULL written as `nullMarker`.
    static constexpr const char* kDefaultNullMarker = "\\N";
    QCoro::Task<std::uint64_t> exportCsv(QString statement, QString path, QByteArray nullMarker = kDefaultNullMarker);
    // Stops the statement running, if one is (KILL QUERY); false when none was.
    QCoro::Task<bool> cancel();
    // COMMIT or ROLLBACK of the open transaction.
    QCoro::Task<void> endTransaction(bool commit);
    // Table name -> its column names, for completions.
    QCoro::Task<std::map<QString, QStringList>> fetchNames();

    // How long a statement may hear nothing from the server before the
    // console looks into it (60 s unless set).
    static constexpr std::chrono::seconds kDefaultSilenceLimit{60};
    void setSilenceLimit(std::chrono::milliseconds limit);
    std::chrono::milliseconds silenceLimit() const { return silenceLimit_; }

    bool isRunning() const;
    bool inTransaction() const { return inTransaction_; }
    // True while a console of this process holds an open transaction on the
    // server and database of `creds` (the lock a browser's write waits for
    // may be its own).
    static bool anyOpenTransaction(const SQLCreds& creds);
    const SQLCreds& creds() const { return creds_; }

    // Text for writing CSV: quoted when it holds a comma, quote or line break.
    static QByteArray csvField(const char* bytes, qsizetype length);

signals:
    // A result set `index` (from 0, within the statement) begins.
    void resultStarted(int index, std::shared_ptr<const vantrel::SQLResultColumns> columns);
    // More rows of result set `index`, in order.
    void rowsArrived(int index, std::shared_ptr<const vantrel::SQLResultData> rows);
    // What the console found out about a statement that heard nothing from
    // the server for the silence limit, in words for the user.
    void silent(const QString& text);

public:
    // Shared with the connection's thread (defined in the .cpp).
    struct Inbox;

private:
    void drain();
    void setInTransaction(bool open);
    // Runs `work` on the first connection (or `connection`); dropped while
    // it waits once `cancel` is.
    template <typename T, typename Work>
    QCoro::Task<T> runJob(Work work, async::CancelToken cancel, SQLConnection* connection = nullptr);
    void watchSilence();
    QCoro::Task<void> lookIntoSilence(unsigned long threadId);
    QCoro::Task<bool> killOrCut(unsigned long threadId);
    SQLLimits watchLimits() const;

    SQLCreds creds_;
    SQLLimits limits_;
    std::chrono::milliseconds silenceLimit_ = kDefaultSilenceLimit;
    std::unique_ptr<SQLConnection> connection_;
    // The second connection: process list look-ups and KILL QUERY.
    std::unique_ptr<SQLConnection> watch_;
    QTimer* watchdog_ = nullptr;
    bool lookingIntoSilence_ = false;
    std::shared_ptr<Inbox> inbox_;
    bool inTransaction_ = false;
    // The work of each kind in flight; after the connections, so that their
    // jobs still waiting are dropped first when the console goes, and work
    // that resumes after that sees its token cancelled.
    async::TaskSlot opening_;
    async::TaskSlot statement_;
    async::TaskSlot lookingUp_;
    async::TaskSlot stopping_;
    async::TaskSlot ending_;
    async::TaskSlot naming_;
};

} // namespace vantrel
