#pragma once
// SQLHelper: the one component that talks to a MySQL server.
//
// Each helper owns one connection, carried by a thread of its own; the
// operations return at once and complete on the caller's thread when the
// server has answered. Statements run one at a time in the order the
// operations were called; one that waits more than 10 seconds for the
// connection fails, and one the server does not answer within the reply limit
// (30 s unless the limits say otherwise) fails with a text that says so.
// Other failures are std::runtime_error whose text holds the client's error
// number and message.
//
// Exact counts of the table view (countBeside) go over a second connection
// of the helper's, opened on the first of them, so that counting a large
// table never holds up a page, a row or a write of the first one.
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "core/creds.h"
#include "core/db_helper.h"
#include "core/grid_defaults.h"
#include "core/task_slot.h"
#include "core/failure.h"
#include "sql/connect_failure.h"
#include "sql/tls_peer_check.h"
#include "sql/sql_limits.h"
#include "sql/sql_records.h"
#include "sql/sql_row.h"

namespace vantrel {

class SQLConnection;
struct SQLJobOptions;
class SQLSession;

class SQLHelper : public DBHelper {
public:
    static constexpr int kPageSize = kGridPageSize;

    ~SQLHelper() override;
    SQLHelper(const SQLHelper&) = delete;
    SQLHelper& operator=(const SQLHelper&) = delete;

    // Connects with the project's settings: TCP (also for "localhost"),
    // verified TLS, mysql_native_password or caching_sha2_password, utf8mb4.
    // Gives a connected helper, or nothing (null) on any failure or after
    // the connect limit (10 s unless `limits` says otherwise).
    static QCoro::Task<std::shared_ptr<SQLHelper>> init(SQLCreds creds, SQLLimits limits = {});
    // As init, and when no connection came about, the one reason why and
    // the message saying what to do (the password never appears).
    struct Opened {
        std::shared_ptr<SQLHelper> helper;
        std::optional<QString> refusal;
        SQLConnectReason reason = SQLConnectReason::none;
        std::optional<Failure> failure;
        // The certificate the server showed when it was not accepted: what
        // the user may trust for the project.
        std::optional<ServerCertificate> certificate;
    };
    static QCoro::Task<Opened> open(SQLCreds creds, SQLLimits limits = {});

    const QString& databaseName() const { return databaseName_; }

    // The base tables of the database with the catalogue's row figures.
    QCoro::Task<QList<SQLSidebarMenu>> fetchTables();
    // A cancelled `cancel` drops the statement while it waits for the
    // connection (it then fails as cancelled).
    QCoro::Task<QList<SQLColumn>> fetchTableColumns(QString table, async::CancelToken cancel = {});
    // The columns and the key that tells the table's rows apart; a table
    // without one is to be shown read-only (readOnlyReason()). Reading it
    // (or the columns) refreshes what the helper knows of the table.
    QCoro::Task<SQLTableStructure> fetchTableStructure(QString table, async::CancelToken cancel = {});
    // Foreign-key column -> referenced table and column.
    QCoro::Task<std::map<QString, RefColumn>> fetchForeignMapping(QString table, async::CancelToken cancel = {});
    // One page of at most 100 rows from `offset`, ordered by the sort's
    // column and then by the table's row key (or all columns), so that every
    // row is on exactly one page. A cancelled `cancel` drops the read while
    // it waits, and stops it on the server (KILL QUERY) while it runs.
    QCoro::Task<std::vector<SQLRow>> loadData(std::int64_t offset, SQLSort sort, std::optional<SearchSQL> search,
        QString table, async::CancelToken cancel = {});
    // The number of non-NULL values of `countedColumn` (under the search);
    // without a column, all rows are counted.
    QCoro::Task<std::int64_t> count(
        std::optional<SearchSQL> search, QString table, std::optional<QString> countedColumn);

    // The same count on a second connection of the helper's own (opened on
    // first use), so that a count of a large table holds up no page, row or
    // write of the first one. One count at a time: a new one waits for the
    // last; a cancelled `cancel` stops it (KILL QUERY) and it fails as cancelled.
    QCoro::Task<std::int64_t> countBeside(std::optional<SearchSQL> search, QString table,
        std::optional<QString> countedColumn, async::CancelToken cancel = {});
    // True while a count runs on the server.
    bool isCounting() const;

    // The first row whose key columns equal the key's values; no row is an error.
    QCoro::Task<SQLRow> fetchRowDetails(SQLRowKey key, QString table, async::CancelToken cancel = {});
    // Values of binary columns, in keys too, are written as the exact bytes
    // they were read as (sqlBinaryBytes()).
    //
    // An update matched by its key is a success also when it changed no value.
    // It changes at most one row: one that would change more is rolled back
    // and reported. The result carries the server's warnings, and a notice of
    // what the server stored when it changed a value (rounded, cut, adjusted).
    // "No rows affected!" when no row matched.
    QCoro::Task<SQLWriteResult> insertRowReporting(SQLValues values, QString table);
    // `expected`: the values the edit was made from, for the columns it
    // changes; a row that no longer holds them (NULL-safe, byte for byte) is
    // not written, and the result says it was changed elsewhere.
    //
    // When the answer to the COMMIT is lost, the connection is opened again,
    // what is left of the lost one is ended on the server, and the row is
    // read back: `answerLost` says whether it holds the values written
    // (saved, with a notice), the values of `expected` (not saved), or
    // neither (unknown, with the row as stored); a delete, whether the row
    // is still there.
    QCoro::Task<SQLWriteResult> updateRowReporting(
        SQLValues values, QString table, SQLRowKey key, SQLValues expected = {});
    // Deletes the row; it fails (nothing deleted) when the key matches more
    // than one row. Tells why a delete failed.
    QCoro::Task<SQLDeleteResult> deleteRowReporting(SQLRowKey key, QString table);
    // The referencing table named by a server's refusal to delete a row that
    // other rows refer to (error 1451); none for any other text.
    static std::optional<QString> referencingTable(const QString& errorText);
    // The text of a write that waited too long for a lock (error 1205) in
    // words for the user, naming this process's SQL console when it has a
    // transaction open on the same database; any other text as it is.
    static QString explainLockWait(const QString& errorText, const SQLCreds& creds);

    // True while a statement is running on the server.
    bool isRunning() const;
    // KILL QUERY for the server's connection `threadId`, sent over a second,
    // short-lived connection with `creds`.
    static QCoro::Task<bool> killQuery(SQLCreds creds, SQLLimits limits, unsigned long threadId);

    // How the table view orders and counts a table it has the columns of:
    // by `id` when the table has that column, else by the first primary-key
    // column (else the first column), counting all rows.
    static SQLSort defaultSort(const QList<SQLColumn>& columns);
    static std::optional<QString> countedColumn(const QList<SQLColumn>& columns);

    // `name` as a quoted identifier; `table` qualified by the database.
    static QString quoteIdentifier(const QString& name);
    QString qualifiedTable(const QString& table) const;

    // What the helper knows of the tables' structures, shared with the
    // connection's thread.
    class Structures;

private:
    SQLHelper(std::unique_ptr<SQLConnection> connection, SQLCreds creds);

    template <typename T, typename Work> QCoro::Task<T> run(Work work, SQLConnection* connection = nullptr);
    template <typename T, typename Work> QCoro::Task<T> run(Work work, SQLConnection* connection, SQLJobOptions options);
    QCoro::Task<SQLDeleteResult> deleteOne(SQLRowKey key, QString table);


    std::unique_ptr<SQLConnection> connection_;
    // The second connection, for counts; made on the first count.
    std::unique_ptr<SQLConnection> countConnection_;
    SQLCreds creds_;
    QString databaseName_;
    std::shared_ptr<Structures> structures_;
};

} // namespace vantrel
