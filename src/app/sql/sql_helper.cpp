#include "sql/sql_helper.h"

#include <QRegularExpression>

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/async.h"
#include "sql/sql_connection.h"
#include "sql/sql_console_session.h"
#include "sql/sql_log.h"

namespace vantrel {

namespace {

const QString kNoRowsAffected = QStringLiteral("No rows affected!");
const QString kChangedElsewhere = QStringLiteral(
    "The row was changed elsewhere since it was read, so nothing was saved. Reload the row to see it as it is now.");

const QByteArray kTablesStatement
    = "select table_name, Table_rows, TABLE_TYPE, ENGINE from INFORMATION_SCHEMA.TABLES where TABLE_TYPE IN "
      "('BASE TABLE', 'SYSTEM VERSIONED', 'VIEW') AND TABLE_SCHEMA = ?";

const QByteArray kTableTypeStatement
    = "SELECT TABLE_TYPE FROM information_schema.TABLES WHERE table_schema=? AND table_name=?";

// Engines whose catalogue row figure is the exact number of rows; every
// other engine's (InnoDB's above all) is an estimate.
bool countsExactly(const QString& engine)
{
    return engine.compare(QLatin1String("MyISAM"), Qt::CaseInsensitive) == 0
        || engine.compare(QLatin1String("MEMORY"), Qt::CaseInsensitive) == 0;
}

const QByteArray kColumnsStatement
    = "SELECT COLUMN_NAME, COLUMN_KEY ,COLUMN_DEFAULT, CASE IS_NULLABLE WHEN 'YES' THEN TRUE ELSE FALSE END "
      "as IS_NULLABLE, DATA_TYPE, COLUMN_TYPE, EXTRA FROM information_schema.columns WHERE table_schema=? AND "
      "table_name=? order by ordinal_position";

const QByteArray kChecksStatement = "SELECT CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE "
                                   "CONSTRAINT_SCHEMA=? AND TABLE_NAME=?";

// The unique indexes of a table, the primary key first, each index's
// columns in order.
const QByteArray kUniqueKeysStatement
    = "SELECT INDEX_NAME, COLUMN_NAME, NULLABLE FROM information_schema.statistics WHERE table_schema=? AND "
      "table_name=? AND NON_UNIQUE=0 ORDER BY INDEX_NAME <> 'PRIMARY', INDEX_NAME, SEQ_IN_INDEX";

// The foreign-key columns of one table with the columns they reference, in
// the order of the constraints' names (a column in several constraints maps to
// the last). Read from KEY_COLUMN_USAGE alone, which the server answers from
// the one table named instead of joining the whole schema's constraints.
const QByteArray kForeignKeysStatement
    = "SELECT COLUMN_NAME as col, REFERENCED_TABLE_NAME as FKTableName, REFERENCED_COLUMN_NAME as rcol FROM "
      "information_schema.KEY_COLUMN_USAGE WHERE TABLE_NAME = ? AND TABLE_SCHEMA = ? AND REFERENCED_TABLE_NAME IS "
      "NOT NULL ORDER BY CONSTRAINT_NAME, ORDINAL_POSITION";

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

bool isBinaryType(const QString& dataType)
{
    static const QStringList binary{QStringLiteral("binary"), QStringLiteral("varbinary"), QStringLiteral("tinyblob"),
        QStringLiteral("blob"), QStringLiteral("mediumblob"), QStringLiteral("longblob")};
    return binary.contains(dataType, Qt::CaseInsensitive);
}

// The placeholder of `value` for `column`, its parameters appended: the exact
// bytes for binary, bit and spatial values read; WKT through ST_GeomFromText
// with the SRID it was read with; text for every other kind.
QString bindValue(const SQLTableStructure& structure, const QString& column, const SQLValue& value,
    std::vector<SQLParam>& params)
{
    const QString placeholder = QStringLiteral("?");
    if (value.isNull()) {
        params.emplace_back(nullptr);
        return placeholder;
    }
    const SQLColumn* c = structure.column(column);
    const SQLValueKind columnKind = c ? sqlValueKindOf(*c) : SQLValueKind::TEXT;
    switch (value.kind()) {
    case SQLValueKind::GEOMETRY_TEXT:
        params.emplace_back(QString::fromUtf8(value.raw()));
        params.emplace_back(std::int64_t(value.srid()));
        return QStringLiteral("ST_GeomFromText(?, ?)");
    case SQLValueKind::BIT: {
        // The server reads bytes given to a BIT column as a number's text.
        quint64 number = 0;
        for (const char b : value.raw()) number = (number << 8) | static_cast<unsigned char>(b);
        params.emplace_back(QString::number(number));
        return QStringLiteral("CAST(? AS UNSIGNED)");
    }
    case SQLValueKind::BYTES:
    case SQLValueKind::SPATIAL:
        params.emplace_back(value.raw());
        return placeholder;
    default:
        break;
    }
    if (columnKind == SQLValueKind::SPATIAL) {
        params.emplace_back(QString::fromUtf8(value.raw()));
        return QStringLiteral("ST_GeomFromText(?)");
    }
    // A binary value given as text: its bytes (see sqlBinaryBytes()).
    if (columnKind == SQLValueKind::BYTES) {
        params.emplace_back(value.raw());
        return placeholder;
    }
    params.emplace_back(QString::fromUtf8(value.raw()));
    return placeholder;
}

// A text key value as a parameter.
SQLParam valueParam(const SQLTableStructure& structure, const QString& column, const std::optional<QString>& value)
{
    if (!value) return nullptr;
    const SQLColumn* c = structure.column(column);
    if (c && c->binary) return sqlBinaryBytes(*value);
    return *value;
}

QString keyCondition(const SQLTableStructure& structure, const SQLRowKey& key, std::vector<SQLParam>& params)
{
    if (key.empty()) throw std::runtime_error("A row key needs at least one column");
    QString condition;
    for (const auto& [column, value] : key) {
        if (!condition.isEmpty()) condition += QStringLiteral(" AND ");
        condition += SQLHelper::quoteIdentifier(column) + QStringLiteral(" = ?");
        params.push_back(valueParam(structure, column, value));
    }
    return condition;
}

// MariaDB keeps a JSON column as LONGTEXT with a json_valid() check.
void markJsonColumns(SQLSession& session, const QString& database, const QString& table, QList<SQLColumn>& columns)
{
    if (!session.isMariaDB()) return;
    const bool anyLongText = std::any_of(columns.begin(), columns.end(),
        [](const SQLColumn& c) { return c.dataType.compare(QLatin1String("longtext"), Qt::CaseInsensitive) == 0; });
    if (!anyLongText) return;
    const auto checks = session.execute(kChecksStatement, {database, table});
    for (const SQLRow& row : checks.rows) {
        const QString clause = row.value(QStringLiteral("CHECK_CLAUSE")).value_or(QString());
        for (SQLColumn& column : columns) {
            if (clause == QStringLiteral("json_valid(%1)").arg(SQLHelper::quoteIdentifier(column.name)))
                column.json = true;
        }
    }
}

QList<SQLColumn> readColumns(SQLSession& session, const QString& database, const QString& table)
{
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
        column.binary = isBinaryType(column.dataType);
        columns.append(column);
    }
    markJsonColumns(session, database, table, columns);
    return columns;
}

// The primary key, else the first unique index whose columns are all NOT NULL.
QStringList readRowKey(SQLSession& session, const QString& database, const QString& table)
{
    const auto result = session.execute(kUniqueKeysStatement, {database, table});
    QString index;
    QStringList columns;
    bool usable = true;
    for (const SQLRow& row : result.rows) {
        const QString name = row.required(QStringLiteral("INDEX_NAME"));
        if (name != index) {
            if (!index.isEmpty() && usable && !columns.isEmpty()) return columns;
            index = name;
            columns.clear();
            usable = true;
        }
        columns.append(row.required(QStringLiteral("COLUMN_NAME")));
        if (!row.value(QStringLiteral("NULLABLE")).value_or(QString()).isEmpty()) usable = false;
    }
    if (usable) return columns;
    return {};
}

// The ORDER BY of a page: the chosen column, then the row key (or, without
// one, every column), so that rows equal in the chosen column keep one order
// from page to page and each row is on exactly one page.
QString pageOrder(const SQLTableStructure& structure, const SQLSort& sort)
{
    const QString direction = sort.order == SQLSortOrder::descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    QString order = SQLHelper::quoteIdentifier(sort.column) + direction;
    QStringList tieBreakers = structure.rowKey;
    if (tieBreakers.isEmpty()) {
        for (const SQLColumn& column : structure.columns) tieBreakers.append(column.name);
    }
    // Columns after a unique one decide nothing.
    if (structure.rowKey.size() == 1 && structure.rowKey.front().compare(sort.column, Qt::CaseInsensitive) == 0) {
        return order;
    }
    for (const QString& column : tieBreakers) {
        if (column.compare(sort.column, Qt::CaseInsensitive) == 0) continue;
        order += QStringLiteral(", ") + SQLHelper::quoteIdentifier(column) + direction;
    }
    return order;
}

// The column a warning of the server names, if any: "... for column 'Total'
// at row 1" or "... for column `db`.`table`.`Total` at row 1".
std::optional<QString> warnedColumn(const QString& message)
{
    static const QRegularExpression quoted(QStringLiteral("column '((?:[^']|'')*)'"));
    static const QRegularExpression qualified(QStringLiteral("column (?:`(?:[^`]|``)*`\\.)*`((?:[^`]|``)*)`"));
    QRegularExpressionMatch match = quoted.match(message);
    if (match.hasMatch()) return match.captured(1).replace(QLatin1String("''"), QLatin1String("'"));
    match = qualified.match(message);
    if (match.hasMatch()) return match.captured(1).replace(QLatin1String("``"), QLatin1String("`"));
    return std::nullopt;
}

bool isNumericType(const QString& dataType)
{
    static const QStringList numeric{QStringLiteral("decimal"), QStringLiteral("numeric"), QStringLiteral("float"),
        QStringLiteral("double"), QStringLiteral("real"), QStringLiteral("tinyint"), QStringLiteral("smallint"),
        QStringLiteral("mediumint"), QStringLiteral("int"), QStringLiteral("integer"), QStringLiteral("bigint"),
        QStringLiteral("bit"), QStringLiteral("year")};
    return numeric.contains(dataType, Qt::CaseInsensitive);
}

bool isTemporalType(const QString& dataType)
{
    static const QStringList temporal{
        QStringLiteral("date"), QStringLiteral("datetime"), QStringLiteral("timestamp"), QStringLiteral("time")};
    return temporal.contains(dataType, Qt::CaseInsensitive);
}

// `text` as a LIKE pattern that matches it literally, with ! as the escape
// character (the same whether or not the server reads backslashes as escapes).
QString likeLiteral(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_')) out += QLatin1Char('!');
        out += c;
    }
    return out;
}

bool isFloatingType(const QString& dataType)
{
    return dataType.compare(QLatin1String("float"), Qt::CaseInsensitive) == 0
        || dataType.compare(QLatin1String("double"), Qt::CaseInsensitive) == 0
        || dataType.compare(QLatin1String("real"), Qt::CaseInsensitive) == 0;
}

// " WHERE ..." of the search and its bound value, when the search applies.
QString whereClause(
    const SQLTableStructure& structure, const std::optional<SearchSQL>& search, std::vector<SQLParam>& params)
{
    if (!search || !search->applies()) return {};
    const QString column = SQLHelper::quoteIdentifier(*search->column);
    const QString& text = *search->text;
    switch (search->match) {
    case SearchMatch::contains:
        params.emplace_back(QLatin1Char('%') + likeLiteral(text) + QLatin1Char('%'));
        return QStringLiteral(" WHERE ") + column + QStringLiteral(" LIKE ? ESCAPE '!'");
    case SearchMatch::startsWith:
        params.emplace_back(likeLiteral(text) + QLatin1Char('%'));
        return QStringLiteral(" WHERE ") + column + QStringLiteral(" LIKE ? ESCAPE '!'");
    case SearchMatch::equals:
        break;
    }
    const SQLColumn* c = structure.column(*search->column);
    const QString type = c ? c->dataType.toLower() : QString();
    if (c && isNumericType(type) && type != QLatin1String("bit")) {
        static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
        if (!number.match(text).hasMatch()) {
            throw std::runtime_error(QStringLiteral("\"%1\" is not a number, and the column %2 holds numbers.")
                                         .arg(text, c->name)
                                         .toStdString());
        }
        params.emplace_back(text.trimmed());
        // Compared as numbers, exactly for integers and decimals.
        return QStringLiteral(" WHERE ") + column
            + (isFloatingType(type) ? QStringLiteral(" = (? + 0e0)") : QStringLiteral(" = CAST(? AS DECIMAL(65,30))"));
    }
    params.emplace_back(text);
    if (c && isTemporalType(type)) {
        static const std::map<QString, QString> casts{{QStringLiteral("date"), QStringLiteral("DATE")},
            {QStringLiteral("time"), QStringLiteral("TIME(6)")}, {QStringLiteral("datetime"), QStringLiteral("DATETIME(6)")},
            {QStringLiteral("timestamp"), QStringLiteral("DATETIME(6)")}};
        return QStringLiteral(" WHERE ") + column + QStringLiteral(" = CAST(? AS ") + casts.at(type) + QLatin1Char(')');
    }
    return QStringLiteral(" WHERE ") + column + QStringLiteral(" = ?");
}

// What the server did to the value, from the warning's number and the column's type.
QString warningReason(unsigned code, const SQLColumn* column)
{
    const QString type = column ? column->dataType : QString();
    switch (code) {
    case 1264:
        return QStringLiteral("the value was out of the column's range");
    case 1292:
        return QStringLiteral("the value was not a valid date or time");
    case 1366:
        return QStringLiteral("the value was not valid for the column");
    case 1048:
        return QStringLiteral("the column does not take NULL");
    case 1265:
        if (isNumericType(type)) return QStringLiteral("the value was rounded");
        if (isTemporalType(type)) return QStringLiteral("the date or time was adjusted");
        if (type.compare(QLatin1String("enum"), Qt::CaseInsensitive) == 0
            || type.compare(QLatin1String("set"), Qt::CaseInsensitive) == 0) {
            return QStringLiteral("the value is not one of the column's choices");
        }
        return QStringLiteral("the text was cut to the column's length");
    default:
        return {};
    }
}

// "Saved. The server stored Total as 1.99 (the value was rounded)." for the
// warnings of a write, with the values read back from the stored row.
QString savedNotice(
    const SQLTableStructure& structure, const std::vector<SQLWarning>& warnings, const std::optional<SQLRow>& stored)
{
    QStringList sentences;
    for (const SQLWarning& warning : warnings) {
        const std::optional<QString> name = warnedColumn(warning.message);
        const SQLColumn* column = name ? structure.column(*name) : nullptr;
        const QString reason = warningReason(warning.code, column);
        QString sentence;
        if (column && stored && stored->contains(column->name)) {
            const std::optional<QString> value = stored->value(column->name);
            sentence = QStringLiteral("The server stored %1 as %2")
                           .arg(column->name, value ? *value : QStringLiteral("NULL"));
            sentence += reason.isEmpty() ? QStringLiteral(" (%1).").arg(warning.message)
                                         : QStringLiteral(" (%1).").arg(reason);
        } else {
            sentence = QStringLiteral("The server noted: %1 (%2 %3).")
                           .arg(warning.message, warning.level, QString::number(warning.code));
        }
        if (!sentences.contains(sentence)) sentences.append(sentence);
    }
    return QStringLiteral("Saved. ") + sentences.join(QLatin1Char(' '));
}

// The stored row under `key`, read back on the same connection; none when
// the key does not find exactly one row.
std::optional<SQLRow> storedRow(
    SQLSession& session, const QString& qualifiedTable, const SQLTableStructure& structure, const SQLRowKey& key)
{
    if (key.empty()) return std::nullopt;
    std::vector<SQLParam> params;
    const QByteArray sql = (QStringLiteral("SELECT * FROM ") + qualifiedTable + QStringLiteral(" WHERE ")
        + keyCondition(structure, key, params) + QStringLiteral(" LIMIT 2"))
                               .toUtf8();
    auto result = session.execute(sql, params);
    if (result.rows.size() != 1) return std::nullopt;
    return result.rows.front();
}

// " AND <column> <=> <value>" for each of `values`, its parameters appended:
// true for a row that holds them all.
QString holdsCondition(const SQLTableStructure& structure, const SQLValues& values, std::vector<SQLParam>& params)
{
    QString condition;
    for (const auto& [column, value] : values) {
        const SQLColumn* c = structure.column(column);
        // A FLOAT's text has six significant digits, fewer than the value
        // holds, so no number read back from it is sure to equal the value:
        // the server's own text of the column is compared with the text instead.
        const bool single = c && c->dataType.compare(QLatin1String("float"), Qt::CaseInsensitive) == 0;
        const QString bound = bindValue(structure, column, value, params);
        condition += QStringLiteral(" AND ")
            + (single ? QStringLiteral("CAST(%1 AS CHAR)").arg(SQLHelper::quoteIdentifier(column))
                      : SQLHelper::quoteIdentifier(column))
            + QStringLiteral(" <=> ") + bound;
    }
    return condition;
}

// True when the row under `key` holds every one of `values`.
bool rowHolds(SQLSession& session, const QString& qualifiedTable, const SQLTableStructure& structure,
    const SQLRowKey& key, const SQLValues& values)
{
    std::vector<SQLParam> params;
    // The parameters go in the order of their placeholders.
    QString condition = keyCondition(structure, key, params);
    condition += holdsCondition(structure, values, params);
    const QByteArray sql
        = (QStringLiteral("SELECT COUNT(*) FROM ") + qualifiedTable + QStringLiteral(" WHERE ") + condition).toUtf8();
    const auto result = session.execute(sql, params);
    return !result.rows.empty() && result.rows.front().at(0) == QStringLiteral("1");
}

// "id = 1, name = 'Ann', note = NULL": a row as stored, for a message.
QString rowText(const SQLRowMap& row)
{
    QStringList parts;
    for (const auto& [column, value] : row) {
        QString shown = value ? QLatin1Char('\'') + *value + QLatin1Char('\'') : QStringLiteral("NULL");
        if (shown.size() > 80) shown = shown.left(77) + QStringLiteral("…");
        parts << column + QStringLiteral(" = ") + shown;
    }
    return parts.join(QStringLiteral(", "));
}

// An update whose COMMIT went unanswered: once the lost connection has ended
// on the server, the row under its new key holding every value written was
// saved, and the row under its old key still holding every value the edit
// was made from was not. Anything else stays unknown, shown as stored.
SQLWriteResult lostSave(SQLSession& session, const SQLAnswerLost& lost, const QString& qualified,
    const SQLTableStructure& structure, const SQLRowKey& key, const SQLRowKey& now, const SQLValues& values,
    const SQLValues& expected)
{
    const QString why = QString::fromUtf8(lost.what());
    SQLWriteResult result;
    result.answerLost = SQLAnswerCheck::unknown;
    try {
        if (session.endLostConnection(lost.threadId)) {
            std::optional<SQLRow> stored = storedRow(session, qualified, structure, now);
            if (stored && rowHolds(session, qualified, structure, now, values)) {
                result.answerLost = SQLAnswerCheck::done;
            } else {
                if (now != key) stored = storedRow(session, qualified, structure, key);
                if (stored && !expected.empty() && rowHolds(session, qualified, structure, key, expected))
                    result.answerLost = SQLAnswerCheck::notDone;
            }
            if (stored) result.storedRow = stored->toMap();
        }
    } catch (const std::exception& e) {
        qCWarning(lcSql, "The row could not be read back after a lost answer: %s", e.what());
    }
    switch (result.answerLost) {
    case SQLAnswerCheck::done:
        result.notice = QStringLiteral("The answer to the save was lost (%1). The row was read again: the change was "
                                       "saved.")
                            .arg(why);
        break;
    case SQLAnswerCheck::notDone:
        result.error = QStringLiteral("The answer to the save was lost (%1). The row was read again: the change was "
                                      "not saved. Save again to write it.")
                           .arg(why);
        break;
    default:
        result.error = QStringLiteral("The answer to the save was lost (%1), so the change may or may not have been "
                                      "saved.")
                           .arg(why);
        *result.error += result.storedRow
            ? QStringLiteral(" The row as stored now: %1.").arg(rowText(*result.storedRow))
            : QStringLiteral(" Reload the row to see what is stored.");
        break;
    }
    return result;
}

// The key of a new row: the values given, the server's number for an
// AUTO_INCREMENT column left to it; empty when a key column has neither.
SQLRowKey newRowKey(const SQLTableStructure& structure, const SQLValues& values, std::uint64_t insertId)
{
    SQLRowKey key;
    for (const QString& keyColumn : structure.rowKey) {
        std::optional<QString> given;
        for (const auto& [column, value] : values) {
            if (column.compare(keyColumn, Qt::CaseInsensitive) == 0) given = value.text();
        }
        const SQLColumn* c = structure.column(keyColumn);
        if (!given && c && c->autoIncrement && insertId != 0) given = QString::number(insertId);
        if (!given) return {};
        key.emplace_back(keyColumn, *given);
    }
    return key;
}

// True when the key of a row inserted with `values` will be known: each key
// column is given or numbered by the server.
bool canKeyNewRow(const SQLTableStructure& structure, const SQLValues& values)
{
    if (!structure.hasRowKey()) return false;
    return std::all_of(structure.rowKey.begin(), structure.rowKey.end(), [&](const QString& keyColumn) {
        const SQLColumn* c = structure.column(keyColumn);
        const bool given = std::any_of(values.begin(), values.end(), [&](const auto& v) {
            return v.first.compare(keyColumn, Qt::CaseInsensitive) == 0 && !v.second.isNull();
        });
        return given || (c && c->autoIncrement);
    });
}

// The rows that hold every one of `values` (NULL-safe).
std::int64_t rowsHolding(
    SQLSession& session, const QString& qualifiedTable, const SQLTableStructure& structure, const SQLValues& values)
{
    std::vector<SQLParam> params;
    const QString condition = QStringLiteral("1") + holdsCondition(structure, values, params);
    const QByteArray sql
        = (QStringLiteral("SELECT COUNT(*) FROM ") + qualifiedTable + QStringLiteral(" WHERE ") + condition).toUtf8();
    const auto result = session.execute(sql, params);
    if (result.rows.empty() || !result.rows.front().at(0)) throw std::runtime_error("The count gave no row");
    return parseInteger(*result.rows.front().at(0), "count");
}

// An insert whose COMMIT went unanswered: once the lost connection has ended
// on the server, the new row is read back by its key (the values given, or
// the number the server gave it) and holds the values (saved) or is not
// there (not saved). A table without such a key is searched for the values:
// one row more than before holds them (saved), or as many as before (not saved).
SQLWriteResult lostInsert(SQLSession& session, const SQLAnswerLost& lost, const QString& qualified,
    const SQLTableStructure& structure, const SQLRowKey& key, const SQLValues& values,
    std::optional<std::int64_t> holdingBefore)
{
    const QString why = QString::fromUtf8(lost.what());
    SQLWriteResult result;
    result.answerLost = SQLAnswerCheck::unknown;
    std::optional<std::int64_t> holdingNow;
    try {
        if (session.endLostConnection(lost.threadId)) {
            if (!key.empty()) {
                const std::optional<SQLRow> stored = storedRow(session, qualified, structure, key);
                if (!stored) {
                    result.answerLost = SQLAnswerCheck::notDone;
                } else {
                    result.storedRow = stored->toMap();
                    // A row under the key that holds other values is not known to be this one.
                    if (rowHolds(session, qualified, structure, key, values)) result.answerLost = SQLAnswerCheck::done;
                }
            } else if (holdingBefore) {
                holdingNow = rowsHolding(session, qualified, structure, values);
                if (*holdingNow == *holdingBefore + 1) result.answerLost = SQLAnswerCheck::done;
                if (*holdingNow == *holdingBefore) result.answerLost = SQLAnswerCheck::notDone;
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcSql, "The new row could not be looked for after a lost answer: %s", e.what());
    }
    const QString lostText = QStringLiteral("The answer to the save was lost (%1)").arg(why);
    switch (result.answerLost) {
    case SQLAnswerCheck::done:
        result.notice = lostText + QStringLiteral(". The table was read again: the new row was saved.");
        break;
    case SQLAnswerCheck::notDone:
        result.error = lostText + QStringLiteral(". The table was read again: the new row was not saved. Save again "
                                                 "to write it.");
        break;
    default:
        result.error = lostText + QStringLiteral(", so the new row may or may not have been saved.");
        if (result.storedRow) {
            *result.error += QStringLiteral(" A row with its key holds other values now: %1.").arg(rowText(*result.storedRow));
        } else if (holdingNow) {
            *result.error += QStringLiteral(" Rows holding its values: %1 before, %2 now.")
                                 .arg(*holdingBefore)
                                 .arg(*holdingNow);
        } else {
            *result.error += QStringLiteral(" Refresh the table to see.");
        }
        break;
    }
    return result;
}

// A delete whose COMMIT went unanswered: once the lost connection has ended
// on the server, the row is gone (deleted) or still there (not deleted).
SQLDeleteResult lostDelete(SQLSession& session, const SQLAnswerLost& lost, const QString& qualified,
    const SQLTableStructure& structure, const SQLRowKey& key)
{
    const QString why = QString::fromUtf8(lost.what());
    SQLDeleteResult result;
    result.answerLost = SQLAnswerCheck::unknown;
    try {
        if (session.endLostConnection(lost.threadId)) {
            std::vector<SQLParam> params;
            const QByteArray sql = (QStringLiteral("SELECT COUNT(*) FROM ") + qualified + QStringLiteral(" WHERE ")
                + keyCondition(structure, key, params))
                                       .toUtf8();
            const auto found = session.execute(sql, params);
            if (!found.rows.empty()) {
                result.answerLost
                    = found.rows.front().at(0) == QStringLiteral("0") ? SQLAnswerCheck::done : SQLAnswerCheck::notDone;
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcSql, "The row could not be looked for after a lost answer: %s", e.what());
    }
    switch (result.answerLost) {
    case SQLAnswerCheck::done:
        result.deleted = true;
        result.notice = QStringLiteral("The answer to the delete was lost (%1). The table was read again: the row "
                                       "was deleted.")
                            .arg(why);
        break;
    case SQLAnswerCheck::notDone:
        result.error = QStringLiteral("The answer to the delete was lost (%1). The table was read again: the row is "
                                      "still there, so it was not deleted.")
                           .arg(why);
        break;
    default:
        result.error = QStringLiteral("The answer to the delete was lost (%1), so the row may or may not have been "
                                      "deleted. Refresh the table to see.")
                           .arg(why);
        break;
    }
    return result;
}

QString moreThanOneRow(std::uint64_t rows, const char* what)
{
    return QStringLiteral("Nothing was %1: the key matched %2 rows, and only the row shown may be changed. The table "
                          "has no key that tells its rows apart.")
        .arg(QLatin1String(what))
        .arg(rows);
}

template <typename T> QCoro::Task<T> readyValue(T value)
{
    co_return value;
}

// A write's failure, the wait for the connection included, as its result.
QCoro::Task<SQLWriteResult> writeAsResult(QCoro::Task<SQLWriteResult> task, SQLCreds creds)
{
    SQLWriteResult result;
    try {
        result = co_await task;
    } catch (...) {
        const Failure failure = failureOf(std::current_exception());
        result = SQLWriteResult{};
        result.error = SQLHelper::explainLockWait(failure.message, creds);
        result.failedAs = failure.kind;
    }
    co_return result;
}

QCoro::Task<SQLDeleteResult> reportedDelete(QCoro::Task<SQLDeleteResult> task, SQLCreds creds)
{
    SQLDeleteResult result;
    try {
        result = co_await task;
    } catch (const std::exception& e) {
        result.error = SQLHelper::explainLockWait(QString::fromUtf8(e.what()), creds);
        result.referencedBy = SQLHelper::referencingTable(*result.error);
    }
    co_return result;
}

// KILL QUERY for the connection `threadId`, over a connection of its own.
QCoro::Task<bool> killQuery(SQLCreds creds, SQLLimits limits, unsigned long threadId)
{
    auto killing = async::runOn(QThreadPool::globalInstance(), [creds, limits, threadId] {
        SQLSession session;
        try {
            killQueryOver(session, creds, limits, threadId);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("The statement could not be cancelled: ") + e.what());
        }
        return true;
    });
    co_return co_await killing;
}

} // namespace

QString viewReadOnlyReason()
{
    return QStringLiteral("This is a view: its rows are shown read-only. Change them in its base tables, or write "
                          "through the view in the SQL console when the view is updatable.");
}

std::optional<QString> SQLTableStructure::readOnlyReason() const
{
    if (isView) return viewReadOnlyReason();
    if (hasRowKey()) return std::nullopt;
    return QStringLiteral("The table has no primary key and no unique key of NOT NULL columns, so a row of it cannot "
                          "be told apart from rows with the same values: its rows are shown read-only.");
}

const SQLColumn* SQLTableStructure::column(const QString& name) const
{
    for (const SQLColumn& c : columns) {
        if (c.name.compare(name, Qt::CaseInsensitive) == 0) return &c;
    }
    return nullptr;
}

// The structures of the tables read so far, shared with the connection's thread.
class SQLHelper::Structures {
public:
    // The table's structure, read from the catalogue when it is not known
    // yet or when `fresh` asks for it.
    SQLTableStructure of(SQLSession& session, const QString& database, const QString& table, bool fresh)
    {
        {
            std::lock_guard lock(mutex_);
            auto known = tables_.find(table);
            if (!fresh && known != tables_.end()) return known->second;
        }
        SQLTableStructure structure;
        structure.columns = readColumns(session, database, table);
        const auto type = session.execute(kTableTypeStatement, {database, table});
        structure.isView = !type.rows.empty() && type.rows.front().value(QStringLiteral("TABLE_TYPE")) == QStringLiteral("VIEW");
        if (!structure.isView) structure.rowKey = readRowKey(session, database, table);
        std::lock_guard lock(mutex_);
        tables_[table] = structure;
        return structure;
    }

private:
    std::mutex mutex_;
    std::map<QString, SQLTableStructure> tables_;
};

SQLHelper::SQLHelper(std::unique_ptr<SQLConnection> connection, SQLCreds creds)
    : connection_(std::move(connection)),
      creds_(std::move(creds)),
      databaseName_(creds_.databaseName),
      structures_(std::make_shared<Structures>())
{ }

bool SQLHelper::isRunning() const
{
    return connection_->runningThreadId() != 0;
}

QCoro::Task<bool> SQLHelper::killQuery(SQLCreds creds, SQLLimits limits, unsigned long threadId)
{
    return vantrel::killQuery(std::move(creds), limits, threadId);
}

// The connection's thread closes it on its own; nothing here waits for it.
SQLHelper::~SQLHelper() = default;

template <typename T, typename Work> QCoro::Task<T> SQLHelper::run(Work work, SQLConnection* connection)
{
    return run<T>(std::move(work), connection, SQLJobOptions{});
}

template <typename T, typename Work>
QCoro::Task<T> SQLHelper::run(Work work, SQLConnection* connection, SQLJobOptions options)
{
    if (!connection) connection = connection_.get();
    auto job = std::make_shared<SQLTypedJob<T>>(std::function<T(SQLSession&)>(std::move(work)));
    QFuture<T> future = job->future();
    connection->enqueue(job, std::move(options));
    // Only the queued job is failed by the timer: once the thread has taken
    // it, it runs to its end.
    QTimer timer;
    timer.setSingleShot(true);
    const auto limit = connection->limits().queue;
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
    auto opening = open(std::move(creds), limits);
    Opened opened = co_await opening;
    co_return opened.helper;
}

QCoro::Task<SQLHelper::Opened> SQLHelper::open(SQLCreds creds, SQLLimits limits)
{
    auto connection = std::make_unique<SQLConnection>(limits);
    // Written on the connection's thread before the job's result is set; not
    // read when the time limit ended the wait (the job may still write it).
    auto failed = std::make_shared<SQLOpenError>();
    // The server's text names the host and the user, never the password.
    auto job = std::make_shared<SQLTypedJob<bool>>([creds, limits, failed](SQLSession& session) {
        const bool opened = session.open(creds, limits);
        if (!opened) {
            *failed = session.openError();
            qCDebug(lcSql).noquote() << "Connecting failed:" << connectReasonName(failed->reason)
                                     << failed->text.c_str();
        }
        return opened;
    });
    QFuture<bool> future = job->future();
    connection->enqueue(job);
    QTimer timer;
    timer.setSingleShot(true);
    bool outOfTime = false;
    QObject::connect(&timer, &QTimer::timeout, [job, &outOfTime] {
        outOfTime = true;
        job->succeed(false);
    });
    // A backstop for a connect that hangs: the connector's own limits end a
    // connect first and say why, and this ends the wait soon after.
    timer.start(limits.connect + std::chrono::seconds(2));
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
    Opened out;
    if (!connected) {
        SQLOpenError error = outOfTime ? SQLOpenError{0, {}, nullptr, SQLConnectReason::timedOut, {}, {}} : *failed;
        if (error.message.isEmpty())
            error.message = connectFailureMessage(error.reason, SQLConnectTarget::of(creds, limits.connect), error.text);
        out.reason = error.reason;
        out.refusal = error.message;
        out.failure = connectFailure(error.reason, error.message, error.number);
        out.certificate = error.certificate;
        co_return out;
    }
    out.helper = std::shared_ptr<SQLHelper>(new SQLHelper(std::move(connection), creds));
    co_return out;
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
            SQLSidebarMenu entry(name, SidebarMenuType::TABLE_NAME);
            entry.isView = row.value(QStringLiteral("TABLE_TYPE")) == QStringLiteral("VIEW");
            // A view has no figure of its own: its rows are counted when it is opened.
            if (auto figure = row.value(QStringLiteral("TABLE_ROWS")); figure && !entry.isView) {
                entry.count = parseInteger(*figure, "TABLE_ROWS");
                entry.countIsEstimate = !countsExactly(row.value(QStringLiteral("ENGINE")).value_or(QString()));
            }
            tables.append(entry);
        }
        return tables;
    });
}

QCoro::Task<QList<SQLColumn>> SQLHelper::fetchTableColumns(QString table, async::CancelToken cancel)
{
    return run<QList<SQLColumn>>(
        [database = databaseName_, table, structures = structures_](
            SQLSession& session) { return structures->of(session, database, table, true).columns; },
        nullptr, SQLJobOptions{cancel});
}

QCoro::Task<SQLTableStructure> SQLHelper::fetchTableStructure(QString table, async::CancelToken cancel)
{
    return run<SQLTableStructure>(
        [database = databaseName_, table, structures = structures_](
            SQLSession& session) { return structures->of(session, database, table, true); },
        nullptr, SQLJobOptions{cancel});
}

QCoro::Task<std::map<QString, RefColumn>> SQLHelper::fetchForeignMapping(QString table, async::CancelToken cancel)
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
    },
        nullptr, SQLJobOptions{cancel});
}

QCoro::Task<std::vector<SQLRow>> SQLHelper::loadData(
    std::int64_t offset, SQLSort sort, std::optional<SearchSQL> search, QString table, async::CancelToken cancel)
{
    const QString head = QStringLiteral("SELECT * FROM ") + qualifiedTable(table);
    // The page's bounds are numbers of our own, written into the statement.
    const QString tail = QStringLiteral(" LIMIT %1 OFFSET %2").arg(kPageSize).arg(offset);
    return run<std::vector<SQLRow>>(
        [head, tail, sort, search, database = databaseName_, table, structures = structures_](SQLSession& session) {
            const SQLTableStructure structure = structures->of(session, database, table, false);
            std::vector<SQLParam> params;
            const QByteArray sql
                = (head + whereClause(structure, search, params) + QStringLiteral(" ORDER BY ") + pageOrder(structure, sort)
                    + tail)
                      .toUtf8();
            return session.execute(sql, params).rows;
        },
        nullptr, SQLJobOptions{cancel, true});
}

namespace {
// COUNT of `countedColumn` (all rows without one) under the search.
std::int64_t countRows(SQLSession& session, SQLHelper::Structures& structures, const QString& database,
    const QString& qualified, const QString& table, const std::optional<SearchSQL>& search,
    const std::optional<QString>& countedColumn)
{
    std::vector<SQLParam> params;
    // Only a search needs the structure (the types of its column).
    const QString where = search && search->applies()
        ? whereClause(structures.of(session, database, table, false), search, params)
        : QString();
    const QString counted = countedColumn ? SQLHelper::quoteIdentifier(*countedColumn) : QStringLiteral("*");
    const QByteArray sql
        = (QStringLiteral("SELECT COUNT(") + counted + QStringLiteral(") AS `count` FROM ") + qualified + where).toUtf8();
    const auto result = session.execute(sql, params);
    if (result.rows.empty() || result.rows.front().size() == 0) throw std::runtime_error("The count gave no row");
    const auto& value = result.rows.front().at(0);
    if (!value) throw std::runtime_error("The count gave NULL");
    return parseInteger(*value, "count");
}
} // namespace

QCoro::Task<std::int64_t> SQLHelper::count(
    std::optional<SearchSQL> search, QString table, std::optional<QString> countedColumn)
{
    return run<std::int64_t>([search, countedColumn, qualified = qualifiedTable(table), database = databaseName_, table,
                                 structures = structures_](SQLSession& session) {
        return countRows(session, *structures, database, qualified, table, search, countedColumn);
    });
}

QCoro::Task<std::int64_t> SQLHelper::countBeside(
    std::optional<SearchSQL> search, QString table, std::optional<QString> countedColumn, async::CancelToken cancel)
{
    if (!countConnection_) {
        countConnection_ = std::make_unique<SQLConnection>(connection_->limits());
        // Opened by a job of its own, so that the count runs on an open
        // connection, which a cancelled count's KILL QUERY can reach.
        async::startDetached(run<bool>([creds = creds_, limits = connection_->limits()](
                                            SQLSession& session) { return session.isOpen() || session.open(creds, limits); },
                                 countConnection_.get()),
            "opening the connection for counts");
    }
    return run<std::int64_t>(
        [search, countedColumn, qualified = qualifiedTable(table), database = databaseName_, table,
            structures = structures_, creds = creds_, limits = connection_->limits()](SQLSession& session) {
            if (!session.isOpen() && !session.open(creds, limits)) {
                throw std::runtime_error("The rows could not be counted: no second connection to the server ("
                    + session.openError().text + ")");
            }
            return countRows(session, *structures, database, qualified, table, search, countedColumn);
        },
        countConnection_.get(), SQLJobOptions{cancel, true});
}

bool SQLHelper::isCounting() const
{
    return countConnection_ && countConnection_->runningThreadId() != 0;
}

QCoro::Task<SQLRow> SQLHelper::fetchRowDetails(SQLRowKey key, QString table, async::CancelToken cancel)
{
    if (key.empty()) throw std::runtime_error("A row key needs at least one column");
    return run<SQLRow>([key, qualified = qualifiedTable(table), database = databaseName_, table,
                           structures = structures_](SQLSession& session) {
        const SQLTableStructure structure = structures->of(session, database, table, false);
        std::vector<SQLParam> params;
        const QByteArray sql = (QStringLiteral("SELECT * FROM ") + qualified + QStringLiteral(" WHERE ")
            + keyCondition(structure, key, params) + QStringLiteral(" LIMIT 1"))
                                   .toUtf8();
        auto result = session.execute(sql, params);
        if (result.rows.empty()) throw std::runtime_error("No row matches the key");
        return result.rows.front();
    },
        nullptr, SQLJobOptions{cancel, true});
}

QCoro::Task<SQLWriteResult> SQLHelper::insertRowReporting(SQLValues values, QString table)
{
    return writeAsResult(run<SQLWriteResult>([values, qualified = qualifiedTable(table), database = databaseName_,
                                                 table, structures = structures_](SQLSession& session) {
        const SQLTableStructure structure = structures->of(session, database, table, false);
        QString columns;
        QString placeholders;
        std::vector<SQLParam> params;
        for (const auto& [column, value] : values) {
            if (!columns.isEmpty()) {
                columns += QStringLiteral(", ");
                placeholders += QStringLiteral(", ");
            }
            columns += quoteIdentifier(column);
            placeholders += bindValue(structure, column, value, params);
        }
        const QByteArray sql = (QStringLiteral("INSERT INTO ") + qualified + QStringLiteral(" (") + columns
            + QStringLiteral(") VALUES (") + placeholders + QLatin1Char(')'))
                                   .toUtf8();
        SQLWriteResult result;
        SQLStatementResult inserted;
        // Without a key to read the new row back by, the rows that hold the
        // values are counted before, to tell after a lost answer whether one more does.
        const bool keyKnown = canKeyNewRow(structure, values);
        std::optional<std::int64_t> holdingBefore;
        try {
            session.inTransaction([&] {
                if (!keyKnown) holdingBefore = rowsHolding(session, qualified, structure, values);
                inserted = session.execute(sql, params);
                if (inserted.affectedRows == 0) {
                    result.error = kNoRowsAffected;
                    return false;
                }
                return true;
            });
        } catch (const SQLAnswerLost& lost) {
            return lostInsert(session, lost, qualified, structure, newRowKey(structure, values, inserted.insertId),
                values, holdingBefore);
        }
        if (result.error) return result;
        result.warnings = inserted.warnings;
        if (result.warnings.empty()) return result;
        const SQLRowKey key = newRowKey(structure, values, inserted.insertId);
        result.notice = savedNotice(structure, result.warnings, storedRow(session, qualified, structure, key));
        return result;
    }),
        creds_);
}

QCoro::Task<SQLWriteResult> SQLHelper::updateRowReporting(
    SQLValues values, QString table, SQLRowKey key, SQLValues expected)
{
    if (key.empty()) {
        SQLWriteResult refused;
        refused.error = QStringLiteral("A row key needs at least one column");
        return readyValue(std::move(refused));
    }
    return writeAsResult(run<SQLWriteResult>([values, key, expected, qualified = qualifiedTable(table),
                                                 database = databaseName_, table,
                                                 structures = structures_](SQLSession& session) {
        const SQLTableStructure structure = structures->of(session, database, table, false);
        QString assignments;
        std::vector<SQLParam> params;
        for (const auto& [column, value] : values) {
            if (!assignments.isEmpty()) assignments += QStringLiteral(", ");
            assignments += quoteIdentifier(column) + QStringLiteral(" = ") + bindValue(structure, column, value, params);
        }
        // The row must still hold what the edit was made from.
        QString condition = keyCondition(structure, key, params);
        condition += holdsCondition(structure, expected, params);
        const QByteArray sql = (QStringLiteral("UPDATE ") + qualified + QStringLiteral(" SET ") + assignments
            + QStringLiteral(" WHERE ") + condition)
                                   .toUtf8();
        SQLWriteResult result;
        // The row under its key once saved: the key columns the update gives
        // new values changed.
        SQLRowKey now = key;
        for (auto& [column, keyValue] : now) {
            for (const auto& [name, value] : values) {
                if (name.compare(column, Qt::CaseInsensitive) == 0 && !value.isNull()) keyValue = *value.text();
            }
        }
        // Changing more than the one row shown is undone before anyone sees it.
        try {
        session.inTransaction([&] {
            const SQLStatementResult updated = session.execute(sql, params);
            // The connection counts the rows matched, so a save of unchanged
            // values still finds its row.
            if (updated.affectedRows == 0) {
                result.changedElsewhere = !expected.empty();
                result.error = expected.empty() ? kNoRowsAffected : kChangedElsewhere;
                return false;
            }
            if (updated.affectedRows > 1) {
                result.error = moreThanOneRow(updated.affectedRows, "saved");
                return false;
            }
            result.warnings = updated.warnings;
            if (!result.warnings.empty())
                result.notice = savedNotice(structure, result.warnings, storedRow(session, qualified, structure, now));
            return true;
        });
        } catch (const SQLAnswerLost& lost) {
            return lostSave(session, lost, qualified, structure, key, now, values, expected);
        }
        return result;
    }),
        creds_);
}

QCoro::Task<SQLDeleteResult> SQLHelper::deleteOne(SQLRowKey key, QString table)
{
    if (key.empty()) throw std::runtime_error("A row key needs at least one column");
    return run<SQLDeleteResult>([key, qualified = qualifiedTable(table), database = databaseName_, table,
                                    structures = structures_](SQLSession& session) {
        const SQLTableStructure structure = structures->of(session, database, table, false);
        std::vector<SQLParam> params;
        const QByteArray sql = (QStringLiteral("DELETE FROM ") + qualified + QStringLiteral(" WHERE ")
            + keyCondition(structure, key, params))
                                   .toUtf8();
        std::uint64_t deleted = 0;
        try {
            session.inTransaction([&] {
                deleted = session.execute(sql, params).affectedRows;
                return deleted <= 1;
            });
        } catch (const SQLAnswerLost& lost) {
            return lostDelete(session, lost, qualified, structure, key);
        }
        if (deleted > 1) throw std::runtime_error(moreThanOneRow(deleted, "deleted").toStdString());
        SQLDeleteResult result;
        result.deleted = deleted == 1;
        return result;
    });
}

QCoro::Task<SQLDeleteResult> SQLHelper::deleteRowReporting(SQLRowKey key, QString table)
{
    if (key.empty()) {
        SQLDeleteResult refused;
        refused.error = QStringLiteral("A row key needs at least one column");
        return readyValue(std::move(refused));
    }
    return reportedDelete(deleteOne(std::move(key), std::move(table)), creds_);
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

QString SQLHelper::explainLockWait(const QString& errorText, const SQLCreds& creds)
{
    if (!errorText.startsWith(QLatin1String("ERROR 1205"))) return errorText;
    QString text = QStringLiteral("The row is locked by another transaction (%1).").arg(errorText);
    if (SQLConsoleSession::anyOpenTransaction(creds)) {
        text += QStringLiteral(" A SQL console of this project has an open transaction, which may hold the lock: "
                               "commit or roll it back there, then try again.");
    } else {
        text += QStringLiteral(" Try again once that transaction has ended.");
    }
    return text;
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
