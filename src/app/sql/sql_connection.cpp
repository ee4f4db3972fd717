#include "sql/sql_connection.h"

#include <mysql.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/thread_state.h"
#include "sql/sql_log.h"
#include "sql/tls_trust.h"
#include "sql/ssh_tunnel.h"

namespace vantrel {

namespace {

constexpr size_t kStatementCacheSize = 16;
constexpr unsigned long kInitialValueBuffer = 256;

void initLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

std::string errorText(unsigned number, const char* sqlState, const char* message)
{
    std::string text = "ERROR " + std::to_string(number);
    if (sqlState && *sqlState) text += std::string(" (") + sqlState + ")";
    text += ": ";
    text += message ? message : "";
    return text;
}

const char* const kCannotReopen
    = "ERROR 2006 (HY000): The connection to the server was lost and could not be opened again.";

// Client and server errors that mean the connection is gone.
bool isConnectionLoss(unsigned number)
{
    switch (number) {
    case 2006: // server has gone away
    case 2013: // lost connection during query
    case 2026: // TLS error on an open connection: the peer closed it
    case 2055: // lost connection (extended)
    case 1927: // connection was killed
    case 1053: // server shutdown in progress
    case 4031: // disconnected by the server after inactivity
        return true;
    default:
        return false;
    }
}

bool isRead(const QByteArray& sql)
{
    const QByteArray head = sql.trimmed().left(6).toUpper();
    return head == "SELECT" || head.startsWith("SHOW");
}

unsigned wholeSeconds(std::chrono::milliseconds limit)
{
    return static_cast<unsigned>(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(limit).count()));
}

std::string noReplyText(std::chrono::milliseconds limit, bool changeMayHaveBeenSaved)
{
    std::string text
        = std::string(SQLNoReply::kPrefix) + " (no reply within " + std::to_string(wholeSeconds(limit)) + " s).";
    if (changeMayHaveBeenSaved) text += " The change may or may not have been saved.";
    return text;
}

// Publishes the connection's id for the time a statement runs on it.
class RunningMark {
public:
    RunningMark(std::atomic<unsigned long>* running, MYSQL* mysql) : running_(running)
    {
        if (running_) running_->store(mysql_thread_id(mysql));
    }
    ~RunningMark()
    {
        if (running_) running_->store(0);
    }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    std::atomic<unsigned long>* running_;
};


// mysql_real_connect, except that with a stop signal the connect is made
// without blocking, so that a stop() gives it up at once (a server that does
// not answer would otherwise hold the thread for the whole connect limit).
// `givenUp` tells a stop from a failure.
MYSQL* connectUnlessStopped(MYSQL* mysql, const char* host, const char* user, const char* password,
    const char* database, unsigned port, unsigned long flags, SQLStopSignal* stop, bool& givenUp)
{
    givenUp = false;
    if (!stop || stop->wakeFd() < 0 || mysql_optionsv(mysql, MYSQL_OPT_NONBLOCK, 0) != 0)
        return mysql_real_connect(mysql, host, user, password, database, port, nullptr, flags);
    if (stop->stopped()) {
        givenUp = true;
        return nullptr;
    }
    MYSQL* connected = nullptr;
    int status = mysql_real_connect_start(&connected, mysql, host, user, password, database, port, nullptr, flags);
    while (status != 0) {
        std::array<pollfd, 2> fds{pollfd{int(mysql_get_socket(mysql)), 0, 0}, pollfd{stop->wakeFd(), POLLIN, 0}};
        if (status & MYSQL_WAIT_READ) fds[0].events |= POLLIN;
        if (status & MYSQL_WAIT_WRITE) fds[0].events |= POLLOUT;
        if (status & MYSQL_WAIT_EXCEPT) fds[0].events |= POLLPRI;
        const int timeout = (status & MYSQL_WAIT_TIMEOUT) ? int(mysql_get_timeout_value_ms(mysql)) : -1;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents & POLLIN) {
            givenUp = true;
            return nullptr;
        }
        int happened = 0;
        if (ready == 0) happened |= MYSQL_WAIT_TIMEOUT;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_READ;
        if (fds[0].revents & POLLOUT) happened |= MYSQL_WAIT_WRITE;
        if (fds[0].revents & POLLPRI) happened |= MYSQL_WAIT_EXCEPT;
        status = mysql_real_connect_cont(&connected, mysql, happened);
    }
    return connected;
}

// Where the connection goes (the server, or the local end of its SSH
// tunnel), with the certificate check that goes with it; false with `error`
// set when the way there could not be opened.
bool takeRoute(MYSQL* mysql, const SQLCreds& creds, const SQLLimits& limits, SQLRoute& route, SQLOpenError& error)
{
    try {
        route = sqlRouteFor(creds, limits.connect);
        requirePinnedCertificate(creds, limits.connect, route);
    } catch (const std::exception& e) {
        const SQLConnectReason reason = routeFailureReason(std::current_exception());
        error = SQLOpenError{0, e.what(), std::current_exception(), reason,
            connectFailureMessage(reason, SQLConnectTarget::of(creds, limits.connect), e.what()), {}};
        return false;
    }
    if (route.peerFingerprint.empty()) return true;
    const my_bool no = 0;
    return mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no) == 0
        && mysql_optionsv(mysql, MARIADB_OPT_TLS_PEER_FP, route.peerFingerprint.c_str()) == 0;
}

// Why a connect failed, read from the handle before it is closed; `systemError`
// is errno as the failed connect left it.
SQLOpenError failedOpen(MYSQL* mysql, int systemError, std::chrono::steady_clock::duration took,
    const SQLCreds& creds, const SQLLimits& limits)
{
    SQLConnectSignals seen;
    seen.number = mysql_errno(mysql);
    seen.systemError = systemError;
    seen.ranOutOfTime = took >= std::chrono::seconds(wholeSeconds(limits.connect));
    unsigned long capabilities = 0;
    if (mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) == 0 && capabilities)
        seen.serverOffersTLS = (capabilities & CLIENT_SSL) != 0;
    const SQLConnectReason reason = connectReasonOf(seen);
    SQLOpenError error{seen.number, errorText(seen.number, mysql_sqlstate(mysql), mysql_error(mysql)), nullptr, reason,
        connectFailureMessage(reason, SQLConnectTarget::of(creds, limits.connect), mysql_error(mysql)), {}};
    if (reason == SQLConnectReason::certificateRejected) describeRejectedCertificate(error, creds, limits.connect);
    return error;
}

} // namespace

std::shared_ptr<const SQLResultColumns> sqlColumnsOf(MYSQL_RES* meta)
{
    const unsigned count = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    QStringList names;
    names.reserve(static_cast<qsizetype>(count));
    std::vector<SQLValueKind> kinds(count);
    for (unsigned i = 0; i < count; ++i) {
        names.append(QString::fromUtf8(fields[i].name, static_cast<qsizetype>(fields[i].name_length)));
        // MariaDB marks a JSON column only in its extended metadata.
        MARIADB_CONST_STRING format{nullptr, 0};
        const bool json = mariadb_field_attr(&format, &fields[i], MARIADB_FIELD_ATTR_FORMAT_NAME) == 0
            && format.length == 4 && std::strncmp(format.str, "json", 4) == 0;
        kinds[i] = sqlValueKindOfField(fields[i].type, fields[i].flags, fields[i].charsetnr, json);
    }
    return std::make_shared<SQLResultColumns>(names, std::move(kinds));
}

const char* const SQLNoReply::kPrefix = "The MySQL server stopped answering";
const char* const SQLSession::kAccessDeniedPrefix = "The MySQL server refused the user name or password";

SQLNoReply::SQLNoReply(std::chrono::milliseconds limit, bool changeMayHaveBeenSaved)
    : std::runtime_error(noReplyText(limit, changeMayHaveBeenSaved)), changeMayHaveBeenSaved(changeMayHaveBeenSaved)
{ }

Failure SQLNoReply::failure() const
{
    return {changeMayHaveBeenSaved ? Failure::Kind::outcomeUnknown : Failure::Kind::noAnswer, QString::fromUtf8(what()), {}};
}

Failure SQLConnectionLost::failure() const
{
    return {Failure::Kind::connectionLost, QString::fromUtf8(what()), number ? QString::number(number) : QString()};
}

Failure SQLAnswerLost::failure() const
{
    return {Failure::Kind::outcomeUnknown, QString::fromUtf8(what()), {}};
}

Failure SQLWriteOutcomeUnknown::failure() const
{
    return {Failure::Kind::outcomeUnknown, QString::fromUtf8(what()), {}};
}

Failure SQLServerError::failure() const
{
    Failure::Kind kind = Failure::Kind::refused;
    switch (number) {
    case 1062: // ER_DUP_ENTRY
    case 1205: // ER_LOCK_WAIT_TIMEOUT
    case 1213: // ER_LOCK_DEADLOCK
    case 1451: // ER_ROW_IS_REFERENCED_2
    case 1452: // ER_NO_REFERENCED_ROW_2
        kind = Failure::Kind::conflict;
        break;
    case 1049: // ER_BAD_DB_ERROR
    case 1146: // ER_NO_SUCH_TABLE
    case 1054: // ER_BAD_FIELD_ERROR
        kind = Failure::Kind::notFound;
        break;
    case 1064: // ER_PARSE_ERROR
    case 1292: // ER_TRUNCATED_WRONG_VALUE
    case 1366: // ER_TRUNCATED_WRONG_VALUE_FOR_FIELD
    case 1406: // ER_DATA_TOO_LONG
    case 1048: // ER_BAD_NULL_ERROR
        kind = Failure::Kind::invalid;
        break;
    default:
        break;
    }
    return {kind, QString::fromUtf8(what()), QString::number(number)};
}

void SQLStatementResult::setData(std::shared_ptr<const SQLResultData> data)
{
    columns = data->columns();
    rows.clear();
    const std::size_t count = data->rowCount();
    rows.reserve(count);
    for (std::size_t r = 0; r < count; ++r) rows.emplace_back(data, r);
}

// ---------------------------------------------------------------------------

SQLSession::~SQLSession()
{
    close();
}

bool SQLSession::isAccessDenied(unsigned number)
{
    switch (number) {
    case 1045: // access denied: user name or password refused
    case 1698: // access denied without a password
    case 1251: // the server wants an authentication method the client lacks
    case 2059: // the connector could not load the method the server asked for
    case 2061: // the authentication method failed on the client's side
        return true;
    default:
        return false;
    }
}

bool SQLSession::open(const SQLCreds& creds, const SQLLimits& limits)
{
    close();
    creds_ = creds;
    limits_ = limits;
    openError_ = SQLOpenError{0, "The connection could not be set up", nullptr, SQLConnectReason::other, {}, {}};
    initLibraryOnce();
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql) return false;

    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned connectTimeout = wholeSeconds(limits.connect);
    // A peer that stops answering in the middle of a statement is given up
    // after this long, so that a dead connection fails instead of hanging the queue.
    const unsigned ioTimeout = wholeSeconds(limits.reply);
    const my_bool yes = 1;
    bool ok = mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol) == 0
        && mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout) == 0
        && mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &ioTimeout) == 0
        && mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout) == 0
        // TLS is mandatory and the server's certificate is checked against the
        // system's trusted certificates (and the project's CA file) and the host name.
        && mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &yes) == 0
        && mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes) == 0
        && mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, "mysql_native_password,caching_sha2_password") == 0
        && mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0
        && mysql_optionsv(mysql, MYSQL_INIT_COMMAND, "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci") == 0
        && applyTrust(mysql, creds);
    if (!ok) {
        mysql_close(mysql);
        return false;
    }

    if (creds.port < 0 || creds.port > 65535) {
        openError_.reason = SQLConnectReason::settings;
        openError_.message
            = connectFailureMessage(openError_.reason, SQLConnectTarget::of(creds, limits.connect), {});
        mysql_close(mysql);
        return false;
    }
    SQLRoute route;
    if (!takeRoute(mysql, creds, limits, route, openError_)) {
        mysql_close(mysql);
        return false;
    }
    const QByteArray& host = route.host;
    const QByteArray user = creds.userName.toUtf8();
    const QByteArray password = creds.password.toUtf8();
    const QByteArray database = creds.databaseName.toUtf8();
    // Found rows: an UPDATE reports the rows it matched, so that saving a
    // value equal to the stored one counts as a save of that row.
    bool givenUp = false;
    const auto started = std::chrono::steady_clock::now();
    if (!connectUnlessStopped(mysql, host.constData(), user.constData(), password.constData(),
            database.isEmpty() ? nullptr : database.constData(), route.port,
            countMatchedRows_ ? CLIENT_FOUND_ROWS : 0, stop_, givenUp)) {
        const int systemError = errno;
        openError_ = givenUp ? SQLOpenError{0, "The connection was closed while it was being made", nullptr, SQLConnectReason::other, {}, {}}
                             : failedOpen(mysql, systemError, std::chrono::steady_clock::now() - started, creds, limits);
        mysql_close(mysql);
        return false;
    }
    // Connected means connected over TLS; anything else is refused.
    if (!mysql_get_ssl_cipher(mysql)) {
        openError_ = SQLOpenError{0, "The connection is not encrypted", nullptr, SQLConnectReason::tlsRefused,
            connectFailureMessage(SQLConnectReason::tlsRefused, SQLConnectTarget::of(creds, limits.connect), {}), {}};
        mysql_close(mysql);
        return false;
    }
    openError_ = SQLOpenError{};
    mysql_ = mysql;
    tunnel_ = std::move(route.tunnel);
    if (stop_) stop_->setSocket(int(mysql_get_socket(mysql)));
    capLockWaits(ioTimeout);
    const char* info = mysql_get_server_info(mysql);
    mariaDB_ = info && std::strstr(info, "MariaDB") != nullptr;
    return true;
}

// A write that waits for a row lock must hear the server give up (error
// 1205, the connection kept) before the client gives up on the server (the
// reply limit, which drops the connection): the session's row-lock wait is
// kept below the reply limit. A longer reply limit (the console's) leaves the
// server's own wait as it is. Waits for a table's lock (LOCK TABLES, a change
// of the table) are left to the reply limit, with the table view's Cancel.
// A server without InnoDB refuses the setting; that is no failure.
void SQLSession::capLockWaits(unsigned replySeconds)
{
    const unsigned wait = std::max(1u, replySeconds * 3 / 4);
    const std::string sql = "SET SESSION innodb_lock_wait_timeout = LEAST(@@innodb_lock_wait_timeout, "
        + std::to_string(wait) + ")";
    mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size()));
}

void SQLSession::close()
{
    for (auto& entry : statements_) mysql_stmt_close(entry.second);
    statements_.clear();
    if (mysql_) {
        if (stop_) stop_->setSocket(-1);
        mysql_close(mysql_);
        mysql_ = nullptr;
    }
}

void SQLSession::failWith(MYSQL_STMT* stmt)
{
    std::string text;
    if (stmt && mysql_stmt_errno(stmt)) {
        text = errorText(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
    } else if (mysql_ && mysql_errno(mysql_)) {
        text = errorText(mysql_errno(mysql_), mysql_sqlstate(mysql_), mysql_error(mysql_));
    } else {
        text = "The statement failed";
    }
    const unsigned number = stmt && mysql_stmt_errno(stmt) ? mysql_stmt_errno(stmt) : mysql_ ? mysql_errno(mysql_) : 0;
    if (isConnectionLoss(number)) throw SQLConnectionLost(text, number);
    if (number) throw SQLServerError(text, number);
    throw std::runtime_error(text);
}

MYSQL_STMT* SQLSession::prepared(const QByteArray& sql)
{
    for (size_t i = 0; i < statements_.size(); ++i) {
        if (statements_[i].first == sql) {
            auto entry = statements_[i];
            statements_.erase(statements_.begin() + static_cast<std::ptrdiff_t>(i));
            statements_.push_back(entry);
            return entry.second;
        }
    }
    MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
    if (!stmt) failWith(nullptr);
    if (mysql_stmt_prepare(stmt, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
        try {
            failWith(stmt);
        } catch (...) {
            mysql_stmt_close(stmt);
            throw;
        }
    }
    if (statements_.size() >= kStatementCacheSize) {
        mysql_stmt_close(statements_.front().second);
        statements_.erase(statements_.begin());
    }
    statements_.emplace_back(sql, stmt);
    return stmt;
}

void SQLSession::dropStatement(const QByteArray& sql)
{
    for (size_t i = 0; i < statements_.size(); ++i) {
        if (statements_[i].first == sql) {
            mysql_stmt_close(statements_[i].second);
            statements_.erase(statements_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

bool SQLSession::reopen()
{
    if (!creds_) return false;
    const SQLCreds creds = *creds_;
    return open(creds, limits_);
}

// The client library reports a read or write that ran out of time as a lost
// connection; what tells it apart is the time it took.
bool SQLSession::silentSince(std::chrono::steady_clock::time_point start) const
{
    return std::chrono::steady_clock::now() - start >= std::chrono::seconds(wholeSeconds(limits_.reply));
}

void SQLSession::reopenOrFail(const std::string& lost, unsigned number)
{
    const auto started = std::chrono::steady_clock::now();
    if (reopen()) return;
    // A server that accepts the connection but never greets is as silent as
    // one that stops answering a statement.
    const auto limit = std::min(limits_.connect, limits_.reply);
    if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(wholeSeconds(limit))) {
        throw SQLNoReply(limit, false);
    }
    failToReopen(lost, number);
}

void SQLSession::failToReopen(const std::string& lost, unsigned number)
{
    // The server answered and turned the login down: that is not a lost
    // connection, and opening it again will not help until the login changes.
    if (isAccessDenied(openError_.number)) {
        throw std::runtime_error(std::string(SQLSession::kAccessDeniedPrefix) + " (" + openError_.text
            + "). If the password was changed, add the project again with the new password.");
    }
    // Why it could not be opened again, with what to do.
    const QString why = openError_.message;
    throw SQLConnectionLost(why.isEmpty() ? lost : lost + " " + why.toStdString(), number);
}

void SQLSession::giveUp(bool changeMayHaveBeenSaved)
{
    close();
    throw SQLNoReply(limits_.reply, changeMayHaveBeenSaved);
}

bool SQLSession::inTransaction(const std::function<bool()>& work)
{
    execute("START TRANSACTION", {});
    inTransaction_ = true;
    bool commit = false;
    try {
        commit = work();
    } catch (...) {
        inTransaction_ = false;
        if (mysql_) {
            try {
                executeOnce("ROLLBACK", {});
            } catch (...) {
                // A connection that cannot roll back is closed; the server
                // then drops the transaction with it.
                close();
            }
        }
        throw;
    }
    inTransaction_ = false;
    if (!commit) {
        executeOnce("ROLLBACK", {});
        return false;
    }
    const unsigned long threadId = mysql_ ? mysql_thread_id(mysql_) : 0;
    try {
        executeOnce("COMMIT", {});
    } catch (const SQLConnectionLost& lost) {
        close();
        throw SQLAnswerLost(lost.what(), threadId);
    }
    return true;
}

bool SQLSession::endLostConnection(unsigned long threadId)
{
    if (threadId == 0) return false;
    const QByteArray id = QByteArray::number(qulonglong(threadId));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wholeSeconds(limits_.reply));
    try {
        try {
            execute("KILL CONNECTION " + id, {});
        } catch (const SQLConnectionLost&) {
            throw;
        } catch (const SQLNoReply&) {
            throw;
        } catch (const std::exception&) {
            // ERROR 1094, unknown thread: the server has ended it already.
        }
        const QByteArray gone = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id;
        while (true) {
            const SQLStatementResult left = execute(gone, {});
            if (!left.rows.empty() && left.rows.front().size() > 0 && left.rows.front().at(0) == QStringLiteral("0"))
                return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (const std::exception& e) {
        qCWarning(lcSql, "The lost connection could not be ended on the server: %s", e.what());
        return false;
    }
}

SQLStatementResult SQLSession::execute(const QByteArray& sql, const std::vector<SQLParam>& params)
{
    const bool read = isRead(sql);
    if (inTransaction_) {
        try {
            return executeOnce(sql, params);
        } catch (const SQLConnectionLost& lost) {
            // The server drops an open transaction with its connection.
            close();
            throw SQLConnectionLost(std::string(lost.what()) + ". The change was not saved.", lost.number);
        }
    }
    if (!mysql_) {
        reopenOrFail(kCannotReopen, 2006);
        const auto sent = std::chrono::steady_clock::now();
        try {
            return executeOnce(sql, params);
        } catch (const SQLConnectionLost&) {
            if (silentSince(sent)) giveUp(!read);
            throw;
        }
    }
    // A write is sent only over a connection known to be alive, so that a
    // loss found now cannot have carried it out.
    if (!read) {
        const auto pinged = std::chrono::steady_clock::now();
        if (mysql_ping(mysql_) != 0 && isConnectionLoss(mysql_errno(mysql_))) {
            if (silentSince(pinged)) giveUp(false);
            reopenOrFail(kCannotReopen, 2006);
        }
    }
    const auto sent = std::chrono::steady_clock::now();
    try {
        return executeOnce(sql, params);
    } catch (const SQLConnectionLost& lost) {
        // Sending it again would only wait as long once more.
        if (silentSince(sent)) giveUp(!read);
        reopenOrFail(std::string(kCannotReopen) + " (" + lost.what() + ")", lost.number);
        // The server may have carried out a write before the connection broke under it.
        if (!read)
            throw SQLWriteOutcomeUnknown(std::string(lost.what())
                + ". The connection has been opened again; the change may or may not have been saved: refresh "
                  "to see.");
    }
    return executeOnce(sql, params);
}

namespace {

// The parameters of a prepared statement, bound where the connector reads
// them; kept in place (not moved) until the statement has run.
struct BoundParams {
    explicit BoundParams(const std::vector<SQLParam>& params)
        : binds(params.size()), texts(params.size()), integers(params.size()), lengths(params.size())
    {
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND& b = binds[i];
            std::memset(&b, 0, sizeof b);
            if (const auto* text = std::get_if<QString>(&params[i])) {
                texts[i] = text->toUtf8();
                lengths[i] = static_cast<unsigned long>(texts[i].size());
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = const_cast<char*>(texts[i].constData());
                b.buffer_length = lengths[i];
                b.length = &lengths[i];
            } else if (const auto* bytes = std::get_if<QByteArray>(&params[i])) {
                lengths[i] = static_cast<unsigned long>(bytes->size());
                b.buffer_type = MYSQL_TYPE_BLOB;
                b.buffer = const_cast<char*>(bytes->constData());
                b.buffer_length = lengths[i];
                b.length = &lengths[i];
            } else if (const auto* integer = std::get_if<std::int64_t>(&params[i])) {
                integers[i] = *integer;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &integers[i];
            } else {
                b.buffer_type = MYSQL_TYPE_NULL;
            }
        }
    }
    BoundParams(const BoundParams&) = delete;
    BoundParams& operator=(const BoundParams&) = delete;

    std::vector<MYSQL_BIND> binds;
    std::vector<QByteArray> texts;
    std::vector<long long> integers;
    std::vector<unsigned long> lengths;
};

// Where the columns of a fetched row land. Every column is read as text: the
// client converts the server's binary values to the text the text protocol
// would carry. A value longer than its buffer is read whole on its own.
struct RowBinds {
    explicit RowBinds(unsigned fieldCount)
        : binds(fieldCount),
          buffers(fieldCount, std::vector<char>(kInitialValueBuffer)),
          lengths(fieldCount),
          nulls(fieldCount),
          truncated(fieldCount)
    {
        for (unsigned i = 0; i < fieldCount; ++i) {
            MYSQL_BIND& b = binds[i];
            std::memset(&b, 0, sizeof b);
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = buffers[i].data();
            b.buffer_length = kInitialValueBuffer;
            b.length = &lengths[i];
            b.is_null = &nulls[i];
            b.error = &truncated[i];
        }
    }
    RowBinds(const RowBinds&) = delete;
    RowBinds& operator=(const RowBinds&) = delete;

    std::vector<MYSQL_BIND> binds;
    std::vector<std::vector<char>> buffers;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;
    std::vector<my_bool> truncated;
};

struct MetaGuard {
    MYSQL_RES* meta;
    ~MetaGuard() { mysql_free_result(meta); }
};

} // namespace

SQLStatementResult SQLSession::executeOnce(const QByteArray& sql, const std::vector<SQLParam>& params)
{
    if (!mysql_) throw std::runtime_error("The connection is closed");
    const RunningMark running(running_, mysql_);
    if (params.empty()) return executeText(sql);
    MYSQL_STMT* stmt = prepared(sql);
    try {
        if (mysql_stmt_param_count(stmt) != params.size()) throw std::logic_error("Statement and parameters do not match");
        BoundParams bound(params);
        if (mysql_stmt_bind_param(stmt, bound.binds.data()) != 0) failWith(stmt);
        if (mysql_stmt_execute(stmt) != 0) failWith(stmt);

        SQLStatementResult result;
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
        if (!meta) {
            if (mysql_stmt_errno(stmt)) failWith(stmt);
            result.affectedRows = mysql_stmt_affected_rows(stmt);
            result.insertId = mysql_stmt_insert_id(stmt);
            if (mysql_stmt_warning_count(stmt) > 0) result.warnings = warnings();
            return result;
        }
        const MetaGuard metaGuard{meta};
        result.setData(fetchRows(stmt, meta));
        return result;
    } catch (...) {
        // A statement that failed may be left in any state: prepare it afresh next time.
        dropStatement(sql);
        throw;
    }
}

std::shared_ptr<SQLResultData> SQLSession::fetchRows(MYSQL_STMT* stmt, MYSQL_RES* meta)
{
    const unsigned fieldCount = mysql_num_fields(meta);
    auto data = std::make_shared<SQLResultData>(sqlColumnsOf(meta));
    RowBinds row(fieldCount);
    // Reading the whole result at once is cheaper than row by row.
    if (mysql_stmt_store_result(stmt) != 0) failWith(stmt);
    if (mysql_stmt_bind_result(stmt, row.binds.data()) != 0) failWith(stmt);
    const auto rowCount = static_cast<std::size_t>(mysql_stmt_num_rows(stmt));
    data->reserve(rowCount, static_cast<qsizetype>(rowCount * fieldCount * 8));

    std::vector<char> longValue;
    while (true) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA) break;
        if (rc == 1) failWith(stmt);
        for (unsigned i = 0; i < fieldCount; ++i) {
            if (row.nulls[i]) {
                data->appendNull();
            } else if (row.lengths[i] > kInitialValueBuffer) {
                longValue.resize(row.lengths[i]);
                MYSQL_BIND whole;
                std::memset(&whole, 0, sizeof whole);
                unsigned long wholeLength = 0;
                my_bool wholeNull = 0;
                whole.buffer_type = MYSQL_TYPE_STRING;
                whole.buffer = longValue.data();
                whole.buffer_length = static_cast<unsigned long>(longValue.size());
                whole.length = &wholeLength;
                whole.is_null = &wholeNull;
                if (mysql_stmt_fetch_column(stmt, &whole, i, 0) != 0) failWith(stmt);
                data->appendValue(longValue.data(), static_cast<qsizetype>(std::min(wholeLength, row.lengths[i])));
            } else {
                data->appendValue(row.buffers[i].data(), static_cast<qsizetype>(row.lengths[i]));
            }
        }
    }
    mysql_stmt_free_result(stmt);
    return data;
}

SQLStatementResult SQLSession::executeText(const QByteArray& sql)
{
    if (mysql_real_query(mysql_, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) failWith(nullptr);
    SQLStatementResult result;
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (!res) {
        if (mysql_field_count(mysql_) != 0) failWith(nullptr);
        result.affectedRows = mysql_affected_rows(mysql_);
        result.insertId = mysql_insert_id(mysql_);
        if (mysql_warning_count(mysql_) > 0) result.warnings = warnings();
        return result;
    }
    struct ResultGuard {
        MYSQL_RES* res;
        ~ResultGuard() { mysql_free_result(res); }
    } guard{res};
    const unsigned fieldCount = mysql_num_fields(res);
    auto data = std::make_shared<SQLResultData>(sqlColumnsOf(res));
    const auto rowCount = static_cast<std::size_t>(mysql_num_rows(res));
    data->reserve(rowCount, static_cast<qsizetype>(rowCount * fieldCount * 8));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        for (unsigned i = 0; i < fieldCount; ++i) {
            if (row[i]) {
                data->appendValue(row[i], static_cast<qsizetype>(lengths[i]));
            } else {
                data->appendNull();
            }
        }
    }
    if (mysql_errno(mysql_)) failWith(nullptr);
    result.setData(std::move(data));
    return result;
}

std::optional<std::vector<SQLWarning>> SQLSession::readWarnings(MYSQL* mysql)
{
    const QByteArray sql = "SHOW WARNINGS";
    if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) return std::nullopt;
    MYSQL_RES* res = mysql_store_result(mysql);
    if (!res) return std::nullopt;
    std::vector<SQLWarning> found;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        if (mysql_num_fields(res) < 3) break;
        const unsigned long* lengths = mysql_fetch_lengths(res);
        SQLWarning warning;
        warning.level = QString::fromUtf8(row[0], static_cast<qsizetype>(lengths[0]));
        warning.code = row[1] ? static_cast<unsigned>(std::strtoul(row[1], nullptr, 10)) : 0;
        warning.message = QString::fromUtf8(row[2], static_cast<qsizetype>(lengths[2]));
        found.push_back(std::move(warning));
    }
    mysql_free_result(res);
    return found;
}

std::vector<SQLWarning> SQLSession::warnings()
{
    std::optional<std::vector<SQLWarning>> found = readWarnings(mysql_);
    if (!found) failWith(nullptr);
    return std::move(*found);
}

// ---------------------------------------------------------------------------

SQLStopSignal::SQLStopSignal() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }

SQLStopSignal::~SQLStopSignal()
{
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SQLStopSignal::stop()
{
    if (stopped_.exchange(true)) return;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
}

void SQLStopSignal::cut()
{
    std::lock_guard lock(mutex_);
    cut_ = true;
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

void SQLStopSignal::interrupt()
{
    std::lock_guard lock(mutex_);
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

void SQLStopSignal::setSocket(int fd)
{
    // Under the lock, so that cut() never reaches a number the session has
    // already closed and the system has given to another file.
    std::lock_guard lock(mutex_);
    socket_ = fd;
    if (cut_ && fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Every connection thread not joined yet, with what its connection shares
// with it. Finished threads are joined as new ones start; the rest when the
// application ends.
struct SQLConnection::Threads {
    std::mutex mutex;
    std::vector<std::pair<std::thread, std::shared_ptr<Shared>>> running;

    static Threads& instance()
    {
        // Never destroyed: joinConnectionThreads may run from another
        // static's destruction, after this one would have gone.
        static Threads* threads = new Threads;
        return *threads;
    }
    // Joins the threads that have finished; call with the mutex held. Each
    // entry is looked at once: a thread that ends between a join pass and an
    // erase pass would otherwise be dropped unjoined, and std::thread ends
    // the process when it is destroyed joinable.
    void reapFinished()
    {
        for (auto it = running.begin(); it != running.end();) {
            if (it->second->finished.load()) {
                it->first.join();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
};

void SQLConnection::stopThread(Shared& shared)
{
    std::deque<std::shared_ptr<SQLJob>> left;
    {
        std::lock_guard lock(shared.mutex);
        shared.stopping = true;
        left.swap(shared.queue);
    }
    shared.stop.stop();
    shared.wake.notify_all();
    const auto closed = std::make_exception_ptr(std::runtime_error("The connection was closed"));
    for (auto& job : left) {
        if (job->claim()) job->fail(closed);
    }
}

SQLConnection::SQLConnection(SQLLimits limits) : limits_(limits), shared_(std::make_shared<Shared>())
{
    static std::once_flag atExit;
    std::call_once(atExit, [] { qAddPostRoutine([] { joinConnectionThreads(); }); });
    Threads& threads = Threads::instance();
    std::lock_guard lock(threads.mutex);
    threads.reapFinished();
    threads.running.emplace_back(std::thread(&SQLConnection::loop, shared_), shared_);
}

SQLConnection::~SQLConnection()
{
    stopThread(*shared_);
}

int joinConnectionThreads(std::chrono::milliseconds grace)
{
    using Clock = std::chrono::steady_clock;
    SQLConnection::Threads& threads = SQLConnection::Threads::instance();
    std::vector<std::pair<std::thread, std::shared_ptr<SQLConnection::Shared>>> running;
    {
        std::lock_guard lock(threads.mutex);
        running.swap(threads.running);
    }
    if (running.empty()) return 0;
    for (auto& entry : running) SQLConnection::stopThread(*entry.second);
    auto waitUntil = [&running](Clock::time_point deadline) {
        auto allFinished = [&running] {
            return std::all_of(running.begin(), running.end(), [](auto& e) { return e.second->finished.load(); });
        };
        while (!allFinished() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // Connects are given up at once; a statement in progress gets the grace
    // time to end, and then its connection is cut off under it.
    waitUntil(Clock::now() + grace);
    for (auto& entry : running)
        if (!entry.second->finished.load()) entry.second->stop.cut();
    waitUntil(Clock::now() + std::chrono::seconds(5));
    int left = 0;
    for (auto& entry : running) {
        if (entry.second->finished.load()) {
            entry.first.join();
        } else {
            qCWarning(lcSql, "A MySQL connection thread did not end after its connection was cut off; it is left");
            entry.first.detach();
            ++left;
        }
    }
    return left;
}

void openSecondConnection(SQLSession& session, const SQLCreds& creds, const SQLLimits& limits)
{
    if (session.isOpen()) return;
    if (!session.open(creds, limits))
        throw std::runtime_error("no second connection to the server (" + session.openError().text + ")");
}

void killQueryOver(SQLSession& session, const SQLCreds& creds, const SQLLimits& limits, unsigned long threadId)
{
    openSecondConnection(session, creds, limits);
    session.execute("KILL QUERY " + QByteArray::number(qulonglong(threadId)), {});
}

void SQLConnection::enqueue(std::shared_ptr<SQLJob> job, SQLJobOptions options)
{
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopping) {
            job->number_ = ++shared_->lastJobNumber;
            job->cancel_ = options.cancel;
            shared_->queue.push_back(job);
        }
    }
    if (job->number_ == 0) {
        if (job->claim()) job->fail(std::make_exception_ptr(std::runtime_error("The connection was closed")));
        return;
    }
    // Subscribed once queued: a token cancelled already drops the job at once.
    job->cancelWatch_
        = options.cancel.subscribe([shared = std::weak_ptr<Shared>(shared_), weak = std::weak_ptr<SQLJob>(job),
                                       cancellable = options.cancellable] { cancelJob(shared, weak, cancellable); });
    shared_->wake.notify_one();
}

void SQLConnection::cancelJob(const std::weak_ptr<Shared>& weakShared, const std::weak_ptr<SQLJob>& weakJob,
                              bool cancellable)
{
    const std::shared_ptr<SQLJob> job = weakJob.lock();
    if (!job) return;
    if (job->claim()) {
        job->fail(std::make_exception_ptr(Cancelled()));
        return;
    }
    std::shared_ptr<Shared> shared = weakShared.lock();
    if (cancellable && shared) killRunningJob(std::move(shared), job->number_);
}

void SQLConnection::killRunningJob(std::shared_ptr<Shared> shared, std::uint64_t job)
{
    // Off the cancelling thread (the UI's): connecting takes a round trip or more.
    QThreadPool::globalInstance()->start([shared = std::move(shared), job] {
        std::optional<SQLCreds> creds;
        {
            std::lock_guard lock(shared->mutex);
            creds = shared->creds;
        }
        std::lock_guard running(shared->runningJobMutex);
        const unsigned long threadId = shared->running.load();
        if (!creds || shared->runningJob != job || threadId == 0) return;
        qCInfo(lcSql) << "Cancelling the statement of connection" << threadId;
        SQLSession killer;
        try {
            killQueryOver(killer, *creds, SQLLimits{}, threadId);
        } catch (const std::exception& e) {
            qCWarning(lcSql) << "KILL QUERY could not be sent:" << e.what();
        }
        killer.close();
        releaseThreadCryptoState();
    });
}

void SQLConnection::runJob(Shared& shared, SQLSession& session, SQLJob& job)
{
    if (session.isOpen()) {
        std::lock_guard lock(shared.mutex);
        if (!shared.creds) shared.creds = session.creds();
    }
    {
        std::lock_guard running(shared.runningJobMutex);
        shared.runningJob = job.number_;
    }
    job.run(session);
    std::lock_guard running(shared.runningJobMutex);
    shared.runningJob = 0;
}

void SQLConnection::loop(std::shared_ptr<Shared> shared)
{
    initLibraryOnce();
    mysql_thread_init();
    {
        SQLSession session(&shared->running, &shared->stop);
        while (true) {
            std::shared_ptr<SQLJob> job;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
                if (shared->stopping) break;
                job = std::move(shared->queue.front());
                shared->queue.pop_front();
            }
            // A job that waited too long, or was cancelled, was failed by
            // its caller already.
            if (!job->claim()) continue;
            runJob(*shared, session, *job);
        }
        session.close();
    }
    mysql_thread_end();
    releaseThreadCryptoState();
    shared->finished.store(true);
}

} // namespace vantrel
