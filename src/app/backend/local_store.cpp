/*
 * Opens, checks and closes the one SQLite file of the store, and turns SQLite's errors into
 * messages for the user. The first call of LocalStore::database() prepares the folder and the
 * file, looks for damage in the log, opens the connection and brings the tables up to date. Later
 * calls hand out the same connection, on Unix after checking that the path still leads to the file
 * that was opened. The tests that refuse a file come before the schema is written, so their order
 * matters. A failed opening drops its connection, and close() resets the same state, so that the
 * next call runs all the steps again.
 */
#include "backend/local_store.h"

#include <algorithm>

#include "backend/backend_log.h"
#include "backend/wal_check.h"
#include "core/own_folder.h"

#include <QDateTime>
#include <QThread>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {
namespace {

// "VANT" in ASCII: marks the file as ours, so that another program's
// database is never mistaken for (and changed into) a Vantrel data file.
constexpr int kApplicationId = 0x56414E54;
// 2: store_meta (the name of the keyring entry that holds the data key).
constexpr int kSchemaVersion = 2;

// On Unix this is mode 0700. It is both set on the folder and used as a mask to find rights that
// go beyond it.
constexpr QFileDevice::Permissions kOwnerOnlyFolder
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The whole list runs for a new file and for an older one alike. IF NOT EXISTS makes it add just
// what is missing: a version 1 file that lacks store_meta gains that table and keeps its rows. A
// changed column in a table that already exists would not be applied this way and needs a
// statement of its own. The CHECK on slot keeps session to one row at most, while the UNIQUE
// email_key still admits many rows without an address, because SQLite treats NULLs as distinct.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users ("
    " uid TEXT PRIMARY KEY,"
    " email TEXT,"
    " email_key TEXT UNIQUE,"
    " password_hash TEXT,"
    " anonymous INTEGER NOT NULL,"
    " email_verified INTEGER NOT NULL DEFAULT 0,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS session ("
    " slot INTEGER PRIMARY KEY CHECK (slot = 1),"
    " uid TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS documents ("
    " collection TEXT NOT NULL,"
    " id TEXT NOT NULL,"
    " data TEXT NOT NULL,"
    " PRIMARY KEY (collection, id)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS action_codes ("
    " code_hash TEXT PRIMARY KEY,"
    " uid TEXT NOT NULL,"
    " purpose TEXT NOT NULL,"
    " expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS store_meta ("
    " name TEXT PRIMARY KEY,"
    " value TEXT NOT NULL)",
};

// Prefers SQLite's own text, then the driver's, and never returns an empty one, so the brackets in
// the messages are always filled.
QString detailOf(const QSqlError& error)
{
    QString text = error.databaseText();
    if (text.isEmpty()) text = error.driverText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

} // namespace

// SQLite may report an extended code whose low byte is the primary one: 261 (0x105, busy during
// recovery) becomes 5. A missing or non-numeric code gives -1, which storeError handles in its
// default case.
int sqliteCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

// Chooses the message by the primary code, grouping codes that call for the same action by the
// user. File and detail go in with a single arg call, so that a "%2" inside the path is not taken
// for a place marker.
BackendException storeError(const QString& path, const QSqlError& error)
{
    const QString file = QDir::toNativeSeparators(path);
    const QString detail = detailOf(error);
    QString message;
    switch (sqliteCode(error)) {
    case 26: // SQLITE_NOTADB
    case 11: // SQLITE_CORRUPT
        message = QStringLiteral(
            "Vantrel cannot read its data file %1: the file is damaged or is not a Vantrel data file (%2). "
            "The file has not been changed. Move it somewhere else (or put back a backup) and start "
            "Vantrel again; it then starts with a new, empty data file.")
                      .arg(file, detail);
        break;
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        message = QStringLiteral(
            "The data file %1 is locked by another program (%2). Close the program that holds it, or wait "
            "a moment, and try again.")
                      .arg(file, detail);
        break;
    case 3: // SQLITE_PERM
    case 8: // SQLITE_READONLY
    case 14: // SQLITE_CANTOPEN
    case 23: // SQLITE_AUTH
        message
            = QStringLiteral("Vantrel cannot open or write its data file %1 (%2). Check that the file and its folder "
                             "belong to you and can be written, or start Vantrel with VANTREL_DATA_DIR set to a folder "
                             "of your own.")
                  .arg(file, detail);
        break;
    case 13: // SQLITE_FULL
        message = QStringLiteral("The disk that holds Vantrel's data file %1 is full (%2). Free some space and "
                                 "try again.")
                      .arg(file, detail);
        break;
    default:
        message = QStringLiteral("Vantrel's data file %1 could not be used (%2).").arg(file, detail);
    }
    return BackendException(message.toStdString());
}

// Values are bound by position, in the order of `binds`. The query comes back executed but
// standing before its first row, so a caller that wants a result must call next() first. Errors
// name db.databaseName(), which database() has set to the file's path.
QSqlQuery runSql(QSqlDatabase& db, const QString& sql, const QVariantList& binds)
{
    QSqlQuery query(db);
    if (!query.prepare(sql)) throw storeError(db.databaseName(), query.lastError());
    for (const QVariant& value : binds) query.addBindValue(value);
    if (!query.exec()) throw storeError(db.databaseName(), query.lastError());
    return query;
}

// IMMEDIATE takes the write lock at the start, so a competing writer shows up here and not halfway
// through the statements. If BEGIN fails, the constructor throws and the destructor does not run,
// so nothing is rolled back that was never begun. The connection is held by reference and must
// outlive this object.
WriteTransaction::WriteTransaction(QSqlDatabase& db) : db_(db)
{
    runSql(db_, QStringLiteral("BEGIN IMMEDIATE"));
}

// Runs the statement directly and not through runSql: the destructor may run while an exception is
// unwinding, and a second throw would end the program.
WriteTransaction::~WriteTransaction()
{
    if (open_) QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
}

void WriteTransaction::commit()
{
    runSql(db_, QStringLiteral("COMMIT"));
    // Reached only when COMMIT succeeded. After a failed one, such as a busy database, the flag
    // stays true and the destructor rolls back.
    open_ = false;
}

// Runs before SQLite sees the path. It settles the folder first, then links, then either checks
// the existing file or creates a new one, and throws at the first obstacle.
void LocalStore::prepareFiles()
{
    const QString folder = QDir::toNativeSeparators(directory);
    const QFileInfo info(directory);
    if (!info.exists()) {
        if (!QDir().mkpath(directory))
            throw BackendException(QStringLiteral("Vantrel cannot create its data folder %1. Check that you may "
                                                  "write there, or start Vantrel with VANTREL_DATA_DIR set to a "
                                                  "folder of your own.")
                                       .arg(folder)
                                       .toStdString());
        QFile::setPermissions(directory, kOwnerOnlyFolder);
    } else if (!info.isDir()) {
        throw BackendException(QStringLiteral("Vantrel's data folder %1 is a file, not a folder. Move that file away, "
                                              "or start Vantrel with VANTREL_DATA_DIR set to a folder of your own.")
                                   .arg(folder)
                                   .toStdString());
    } else if (const QString foreign = foreignFolderProblem(directory); !foreign.isEmpty()) {
        // Someone else's folder is theirs: neither used nor made private.
        throw BackendException(foreign.toStdString());
    } else if (info.permissions()
        & ~(kOwnerOnlyFolder | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)) {
        // The user's own folder made by hand (or by an older Vantrel) becomes owner-only too.
        QFile::setPermissions(
            directory, kOwnerOnlyFolder | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    }
    // SQLite opens the -wal and -shm names by itself, so these are tested as well as the main
    // file. This has to come before the exists() test below, which follows links and would report
    // a link with a missing target as no file.
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        if (isSymbolicLink(file))
            throw BackendException(QStringLiteral("Vantrel's data file %1 is a symbolic link. Vantrel does not follow "
                                                  "links in its data folder, so it has not opened or changed what the "
                                                  "link points to. Put the file itself there (or move the link away) "
                                                  "and start Vantrel again.")
                                       .arg(QDir::toNativeSeparators(file))
                                       .toStdString());
    }
    if (QFileInfo::exists(path)) {
        refuseADamagedLog();
        // An empty file where Vantrel keeps its data lost its contents (a
        // write-ahead log that holds them is read on open, so that case is fine).
        const QFileInfo wal(path + QStringLiteral("-wal"));
        // Zero bytes with no log, or with an empty one, is refused; zero bytes beside a log that
        // has content goes on, since the pages may still be in that log.
        if (QFileInfo(path).size() == 0 && !(wal.exists() && wal.size() > 0))
            throw BackendException(
                QStringLiteral("Vantrel's data file %1 is empty: its accounts and projects are gone from it. The file "
                               "has not been changed. Put back a backup if you have one; otherwise move the empty "
                               "file away and start Vantrel again, which then starts with a new, empty data file.")
                    .arg(QDir::toNativeSeparators(path))
                    .toStdString());
        return;
    }
    // Create the file owner-only before SQLite opens it; SQLite gives its
    // -wal and -shm files the same permissions.
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL creates the file only when the name is free, with its final mode from the first
    // moment. EEXIST means that another process made it since the test above, and that file is
    // then used. The descriptor is closed again because SQLite opens the file by name.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        throw BackendException(QStringLiteral("Vantrel cannot create its data file %1 (%2). Check that you may "
                                              "write in %3, or start Vantrel with VANTREL_DATA_DIR set to a folder "
                                              "of your own.")
                                   .arg(QDir::toNativeSeparators(path), reason, folder)
                                   .toStdString());
    }
    if (fd >= 0) ::close(fd);
#else
    // NewOnly fails when the file exists, so a failure counts only if there is still no file
    // afterwards.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else if (!QFileInfo::exists(path)) {
        throw BackendException(QStringLiteral("Vantrel cannot create its data file %1 (%2).")
                                   .arg(QDir::toNativeSeparators(path), file.errorString())
                                   .toStdString());
    }
#endif
}

// Returns quietly when the log is missing, empty or readable. Otherwise it always ends in a throw,
// whether or not the copies could be made, so database() never reaches db.open() with such a log.
void LocalStore::refuseADamagedLog()
{
    const QString wal = path + QStringLiteral("-wal");
    std::optional<WalDamage> damage = checkWriteAheadLog(wal);
    if (!damage) return;
    // Another Vantrel may be writing its last frame right now: a second look
    // tells a frame being written from a damaged one.
    QThread::msleep(200);
    damage = checkWriteAheadLog(wal);
    if (!damage) return;

    // The files stay as they are; copies go aside, so that whatever is done
    // next (by the user or by SQLite) the damaged log can still be looked at.
    // Copies made by an earlier attempt of the same files are used again, so
    // that trying again (or starting again) does not pile up copies.
    const QStringList originals{path, wal, path + QStringLiteral("-shm")};
    // Two missing files count as equal, so an earlier copy made without a -shm file still matches
    // when there is none now. One missing side makes them differ. Sizes are compared first, which
    // avoids reading files that cannot match.
    auto sameFile = [](const QString& a, const QString& b) {
        QFile x(a);
        QFile y(b);
        if (!x.exists()) return !y.exists();
        return x.size() == y.size() && x.open(QIODevice::ReadOnly) && y.open(QIODevice::ReadOnly)
            && x.readAll() == y.readAll();
    };
    QString aside;
    const QDir folder(directory);
    for (const QString& earlier : folder.entryList({QStringLiteral("damaged-*")}, QDir::Dirs, QDir::Name)) {
        const QDir made(folder.filePath(earlier));
        // All three files must match. A folder with the same data file but another log belongs to
        // a different state and is not reused.
        if (std::all_of(originals.begin(), originals.end(),
                [&](const QString& file) { return sameFile(file, made.filePath(QFileInfo(file).fileName())); })) {
            aside = made.path();
            break;
        }
    }
    bool copied = !aside.isEmpty();
    if (!copied) {
        // Gives a name such as damaged-20300102-030405, in UTC, which also fits the "damaged-*"
        // pattern searched above.
        aside = folder.filePath(QStringLiteral("damaged-%1")
                                    .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
        // The folder is made owner-only before anything is copied into it, because the copies hold
        // the same data as the store.
        copied = QDir().mkpath(aside)
            && QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const QString& file : originals) {
            // After one failure the remaining files are skipped and `copied` stays false. An
            // original that does not exist is passed over without counting as a failure.
            if (!copied || !QFileInfo::exists(file)) continue;
            const QString copy = QDir(aside).filePath(QFileInfo(file).fileName());
            QFile::remove(copy); // a folder made in the same second by another attempt
            copied = QFile::copy(file, copy);
        }
    }
    QString copies = QDir::toNativeSeparators(aside);
    if (!copied) copies = QStringLiteral("not made (%1 could not be written)").arg(QDir::toNativeSeparators(aside));
    // Each arg call fills the lowest markers left: log and reason take %1 and %2, the count %3,
    // copies and data file %4 and %5. Changing the order of the calls would put texts in the wrong
    // places.
    throw BackendException(
        QStringLiteral("The write-ahead log %1 of Vantrel's data file is damaged (%2): opening it would silently drop "
                       "the last changes saved in it (%3 of its entries). Vantrel has not opened it and has changed "
                       "nothing. Copies of the data file and its log: %4. Put back a backup of %5 together with "
                       "its -wal file, or move both files away and start Vantrel again, which then starts with a "
                       "new, empty data file.")
            .arg(QDir::toNativeSeparators(wal), damage->what)
            .arg(damage->lostFrames)
            .arg(copies, QDir::toNativeSeparators(path))
            .toStdString());
}

// Reads and judges the header first, then sets up the connection, and writes the tables last. Any
// throw leaves the connection for database() to close and drop.
void LocalStore::initialise(QSqlDatabase& db)
{
    // Gives the first column of the first row, or an invalid QVariant, which toInt() turns into 0.
    // The query ends with the lambda, so no open statement gets in the way of the ones that
    // follow.
    auto value = [&](const char* sql) {
        QSqlQuery q = runSql(db, QString::fromLatin1(sql));
        return q.next() ? q.value(0) : QVariant();
    };
    // The first read of the header: a damaged file fails here, before anything is written.
    const int applicationId = value("PRAGMA application_id").toInt();
    const int tables = value("SELECT count(*) FROM sqlite_master").toInt();
    // A new file has no tables and passes whatever its id is. A file with 3 tables and id 0 is
    // refused.
    if (tables > 0 && applicationId != kApplicationId)
        throw BackendException(QStringLiteral("The file %1 is a database of another program, not a Vantrel data "
                                              "file. It has not been changed. Move it somewhere else and start "
                                              "Vantrel again, or start Vantrel with VANTREL_DATA_DIR set to "
                                              "another folder.")
                                   .arg(QDir::toNativeSeparators(path))
                                   .toStdString());
    // A new file reads as 0. Versions 0 and 1 go on to the upgrade, 2 needs none, and 3 or more is
    // refused, since this code cannot know what such a file holds.
    const int version = value("PRAGMA user_version").toInt();
    if (version > kSchemaVersion)
        throw BackendException(QStringLiteral("The data file %1 was written by a newer version of Vantrel. Update "
                                              "Vantrel to use it; the file has not been changed.")
                                   .arg(QDir::toNativeSeparators(path))
                                   .toStdString());
    // These settings precede the early return because foreign_keys and secure_delete belong to the
    // connection and must be set at each opening. They also precede the transaction: SQLite does
    // not switch to WAL inside one and ignores foreign_keys there.
    value("PRAGMA journal_mode = WAL");
    value("PRAGMA foreign_keys = ON");
    // Text that was replaced (a secret before it was sealed) is overwritten, not left in free pages.
    value("PRAGMA secure_delete = ON");
    if (version == kSchemaVersion) return;

    // Tables, application id and version are committed together, as both numbers live in the
    // database header. An interrupted upgrade therefore leaves the old version number, and the
    // next opening runs it again.
    WriteTransaction transaction(db);
    for (const char* statement : kSchema) runSql(db, QString::fromLatin1(statement));
    runSql(db, QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId));
    runSql(db, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    transaction.commit();
}

// On Unix an open file lives on after its name is removed, so writes would succeed and then vanish
// with the connection. Comparing device and inode reveals this, and also a new file put under the
// same name. A failing stat counts as a change. Other platforms make no check here.
void LocalStore::checkStillThere() const
{
#ifdef Q_OS_UNIX
    struct stat st { };
    const bool same = ::stat(QFile::encodeName(path).constData(), &st) == 0 && quint64(st.st_dev) == device
        && quint64(st.st_ino) == inode;
    if (same) return;
    throw BackendException(QStringLiteral("Vantrel's data file %1 was removed or replaced while Vantrel was running, "
                                          "so nothing was saved. Quit Vantrel and start it again; if the folder was "
                                          "removed by mistake, put it back first.")
                               .arg(QDir::toNativeSeparators(path))
                               .toStdString());
#endif
}

QSqlDatabase LocalStore::database()
{
    if (opened) {
        checkStillThere();
        // `false` keeps Qt from reopening a connection that is closed, which would skip the checks
        // below.
        return QSqlDatabase::database(connectionName, false);
    }
    // Tested before prepareFiles(), so that a missing driver leaves no new folder or file behind.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        throw BackendException("Qt's SQLite driver (QSQLITE) is not installed, so Vantrel cannot keep its data. "
                               "Install Qt's SQLite plugin and start Vantrel again.");
    prepareFiles();
    // Carries the error out of the block below. Qt wants every QSqlDatabase copy gone before
    // removeDatabase(), so the removal cannot happen in the catch clause, where `db` is still
    // alive.
    std::exception_ptr failure;
    {
        QSqlDatabase db = QSqlDatabase::contains(connectionName)
            ? QSqlDatabase::database(connectionName, false)
            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        // The timeout is read here, at opening, and the options must be set before open() to
        // count.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs.load()));
        try {
            if (!db.open()) throw storeError(path, db.lastError());
            initialise(db);
#ifdef Q_OS_UNIX
            struct stat st { };
            // Remembers which file was opened, for checkStillThere() to compare on later calls.
            if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
                device = quint64(st.st_dev);
                inode = quint64(st.st_ino);
            }
#endif
            // Set last, so that a failure in any step above leaves it false and the next call does
            // the full opening again.
            opened = true;
            return db;
        } catch (...) {
            failure = std::current_exception();
            db.close();
        }
    }
    // Drop the failed connection so that a later call starts afresh.
    QSqlDatabase::removeDatabase(connectionName);
    std::rethrow_exception(failure);
}

// May be called when nothing is open, and more than once. The inner blocks end the checkpoint
// query before db.close(), and the connection object before removeDatabase(). A failed checkpoint
// is only logged, and closing goes on.
void LocalStore::close()
{
    if (QSqlDatabase::contains(connectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connectionName, false);
            // Everything the log holds goes into the data file itself, and
            // the log is emptied, so that the one file is the whole store
            // (another Vantrel still reading keeps its part until it quits).
            if (opened && db.isOpen()) {
                QSqlQuery checkpoint(db);
                if (!checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")))
                    qCWarning(lcBackend).noquote()
                        << "The data file's log could not be written into it:" << checkpoint.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
    }
    // The next database() call then repeats every check and records the file's identity anew.
    opened = false;
}

} // namespace vantrel
