#include "sql/sql_helper.h"

#include <QRegularExpression>

#include <QThreadPool>
#include <QTimer>

#include <stdexcept>

#include "core/async.h"
#include "sql/sql_connection.h"
#include "sql/sql_log.h"

namespace vantrel {

namespace {

const QString kNoRowsAffected = QStringLiteral("No rows affected!");

const QByteArray kTablesStatement
    = "select table_name, Table_rows from INFORMATION_SCHEMA.TABLES where TABLE_TYPE = 'BASE TABLE' "
      "AND TABLE_SCHEMA = ?";

const QByteArray kColumnsStatement
    = "SELECT COLUMN_NAME, COLUMN_KEY ,COLUMN_DEFAULT, CASE IS_NULLABLE WHEN 'YES' THEN TRUE ELSE FALSE END "
      "as IS_NULLABLE, DATA_TYPE, COLUMN_TYPE, EXTRA FROM information_schema.columns WHERE table_schema=? AND "
      "table_name=? order by ordinal_position";

const QByteArray kForeignKeysStatement
    = "SELECT REFERENCED_COLUMN_NAME as rcol, RefCons.referenced_table_name as FKTableName, "
      "KeyCol.column_name as col FROM information_schema.referential_constraints RefCons JOIN "
      "information_schema.key_column_usage KeyCol ON RefCons.constraint_schema = KeyCol.table_schema AND "
      "RefCons.table_name = KeyCol.table_name AND RefCons.constraint_name = KeyCol.constraint_name WHERE "
      "RefCons.table_name = ? AND RefCons.constraint_schema=?";

std::int64_t parseInteger(const QString& text, const char* what)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) throw std::runtime_error(std::string("Not an integer in ") + what + ": " + text.toStdString());
    return value;
}

// MariaDB reports a column default as an SQL expression: a text default as a
// quoted literal, no default on a nullable column as the word NULL. Turn
// those into the value itself, as other servers report it.
std::optional<QString> mariaDBDefault(const QString& expression)
{
    if (expression == QLatin1String("NULL")) return std::nullopt;
    if (expression.size() < 2 || !expression.startsWith(QLatin1Char('\'')) || !expression.endsWith(QLatin1Char('\''))) {
        return expression;
    }
    QString value;
    const QString body = expression.mid(1, expression.size() - 2);
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == QLatin1Char('\'') && i + 1 < body.size() && body[i + 1] == QLatin1Char('\'')) {
            value += c;
            ++i;
        } else if (c == QLatin1Char('\\') && i + 1 < body.size()) {
            const QChar n = body[++i];
            switch (n.unicode()) {
            case 'n':
                value += QLatin1Char('\n');
                break;
            case 't':
                value += QLatin1Char('\t');
                break;
            case 'r':
                value += QLatin1Char('\r');
                break;
            case '0':
                value += QChar(0);
                break;
            case 'Z':
                value += QChar(26);
                break;
            case 'b':
                value += QLatin1Char('\b');
                break;
            default:
                value += n;
                break;
            }
        } else {
            value += c;
        }
    }
    return value;
}

// " WHERE `column` LIKE ?" and its pattern, when the search applies.
QString whereClause(const std::optional<SearchSQL>& search, std::vector<SQLParam>& params)
{
    if (!search || !search->applies()) return {};
    params.emplace_back(QLatin1Char('%') + *search->text + QLatin1Char('%'));
    return QStringLiteral(" WHERE ") + SQLHelper::quoteIdentifier(*search->column) + QStringLiteral(" LIKE ?");
}

QString keyCondition(const SQLRowKey& key, std::vector<SQLParam>& params)
{
    if (key.empty()) throw std::runtime_error("A row key needs at least one column");
    QString condition;
    for (const auto& [column, value] : key) {
        if (!condition.isEmpty()) condition += QStringLiteral(" AND ");
        condition += SQLHelper::quoteIdentifier(column) + QStringLiteral(" = ?");
        params.emplace_back(value);
    }
    return condition;
}

template <typename T> QCoro::Task<T> readyValue(T value)
{
    co_return value;
}

// A write's failure, the wait for the connection included, as its result.
QCoro::Task<std::optional<QString>> errorAsText(QCoro::Task<std::optional<QString>> task)
{
    std::optional<QString> result;
    try {
        result = co_await task;
    } catch (const std::exception& e) {
        result = QString::fromUtf8(e.what());
    }
    co_return result;
}

QCoro::Task<bool> falseOnError(QCoro::Task<bool> task)
{
    bool result = false;
    try {
        result = co_await task;
    } catch (const std::exception&) {
        result = false;
    }
    co_return result;
}

QCoro::Task<SQLDeleteResult> reportedDelete(QCoro::Task<bool> task)
{
    SQLDeleteResult result;
    try {
        result.deleted = co_await task;
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
        result.referencedBy = SQLHelper::referencingTable(*result.error);
    }
    co_return result;
}

// KILL QUERY for the connection `threadId`, over a connection of its own.
QCoro::Task<bool> killQuery(SQLCreds creds, SQLLimits limits, unsigned long threadId)
{
    auto killing = async::runOn(QThreadPool::globalInstance(), [creds, limits, threadId] {
        SQLSession session;
        if (!session.open(creds, limits)) {
            throw std::runtime_error("The statement could not be cancelled: no second connection to the server");
        }
        session.execute("KILL QUERY " + QByteArray::number(qulonglong(threadId)), {});
        return true;
    });
    co_return co_await killing;
}

} // namespace

SQLHelper::SQLHelper(std::unique_ptr<SQLConnection> connection, SQLCreds creds)
    : connection_(std::move(connection)), creds_(std::move(creds)), databaseName_(creds_.databaseName)
{ }

bool SQLHelper::isRunning() const
{
    return connection_->runningThreadId() != 0;
}

QCoro::Task<bool> SQLHelper::cancelRunning()
{
    const unsigned long threadId = connection_->runningThreadId();
    if (threadId == 0) return readyValue<bool>(false);
    qCInfo(lcSql) << "Cancelling the statement of connection" << threadId;
    return killQuery(creds_, connection_->limits(), threadId);
}

// The connection's thread closes it on its own; nothing here waits for it.
SQLHelper::~SQLHelper() = default;

template <typename T, typename Work> QCoro::Task<T> SQLHelper::run(Work work)
{
    auto job = std::make_shared<SQLTypedJob<T>>(std::function<T(SQLSession&)>(std::move(work)));
    QFuture<T> future = job->future();
    connection_->enqueue(job);
    // Only the queued job is failed by the timer: once the thread has taken
    // it, it runs to its end.
    QTimer timer;
    timer.setSingleShot(true);
    const auto limit = connection_->limits().queue;
    QObject::connect(&timer, &QTimer::timeout, [weak = std::weak_ptr<SQLTypedJob<T>>(job), limit] {
        auto job = weak.lock();
        if (job && job->claim()) {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
            job->fail(std::make_exception_ptr(std::runtime_error("The statement waited more than "
                + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") + " for the connection")));
        }
    });
    timer.start(limit);
    job.reset();
    auto result = async::takeResult(std::move(future));
    co_return co_await result;
}

QCoro::Task<std::shared_ptr<SQLHelper>> SQLHelper::init(SQLCreds creds, SQLLimits limits)
{
    auto connection = std::make_unique<SQLConnection>(limits);
    auto job = std::make_shared<SQLTypedJob<bool>>(
        [creds, limits](SQLSession& session) { return session.open(creds, limits); });
    QFuture<bool> future = job->future();
    connection->enqueue(job);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [job] { job->succeed(false); });
    timer.start(limits.connect);
    bool connected = false;
    try {
        auto opening = async::takeResult(std::move(future));
        connected = co_await opening;
    } catch (const std::exception& e) {
        // The server's text names the host and the user, never the password.
        qCWarning(lcSql).noquote() << "Connecting failed:" << e.what();
        connected = false;
    } catch (...) {
        connected = false;
    }
    if (!connected) co_return std::shared_ptr<SQLHelper>();
    co_return std::shared_ptr<SQLHelper>(new SQLHelper(std::move(connection), creds));
}

QString SQLHelper::quoteIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

QString SQLHelper::qualifiedTable(const QString& table) const
{
    return quoteIdentifier(databaseName_) + QLatin1Char('.') + quoteIdentifier(table);
}

QCoro::Task<QList<SQLSidebarMenu>> SQLHelper::fetchTables()
{
    return run<QList<SQLSidebarMenu>>([database = databaseName_](SQLSession& session) {
        const auto result = session.execute(kTablesStatement, {database});
        QList<SQLSidebarMenu> tables;
        for (const SQLRow& row : result.rows) {
            const QString name = row.required(QStringLiteral("TABLE_NAME"));
            std::optional<std::int64_t> rows;
            if (auto figure = row.value(QStringLiteral("TABLE_ROWS"))) rows = parseInteger(*figure, "TABLE_ROWS");
            tables.append(SQLSidebarMenu(name, SidebarMenuType::TABLE_NAME, rows));
        }
        return tables;
    });
}

QCoro::Task<QList<SQLColumn>> SQLHelper::fetchTableColumns(QString table)
{
    return run<QList<SQLColumn>>([database = databaseName_, table](SQLSession& session) {
        const auto result = session.execute(kColumnsStatement, {database, table});
        QList<SQLColumn> columns;
        for (const SQLRow& row : result.rows) {
            SQLColumn column;
            column.name = row.required(QStringLiteral("COLUMN_NAME"));
            column.defaultValue = row.value(QStringLiteral("COLUMN_DEFAULT"));
            if (column.defaultValue && session.isMariaDB()) column.defaultValue = mariaDBDefault(*column.defaultValue);
            column.notNull = parseInteger(row.required(QStringLiteral("IS_NULLABLE")), "IS_NULLABLE") == 0;
            column.dataType = row.required(QStringLiteral("DATA_TYPE"));
            column.key = row.value(QStringLiteral("COLUMN_KEY"));
            column.columnType = row.required(QStringLiteral("COLUMN_TYPE"));
            column.autoIncrement = row.value(QStringLiteral("EXTRA"))
                                       .value_or(QString())
                                       .contains(QLatin1String("auto_increment"), Qt::CaseInsensitive);
            columns.append(column);
        }
        return columns;
    });
}

QCoro::Task<std::map<QString, RefColumn>> SQLHelper::fetchForeignMapping(QString table)
{
    return run<std::map<QString, RefColumn>>([database = databaseName_, table](SQLSession& session) {
        const auto result = session.execute(kForeignKeysStatement, {table, database});
        std::map<QString, RefColumn> mapping;
        for (const SQLRow& row : result.rows) {
            const QString column = row.required(QStringLiteral("col"));
            RefColumn target{row.required(QStringLiteral("FKTableName")), row.required(QStringLiteral("rcol"))};
            mapping[column] = target;
        }
        return mapping;
    });
}

QCoro::Task<std::vector<SQLRow>> SQLHelper::loadData(
    std::int64_t offset, SQLSort sort, std::optional<SearchSQL> search, QString table)
{
    std::vector<SQLParam> params;
    const QString where = whereClause(search, params);
    // The page's bounds are numbers of our own, written into the statement.
    const QByteArray sql = (QStringLiteral("SELECT * FROM ") + qualifiedTable(table) + where
        + QStringLiteral(" ORDER BY ") + quoteIdentifier(sort.column)
        + (sort.order == SQLSortOrder::descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"))
        + QStringLiteral(" LIMIT %1 OFFSET %2").arg(kPageSize).arg(offset))
                               .toUtf8();
    return run<std::vector<SQLRow>>([sql, params](SQLSession& session) { return session.execute(sql, params).rows; });
}

QCoro::Task<std::int64_t> SQLHelper::count(std::optional<SearchSQL> search, QString table)
{
    return count(std::move(search), std::move(table), QStringLiteral("id"));
}

QCoro::Task<std::int64_t> SQLHelper::count(
    std::optional<SearchSQL> search, QString table, std::optional<QString> countedColumn)
{
    std::vector<SQLParam> params;
    const QString where = whereClause(search, params);
    const QString counted = countedColumn ? quoteIdentifier(*countedColumn) : QStringLiteral("*");
    const QByteArray sql = (QStringLiteral("SELECT COUNT(") + counted + QStringLiteral(") AS `count` FROM ")
        + qualifiedTable(table) + where)
                               .toUtf8();
    return run<std::int64_t>([sql, params](SQLSession& session) {
        const auto result = session.execute(sql, params);
        if (result.rows.empty() || result.rows.front().size() == 0) throw std::runtime_error("The count gave no row");
        const auto& value = result.rows.front().at(0);
        if (!value) throw std::runtime_error("The count gave NULL");
        return parseInteger(*value, "count");
    });
}

QCoro::Task<SQLRow> SQLHelper::fetchRowDetails(SQLRowKey key, QString table)
{
    std::vector<SQLParam> params;
    const QByteArray sql = (QStringLiteral("SELECT * FROM ") + qualifiedTable(table) + QStringLiteral(" WHERE ")
        + keyCondition(key, params) + QStringLiteral(" LIMIT 1"))
                               .toUtf8();
    return run<SQLRow>([sql, params](SQLSession& session) {
        auto result = session.execute(sql, params);
        if (result.rows.empty()) throw std::runtime_error("No row matches the key");
        return result.rows.front();
    });
}

QCoro::Task<SQLRow> SQLHelper::fetchRowDetails(QString keyColumn, QString table, QString keyValue)
{
    return fetchRowDetails(SQLRowKey{{keyColumn, keyValue}}, table);
}

QCoro::Task<std::optional<QString>> SQLHelper::insertRow(SQLValues values, QString table)
{
    QString columns;
    QString placeholders;
    std::vector<SQLParam> params;
    for (const auto& [column, value] : values) {
        if (!columns.isEmpty()) {
            columns += QStringLiteral(", ");
            placeholders += QStringLiteral(", ");
        }
        columns += quoteIdentifier(column);
        placeholders += QLatin1Char('?');
        params.push_back(value ? SQLParam(*value) : SQLParam(nullptr));
    }
    const QByteArray sql = (QStringLiteral("INSERT INTO ") + qualifiedTable(table) + QStringLiteral(" (") + columns
        + QStringLiteral(") VALUES (") + placeholders + QLatin1Char(')'))
                               .toUtf8();
    return errorAsText(run<std::optional<QString>>([sql, params](SQLSession& session) -> std::optional<QString> {
        try {
            if (session.execute(sql, params).affectedRows == 0) return kNoRowsAffected;
            return std::nullopt;
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }));
}

QCoro::Task<std::optional<QString>> SQLHelper::updateRow(SQLValues values, QString table, SQLRowKey key)
{
    QString assignments;
    std::vector<SQLParam> params;
    for (const auto& [column, value] : values) {
        if (!assignments.isEmpty()) assignments += QStringLiteral(", ");
        assignments += quoteIdentifier(column) + QStringLiteral(" = ?");
        params.push_back(value ? SQLParam(*value) : SQLParam(nullptr));
    }
    QString condition;
    try {
        condition = keyCondition(key, params);
    } catch (const std::exception& e) {
        return readyValue<std::optional<QString>>(QString::fromUtf8(e.what()));
    }
    const QByteArray sql = (QStringLiteral("UPDATE ") + qualifiedTable(table) + QStringLiteral(" SET ") + assignments
        + QStringLiteral(" WHERE ") + condition)
                               .toUtf8();
    return errorAsText(run<std::optional<QString>>([sql, params](SQLSession& session) -> std::optional<QString> {
        try {
            if (session.execute(sql, params).affectedRows == 0) return kNoRowsAffected;
            return std::nullopt;
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }));
}

QCoro::Task<bool> SQLHelper::deleteRow(SQLRowKey key, QString table)
{
    std::vector<SQLParam> params;
    QString condition;
    try {
        condition = keyCondition(key, params);
    } catch (const std::exception&) {
        return readyValue<bool>(false);
    }
    const QByteArray sql
        = (QStringLiteral("DELETE FROM ") + qualifiedTable(table) + QStringLiteral(" WHERE ") + condition).toUtf8();
    return falseOnError(
        run<bool>([sql, params](SQLSession& session) { return session.execute(sql, params).affectedRows > 0; }));
}

QCoro::Task<SQLDeleteResult> SQLHelper::deleteRowReporting(SQLRowKey key, QString table)
{
    std::vector<SQLParam> params;
    QString condition;
    try {
        condition = keyCondition(key, params);
    } catch (const std::exception& e) {
        return readyValue<SQLDeleteResult>(SQLDeleteResult{false, std::nullopt, QString::fromUtf8(e.what())});
    }
    const QByteArray sql
        = (QStringLiteral("DELETE FROM ") + qualifiedTable(table) + QStringLiteral(" WHERE ") + condition).toUtf8();
    return reportedDelete(
        run<bool>([sql, params](SQLSession& session) { return session.execute(sql, params).affectedRows > 0; }));
}

std::optional<QString> SQLHelper::referencingTable(const QString& errorText)
{
    // "ERROR 1451 (23000): Cannot delete or update a parent row: a foreign key constraint fails
    // (`db`.`child`, CONSTRAINT ...": the child table is the one that refers to the row.
    if (!errorText.startsWith(QLatin1String("ERROR 1451"))) return std::nullopt;
    static const QRegularExpression child(QStringLiteral("fails \\(`(?:[^`]|``)*`\\.`((?:[^`]|``)*)`"));
    const QRegularExpressionMatch match = child.match(errorText);
    if (!match.hasMatch()) return QString();
    return match.captured(1).replace(QLatin1String("``"), QLatin1String("`"));
}

bool SQLHelper::isConnectionLoss(const QString& errorText)
{
    static const QRegularExpression lost(QStringLiteral("^ERROR (2006|2013|2026|2055|1927|1053|4031)\\b"));
    return lost.match(errorText).hasMatch() || errorText == QLatin1String("The connection is closed");
}

bool SQLHelper::isNoReply(const QString& errorText)
{
    return errorText.startsWith(QLatin1String(SQLNoReply::kPrefix));
}

QCoro::Task<bool> SQLHelper::deleteRow(QString keyColumn, QString table, QString keyValue)
{
    return deleteRow(SQLRowKey{{keyColumn, keyValue}}, table);
}

SQLSort SQLHelper::defaultSort(const QList<SQLColumn>& columns)
{
    if (auto id = countedColumn(columns)) return SQLSort{*id, SQLSortOrder::ascending};
    for (const SQLColumn& column : columns) {
        if (column.isPrimaryKey()) return SQLSort{column.name, SQLSortOrder::ascending};
    }
    if (!columns.isEmpty()) return SQLSort{columns.front().name, SQLSortOrder::ascending};
    return SQLSort{};
}

std::optional<QString> SQLHelper::countedColumn(const QList<SQLColumn>& columns)
{
    for (const SQLColumn& column : columns) {
        if (column.name.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0) return column.name;
    }
    return std::nullopt;
}

} // namespace vantrel
