#include "sql/sql_connection.h"

#include <mysql.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "sql/sql_text_format.h"

namespace vantrel {

namespace {

constexpr unsigned kConnectTimeoutSeconds = 10;
// A peer that stops answering in the middle of a statement is given up after
// this long, so that a dead connection fails instead of hanging the queue.
constexpr unsigned kReadWriteTimeoutSeconds = 120;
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

} // namespace

// ---------------------------------------------------------------------------

SQLSession::~SQLSession()
{
    close();
}

bool SQLSession::open(const SQLCreds& creds)
{
    close();
    initLibraryOnce();
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql) return false;

    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned connectTimeout = kConnectTimeoutSeconds;
    const unsigned ioTimeout = kReadWriteTimeoutSeconds;
    const my_bool yes = 1;
    bool ok = mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol) == 0
        && mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout) == 0
        && mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &ioTimeout) == 0
        && mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout) == 0
        // TLS is mandatory and the server's certificate is checked against the
        // system's trusted certificates and the host name.
        && mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &yes) == 0
        && mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes) == 0
        && mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, "mysql_native_password,caching_sha2_password") == 0
        && mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0
        && mysql_optionsv(mysql, MYSQL_INIT_COMMAND, "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci") == 0;
    if (!ok) {
        mysql_close(mysql);
        return false;
    }

    if (creds.port < 0 || creds.port > 65535) {
        mysql_close(mysql);
        return false;
    }
    const QByteArray host = creds.host.toUtf8();
    const QByteArray user = creds.userName.toUtf8();
    const QByteArray password = creds.password.toUtf8();
    const QByteArray database = creds.databaseName.toUtf8();
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(),
                            static_cast<unsigned>(creds.port), nullptr, 0)) {
        mysql_close(mysql);
        return false;
    }
    // Connected means connected over TLS; anything else is refused.
    if (!mysql_get_ssl_cipher(mysql)) {
        mysql_close(mysql);
        return false;
    }
    mysql_ = mysql;
    const char* info = mysql_get_server_info(mysql);
    mariaDB_ = info && std::strstr(info, "MariaDB") != nullptr;
    return true;
}

void SQLSession::close()
{
    for (auto& entry : statements_) mysql_stmt_close(entry.second);
    statements_.clear();
    if (mysql_) {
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

SQLStatementResult SQLSession::execute(const QByteArray& sql, const std::vector<SQLParam>& params)
{
    if (!mysql_) throw std::runtime_error("The connection is closed");
    MYSQL_STMT* stmt = prepared(sql);
    try {
        const unsigned long expected = mysql_stmt_param_count(stmt);
        if (expected != params.size()) {
            throw std::logic_error("Statement and parameters do not match");
        }
        std::vector<MYSQL_BIND> paramBinds(params.size());
        std::vector<QByteArray> texts(params.size());
        std::vector<long long> integers(params.size());
        std::vector<unsigned long> lengths(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND& b = paramBinds[i];
            std::memset(&b, 0, sizeof b);
            if (const auto* text = std::get_if<QString>(&params[i])) {
                texts[i] = text->toUtf8();
                lengths[i] = static_cast<unsigned long>(texts[i].size());
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = const_cast<char*>(texts[i].constData());
                b.buffer_length = lengths[i];
                b.length = &lengths[i];
            } else {
                integers[i] = std::get<std::int64_t>(params[i]);
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &integers[i];
            }
        }
        if (!params.empty() && mysql_stmt_bind_param(stmt, paramBinds.data()) != 0) failWith(stmt);
        if (mysql_stmt_execute(stmt) != 0) failWith(stmt);

        SQLStatementResult result;
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
        if (!meta) {
            if (mysql_stmt_errno(stmt)) failWith(stmt);
            result.affectedRows = mysql_stmt_affected_rows(stmt);
            return result;
        }
        struct MetaGuard {
            MYSQL_RES* meta;
            ~MetaGuard() { mysql_free_result(meta); }
        } metaGuard{meta};

        const unsigned fieldCount = mysql_num_fields(meta);
        MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        QStringList names;
        names.reserve(static_cast<int>(fieldCount));
        for (unsigned i = 0; i < fieldCount; ++i) {
            names.append(QString::fromUtf8(fields[i].name, static_cast<qsizetype>(fields[i].name_length)));
        }
        result.columns = std::make_shared<SQLResultColumns>(names);

        std::vector<MYSQL_BIND> binds(fieldCount);
        std::vector<SQLFetchBuffer> buffers(fieldCount);
        for (unsigned i = 0; i < fieldCount; ++i) {
            std::memset(&binds[i], 0, sizeof binds[i]);
            bindForText(fields[i], binds[i], buffers[i], kInitialValueBuffer);
        }
        if (mysql_stmt_bind_result(stmt, binds.data()) != 0) failWith(stmt);

        std::vector<char> longValue;
        while (true) {
            const int rc = mysql_stmt_fetch(stmt);
            if (rc == MYSQL_NO_DATA) break;
            if (rc == 1) failWith(stmt);
            std::vector<std::optional<QString>> values;
            values.reserve(fieldCount);
            for (unsigned i = 0; i < fieldCount; ++i) {
                SQLFetchBuffer& buf = buffers[i];
                if (buf.isNull) {
                    values.emplace_back(std::nullopt);
                    continue;
                }
                if (binds[i].buffer_type == MYSQL_TYPE_STRING && buf.length > binds[i].buffer_length) {
                    // Longer than the buffer: read the whole value.
                    longValue.resize(buf.length + 1);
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
                    values.emplace_back(QString::fromUtf8(longValue.data(), static_cast<qsizetype>(wholeLength)));
                    continue;
                }
                values.emplace_back(textOf(fields[i], binds[i], buf));
            }
            result.rows.emplace_back(result.columns, std::move(values));
        }
        mysql_stmt_free_result(stmt);
        return result;
    } catch (...) {
        // A statement that failed may be left in any state: prepare it afresh next time.
        dropStatement(sql);
        throw;
    }
}

// ---------------------------------------------------------------------------

SQLConnection::SQLConnection() : shared_(std::make_shared<Shared>())
{
    std::thread(&SQLConnection::loop, shared_).detach();
}

SQLConnection::~SQLConnection()
{
    std::deque<std::shared_ptr<SQLJob>> left;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        left.swap(shared_->queue);
    }
    shared_->wake.notify_all();
    const auto closed = std::make_exception_ptr(std::runtime_error("The connection was closed"));
    for (auto& job : left) {
        if (job->claim()) job->fail(closed);
    }
}

void SQLConnection::enqueue(std::shared_ptr<SQLJob> job)
{
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopping) {
            shared_->queue.push_back(job);
            job.reset();
        }
    }
    if (job) {
        if (job->claim()) job->fail(std::make_exception_ptr(std::runtime_error("The connection was closed")));
        return;
    }
    shared_->wake.notify_one();
}

void SQLConnection::loop(std::shared_ptr<Shared> shared)
{
    initLibraryOnce();
    mysql_thread_init();
    {
        SQLSession session;
        while (true) {
            std::shared_ptr<SQLJob> job;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
                if (shared->stopping) break;
                job = std::move(shared->queue.front());
                shared->queue.pop_front();
            }
            // A job that waited too long was failed by its caller already.
            if (!job->claim()) continue;
            job->run(session);
        }
        session.close();
    }
    mysql_thread_end();
}

} // namespace vantrel
