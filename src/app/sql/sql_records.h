#pragma once
// Plain records of the MySQL browser: catalogue entries, search, sort, and
// the ordered maps used for writing rows.
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/grid_defaults.h"
#include "sql/sql_row.h"
#include "sql/sql_value.h"

namespace vantrel {

enum class SidebarMenuType { DASHBOARD, TABLE, TABLE_NAME };

// An entry of the tables sidebar.
struct SQLSidebarMenu {
    SidebarMenuType type;
    QString name;
    // The table's rows: the catalogue's figure (an estimate for InnoDB)
    // until the table view has counted them.
    std::optional<std::int64_t> count;
    bool expanded = true;
    QList<SQLSidebarMenu> children;
    bool countIsEstimate = false;
    // A view: browsed like a table, its rows not changed from the grid.
    bool isView = false;

    SQLSidebarMenu(QString name, SidebarMenuType type, std::optional<std::int64_t> count = std::nullopt)
        : type(type), name(std::move(name)), count(count)
    { }
};

// One column of a table, as the catalogue describes it.
struct SQLColumn {
    QString name;
    std::optional<QString> defaultValue;
    std::optional<QString> key; // "PRI" for a primary-key column
    bool notNull = false;
    QString dataType;
    QString columnType;
    bool autoIncrement = false; // the server fills it for a new row
    bool binary = false; // BINARY, VARBINARY or a BLOB: bytes, not text
    bool json = false; // JSON (MariaDB: LONGTEXT checked by json_valid)

    bool isPrimaryKey() const { return key && *key == QLatin1String("PRI"); }
    // A new row must name a value for it: NOT NULL, no default, not filled by the server.
    bool isRequired() const { return notNull && !defaultValue && !autoIncrement; }
    bool operator==(const SQLColumn&) const = default;
};

// What the data layer knows of a table to read and write single rows of it.
struct SQLTableStructure {
    QList<SQLColumn> columns;
    // The columns that tell one row from every other: the primary key, else
    // the first unique key of NOT NULL columns; empty when there is neither.
    QStringList rowKey;

    // A view: no key, and its rows are changed through its base tables.
    bool isView = false;

    bool hasRowKey() const { return !rowKey.isEmpty(); }
    // Why rows of the table are shown but not changed; none when they can be.
    std::optional<QString> readOnlyReason() const;
    const SQLColumn* column(const QString& name) const;
};

// Why a view's rows are shown read-only, in words for the user.
QString viewReadOnlyReason();

// The rows of `tableName` whose `columnName` equals a given value.
struct RefColumn {
    QString tableName;
    QString columnName;
    bool operator==(const RefColumn&) const = default;
};

// How a search text is matched: anywhere in the value, the whole value, or
// its start. The text is matched as typed: % and _ are no wildcards.
enum class SearchMatch { contains, equals, startsWith };

// The table view's search; it applies only when both parts are present.
// "equals" compares a numeric or date and time column as a value (1 does
// not match 10), any other column as text under its collation.
struct SearchSQL {
    std::optional<QString> column;
    std::optional<QString> text;
    SearchMatch match = SearchMatch::contains;
    bool applies() const { return column.has_value() && text.has_value(); }
    bool operator==(const SearchSQL&) const = default;
};

// The data grid's sort state of a column.
using SQLSortOrder = SortDirection;

struct SQLSort {
    QString column = QStringLiteral("id");
    SQLSortOrder order = SQLSortOrder::ascending;
    bool operator==(const SQLSort&) const = default;
};

// Column name -> value, in the order given (for inserts and updates).
using SQLValues = std::vector<std::pair<QString, SQLValue>>;
// The columns that identify a row and their values, in order. A one-entry
// key addresses a row by a single column.
using SQLRowKey = std::vector<std::pair<QString, QString>>;

// A note or warning the server raised for a statement (SHOW WARNINGS).
struct SQLWarning {
    QString level;
    unsigned code = 0;
    QString message;
};

// What a write whose answer was lost turned out to have done, read back
// from the server once the connection was open again.
enum class SQLAnswerCheck { answered, done, notDone, unknown };

// How an insert or update ended. On success `error` is empty and, when the
// server stored a value other than the one sent (rounded, cut, adjusted),
// `notice` says so in words for the user; `warnings` are the server's own.
struct SQLWriteResult {
    std::optional<QString> error;
    std::optional<QString> notice;
    std::vector<SQLWarning> warnings;
    // An update found the row no longer holding the values it was edited
    // from (changed or deleted elsewhere): nothing was written.
    bool changedElsewhere = false;
    // The answer to the write was lost with the connection; what reading the
    // row back afterwards found.
    SQLAnswerCheck answerLost = SQLAnswerCheck::answered;
    // The row as stored then, when it was read back.
    std::optional<SQLRowMap> storedRow;
    // What kind of failure `error` tells of (the server did not answer, the
    // connection was lost, ...).
    Failure::Kind failedAs = Failure::Kind::other;
    bool ok() const { return !error; }
};

// How a delete ended. `referencedBy`: the server refused it because rows of
// that table refer to the row (a foreign key).
struct SQLDeleteResult {
    bool deleted = false;
    std::optional<QString> referencedBy;
    std::optional<QString> error;
    SQLAnswerCheck answerLost = SQLAnswerCheck::answered;
    // What to tell the user of a delete that happened though its answer was lost.
    std::optional<QString> notice;
};

} // namespace vantrel
