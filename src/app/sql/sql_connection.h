#pragma once
// The MySQL connection of one helper and the thread that carries it.
//
// MariaDB Connector/C is blocking, so every statement runs on one worker
// thread, one at a time, in the order the jobs were queued. The caller gets a
// QFuture per job. Destroying the connection never waits for the thread: it
// fails the jobs still queued, gives up a connect in progress, asks the thread
// to close the connection after the statement in progress, and hands the
// thread over to be joined once it has finished. No thread outlives the
// application: when it ends, every connection thread still running is stopped
// (its statement cut off) and joined (joinConnectionThreads).
#include <QFuture>
#include <QPromise>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "core/creds.h"
#include "core/failure.h"
#include "core/task_slot.h"
#include "sql/sql_limits.h"
#include "sql/sql_records.h"
#include "sql/connect_failure.h"
#include "sql/tls_peer_check.h"
#include "sql/sql_row.h"

typedef struct st_mysql MYSQL;
namespace vantrel { class SSHTunnel; }
typedef struct st_mysql_stmt MYSQL_STMT;
typedef struct st_mysql_res MYSQL_RES;

namespace vantrel {

// A value bound to a statement's placeholder: text, an integer (LIMIT,
// OFFSET), NULL, or bytes sent as they are (binary columns and their keys).
using SQLParam = std::variant<QString, std::int64_t, std::nullptr_t, QByteArray>;

// The names and value kinds of a result's columns.
std::shared_ptr<const SQLResultColumns> sqlColumnsOf(MYSQL_RES* meta);

// The connection broke under a statement: the server went away, closed or
// killed the connection, or the network failed.
class SQLConnectionLost : public std::runtime_error, public FailureSource {
public:
    SQLConnectionLost(const std::string& text, unsigned number) : std::runtime_error(text), number(number) { }
    Failure failure() const override;
    unsigned number;
};

// The server stopped answering: nothing came back within the reply limit.
// The connection is closed; the next statement opens it again.
class SQLNoReply : public std::runtime_error, public FailureSource {
public:
    SQLNoReply(std::chrono::milliseconds limit, bool changeMayHaveBeenSaved);
    Failure failure() const override;
    // The text every such failure starts with.
    static const char* const kPrefix;
    const bool changeMayHaveBeenSaved;
};

// The connection broke under a COMMIT before its answer came: the server may
// or may not have carried it out. The connection is closed.
class SQLAnswerLost : public std::runtime_error, public FailureSource {
public:
    SQLAnswerLost(const std::string& text, unsigned long threadId) : std::runtime_error(text), threadId(threadId) { }
    Failure failure() const override;
    // The server's id of the connection that was lost.
    unsigned long threadId;
};

// The connection broke under a write outside a transaction and was opened
// again: the server may or may not have carried the write out.
class SQLWriteOutcomeUnknown : public std::runtime_error, public FailureSource {
public:
    using std::runtime_error::runtime_error;
    Failure failure() const override;
};

// The server refused a statement with an error of its own (a syntax error, a
// duplicate key, a missing table): the connection stays open.
class SQLServerError : public std::runtime_error, public FailureSource {
public:
    SQLServerError(const std::string& text, unsigned number) : std::runtime_error(text), number(number) { }
    Failure failure() const override;
    unsigned number;
};

// Why the last attempt to open a connection failed.
struct SQLOpenError {
    unsigned number = 0; // 0: refused by our own checks (settings, no TLS)
    std::string text;
    // The typed failure behind it when it had one (SSHTunnelError, TLSPeerCheckError).
    std::exception_ptr cause = nullptr;
    // The one reason it failed, and the message for the user saying what to do.
    SQLConnectReason reason = SQLConnectReason::other;
    QString message;
    // The certificate the server showed when it was not accepted.
    std::optional<ServerCertificate> certificate;
};

struct SQLStatementResult {
    std::shared_ptr<const SQLResultColumns> columns; // null when the statement gives no rows
    std::vector<SQLRow> rows;
    // For an UPDATE the rows the condition matched, changed or not.
    std::uint64_t affectedRows = 0;
    // The value the server gave an AUTO_INCREMENT column of an inserted row.
    std::uint64_t insertId = 0;
    // What the server said about a write it carried out.
    std::vector<SQLWarning> warnings;

    void setData(std::shared_ptr<const SQLResultData> data);
};

// How another thread stops a session's thread: a connect in progress is
// given up as soon as stop() is called, and cut() ends the statement in
// progress by shutting the connection's socket down.
class SQLStopSignal {
public:
    SQLStopSignal();
    ~SQLStopSignal();
    SQLStopSignal(const SQLStopSignal&) = delete;
    SQLStopSignal& operator=(const SQLStopSignal&) = delete;

    void stop();
    bool stopped() const { return stopped_.load(); }
    void cut();
    // Shuts the socket of the connection open now down, once: the statement
    // in progress fails as on a lost connection, and the next one opens a
    // new connection as usual.
    void interrupt();
    // Readable once stop() was called; -1 when none could be made.
    int wakeFd() const { return wakeFd_; }
    // The socket of the open connection, set by the session's thread.
    void setSocket(int fd);

private:
    int wakeFd_ = -1;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    int socket_ = -1;
    bool cut_ = false;
};

// Stops every connection thread still running and joins it: a connect is
// given up at once, a statement gets `grace` to finish and is then cut off.
// Runs by itself when the application object is destroyed; a program without
// one calls it before it returns from main. Returns how many threads did not
// end even then (and were left running): none, unless the connector hangs.
int joinConnectionThreads(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// The open connection, used only on the worker thread.
class SQLSession {
public:
    // `running`, when given, holds the server's id of this connection while a
    // statement runs on it, and 0 otherwise, for KILL QUERY from elsewhere.
    // `stop`, when given, lets another thread give up a connect or cut the
    // connection off.
    explicit SQLSession(std::atomic<unsigned long>* running = nullptr, SQLStopSignal* stop = nullptr)
        : running_(running), stop_(stop)
    { }
    ~SQLSession();
    SQLSession(const SQLSession&) = delete;
    SQLSession& operator=(const SQLSession&) = delete;

    // Connects with the fixed settings (TCP, verified TLS, restricted
    // authentication, utf8mb4), giving up after `limits.connect` (whole
    // seconds, at least one); a statement then waits at most `limits.reply`
    // for the server, and at most three quarters of it for a row lock (the
    // server then fails it with error 1205 and the connection stays open).
    // False on any failure; never throws.
    bool open(const SQLCreds& creds, const SQLLimits& limits = {});
    void close();
    // Why the last open() failed; number 0 when it did not reach the server's verdict.
    const SQLOpenError& openError() const { return openError_; }
    // True for the numbers of a refused user name or password, or of an
    // authentication method the server and the connector could not agree on.
    static bool isAccessDenied(unsigned number);
    // The text every failure to log in again after such a refusal starts with.
    static const char* const kAccessDeniedPrefix;
    bool isOpen() const { return mysql_ != nullptr; }
    bool isMariaDB() const { return mariaDB_; }
    // The open connection itself, for a caller that reads results as they
    // arrive (the SQL console); null when closed.
    MYSQL* handle() const { return mysql_; }
    // An UPDATE reports the rows its condition matched (the default), or, when
    // false, the rows it changed, as the server counts them. Applies from the
    // next open().
    void setCountMatchedRows(bool matched) { countMatchedRows_ = matched; }

    // Runs the statement and reads all of its rows as text. With parameters
    // it is prepared (or reused) and every parameter bound; without, it goes
    // as it is. Throws std::runtime_error with the client's error number and
    // message.
    //
    // A connection found broken (or left closed by a failed reopening) is
    // opened again once, with the settings of the last open(). A read is then
    // run again; a write only when the server cannot have run it, otherwise
    // the failure says that it may have been carried out.
    //
    // A server that does not answer within the reply limit is not waited for
    // again: the statement fails with SQLNoReply and the connection is closed,
    // to be opened again by the next statement.
    SQLStatementResult execute(const QByteArray& sql, const std::vector<SQLParam>& params);

    // Runs `work` in a transaction: committed when `work` returns true,
    // rolled back when it returns false or throws. Inside it a broken
    // connection is never opened again, so that no statement of `work` runs
    // outside the transaction. A COMMIT whose answer is lost fails with
    // SQLAnswerLost.
    bool inTransaction(const std::function<bool()>& work);

    // After SQLAnswerLost: opens this connection again and ends what is left
    // of the lost one on the server (KILL CONNECTION), waiting at most the
    // reply limit until it is gone, so that whatever it was doing has either
    // happened or never will. What the rows hold then is final. False when
    // that cannot be made sure of.
    bool endLostConnection(unsigned long threadId);

    // The settings of the last open(), none before it.
    const std::optional<SQLCreds>& creds() const { return creds_; }

    // The server's warnings of the last statement run on `mysql` (SHOW
    // WARNINGS); none when they cannot be read.
    static std::optional<std::vector<SQLWarning>> readWarnings(MYSQL* mysql);

private:
    SQLStatementResult executeOnce(const QByteArray& sql, const std::vector<SQLParam>& params);
    // The rows of a prepared statement that has run, every value as text.
    std::shared_ptr<SQLResultData> fetchRows(MYSQL_STMT* stmt, MYSQL_RES* meta);
    void capLockWaits(unsigned replySeconds);
    bool reopen();
    [[noreturn]] void failToReopen(const std::string& lost, unsigned number);
    // SHOW WARNINGS on this connection; fails like a statement when unreadable.
    std::vector<SQLWarning> warnings();
    // Opens the connection again, or fails with SQLNoReply (the server kept
    // silent) or SQLConnectionLost with `lost`.
    void reopenOrFail(const std::string& lost, unsigned number);
    bool silentSince(std::chrono::steady_clock::time_point start) const;
    [[noreturn]] void giveUp(bool changeMayHaveBeenSaved);
    SQLStatementResult executeText(const QByteArray& sql);
    MYSQL_STMT* prepared(const QByteArray& sql);
    void dropStatement(const QByteArray& sql);
    [[noreturn]] void failWith(MYSQL_STMT* stmt);

    MYSQL* mysql_ = nullptr;
    bool mariaDB_ = false;
    std::optional<SQLCreds> creds_;
    SQLLimits limits_;
    std::atomic<unsigned long>* running_ = nullptr;
    SQLStopSignal* stop_ = nullptr;
    SQLOpenError openError_;
    // The SSH tunnel the connection goes through, kept while the session lives.
    std::shared_ptr<SSHTunnel> tunnel_;
    bool inTransaction_ = false;
    bool countMatchedRows_ = true;
    // Recently used statements, most recent last.
    std::vector<std::pair<QByteArray, MYSQL_STMT*>> statements_;
};

// What a job's caller may ask of the connection: `cancel` drops the job
// while it waits in the queue (it fails with vantrel::Cancelled and never
// runs); a `cancellable` job that runs already has its statement ended by
// KILL QUERY, sent over a short-lived second connection, and fails with
// Cancelled too. For statements that only read (a page of rows, the
// console's): a write cut off half-way is left to end on its own.
struct SQLJobOptions {
    async::CancelToken cancel;
    bool cancellable = false;
};

class SQLJob {
public:
    virtual ~SQLJob() = default;
    // True for the one caller that may run or fail a queued job.
    bool claim() { return !claimed_.exchange(true); }
    virtual void run(SQLSession& session) = 0;
    virtual void fail(std::exception_ptr error) = 0;

protected:
    // The work was cancelled while it ran: its result is not wanted.
    bool cancelled() const { return cancel_.cancelled(); }

private:
    friend class SQLConnection;
    std::atomic<bool> claimed_{false};
    async::CancelToken cancel_;
    async::CancelToken::Subscription cancelWatch_;
    // The connection's number for the job (KILL QUERY only ever reaches
    // the job it was meant for).
    std::uint64_t number_ = 0;
};

template <typename T> class SQLTypedJob final : public SQLJob {
public:
    explicit SQLTypedJob(std::function<T(SQLSession&)> work) : work_(std::move(work)) { promise_.start(); }
    ~SQLTypedJob() override
    {
        if (!settled_.exchange(true)) {
            promise_.setException(std::make_exception_ptr(std::runtime_error("The statement was dropped")));
            promise_.finish();
        }
    }
    QFuture<T> future() { return promise_.future(); }

    void run(SQLSession& session) override
    {
        try {
            T value = work_(session);
            if (cancelled()) throw Cancelled();
            succeed(std::move(value));
        } catch (...) {
            fail(cancelled() ? std::make_exception_ptr(Cancelled()) : std::current_exception());
        }
    }
    void fail(std::exception_ptr error) override
    {
        if (settled_.exchange(true)) return;
        promise_.setException(error);
        promise_.finish();
    }
    // Settles the job with a value unless it is settled already.
    void succeed(T value)
    {
        if (settled_.exchange(true)) return;
        promise_.addResult(std::move(value));
        promise_.finish();
    }

private:
    std::function<T(SQLSession&)> work_;
    QPromise<T> promise_;
    std::atomic<bool> settled_{false};
};

// Opens `session` with `creds` and `limits` unless it is open already: the
// second connection beside a statement (KILL QUERY, process list look-ups).
// Throws std::runtime_error "no second connection to the server (why)".
void openSecondConnection(SQLSession& session, const SQLCreds& creds, const SQLLimits& limits);

// KILL QUERY for the server's connection `threadId`, sent over `session`
// (opened with `creds` and `limits` first when it is closed): the statement
// running there ends, the connection stays. Throws std::runtime_error when
// the session cannot be opened or the server refuses.
void killQueryOver(SQLSession& session, const SQLCreds& creds, const SQLLimits& limits, unsigned long threadId);

class SQLConnection {
public:
    explicit SQLConnection(SQLLimits limits = {});
    ~SQLConnection();
    SQLConnection(const SQLConnection&) = delete;
    SQLConnection& operator=(const SQLConnection&) = delete;

    // Queues a job behind the ones already queued.
    void enqueue(std::shared_ptr<SQLJob> job, SQLJobOptions options = {});

    const SQLLimits& limits() const { return limits_; }
    // Cuts the statement in progress off from any thread (SQLStopSignal::interrupt).
    void interrupt() { shared_->stop.interrupt(); }
    // The server's id of the connection while a statement runs on it; 0 when
    // it is idle.
    unsigned long runningThreadId() const { return shared_->running.load(); }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::shared_ptr<SQLJob>> queue;
        bool stopping = false;
        std::atomic<unsigned long> running{0};
        SQLStopSignal stop;
        std::atomic<bool> finished{false};
        // The login of the open connection, for the second connection that
        // ends a cancelled statement (under `mutex`).
        std::optional<SQLCreds> creds;
        std::uint64_t lastJobNumber = 0;
        // The number of the cancellable job running now, 0 for none; held
        // while KILL QUERY is sent, so that the job cannot give way to the
        // next one on the same connection meanwhile.
        std::mutex runningJobMutex;
        std::uint64_t runningJob = 0;
    };
    struct Threads;
    static void loop(std::shared_ptr<Shared> shared);
    static void runJob(Shared& shared, SQLSession& session, SQLJob& job);
    // Drops the job when still queued; ends its statement when it runs and may be.
    static void cancelJob(const std::weak_ptr<Shared>& shared, const std::weak_ptr<SQLJob>& job, bool cancellable);
    static void killRunningJob(std::shared_ptr<Shared> shared, std::uint64_t job);
    // Fails the jobs still queued and asks the thread to end.
    static void stopThread(Shared& shared);
    friend int joinConnectionThreads(std::chrono::milliseconds grace);

    SQLLimits limits_;
    std::shared_ptr<Shared> shared_;
};

} // namespace vantrel
