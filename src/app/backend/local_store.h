#pragma once
// The SQLite side of LocalBackend. Everything here runs on the backend's one
// worker thread, which owns the connection (Qt Sql connections must stay on
// the thread that opened them).
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <atomic>

#include "backend/backend.h"

namespace vantrel {

struct LocalStore {
    LocalStore(QString directory, QString path, QString connectionName)
        : directory(std::move(directory)), path(std::move(path)), connectionName(std::move(connectionName))
    { }

    const QString directory;
    const QString path;
    const QString connectionName;
    std::atomic<int> busyTimeoutMs{5000};

    // The open connection; creates the folder and the file (owner-only) and
    // the tables on first use. Throws BackendException with a message for the
    // user. Never deletes or rewrites an existing file it cannot read.
    QSqlDatabase database();
    // Writes the log into the data file (wal_checkpoint(TRUNCATE)) and closes.
    void close();

private:
    void prepareFiles();
    // Throws, naming the copies it put aside, when the write-ahead log holds
    // changes that SQLite would drop on opening it (checkWriteAheadLog).
    void refuseADamagedLog();
    void initialise(QSqlDatabase& db);
    // Throws when the file opened is no longer the one at `path` (removed,
    // or replaced by another), so that nothing is written into a file that
    // nobody will read again.
    void checkStillThere() const;
    bool opened = false;
    // The opened file's identity (device and inode).
    quint64 device = 0;
    quint64 inode = 0;
};

// A BackendException for a failed SQLite call, naming the file and what the
// user can do about it.
BackendException storeError(const QString& path, const QSqlError& error);

// Prepares, binds and runs one statement; throws storeError on failure.
QSqlQuery runSql(QSqlDatabase& db, const QString& sql, const QVariantList& binds = {});

// Primary SQLite result code of a failed call (SQLITE_BUSY = 5, ...), or -1.
int sqliteCode(const QSqlError& error);

// BEGIN IMMEDIATE ... COMMIT; rolls back when left without commit().
class WriteTransaction {
public:
    explicit WriteTransaction(QSqlDatabase& db);
    ~WriteTransaction();
    void commit();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

private:
    QSqlDatabase& db_;
    bool open_ = true;
};

} // namespace vantrel
