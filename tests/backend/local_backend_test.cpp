// The embedded store: accounts, files on disk, documents and live queries.
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "backend/owner_only_files.h"
#include "core/log_file.h"
#include "backend_test_util.h"
#include "support/qstring_printer.h"

using namespace vantrel;
using namespace vantrel::test;
using json = nlohmann::ordered_json;

namespace {

// Returns the nine permission bits, so file type and sticky bit are masked off. A path that cannot
// be examined gives -1, which equals no real mode, so a check against 0600 or 0700 also proves
// that the path exists. Symbolic links are followed, because this is stat and not lstat.
int modeOf(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A second, plain connection to the data file, as another program would have.
class RawConnection {
public:
    // The connection is registered in Qt's global list under one fixed name, so at most one
    // RawConnection may be alive at a time. Tests that need it briefly put it in a block of its
    // own.
    explicit RawConnection(const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawConnection()
    {
        {
            // Qt wants no QSqlDatabase handle or query in use when a connection is removed. The
            // handle used for closing is gone before removeDatabase runs, and a caller's query has
            // to be destroyed before this object, which declaring it after the RawConnection
            // ensures.
            QSqlDatabase::database(kName).close();
        }
        QSqlDatabase::removeDatabase(kName);
    }
    // Runs the statement at once and returns the query positioned before its first row, so a
    // caller reading results must call next() first. A failing statement is recorded as a test
    // failure with its SQL and error text, but the test goes on.
    QSqlQuery exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(kName));
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return q;
    }

private:
    static constexpr const char* kName = "raw-test-connection";
};

// Runs f and hands back a copy of the exception, so that a test can examine its message
// afterwards. An exception of another type passes through and fails the test. If nothing is
// thrown, the failure is recorded and a placeholder is returned, which is why E must be
// constructible from a std::string.
template <typename E, typename F> E thrown(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was thrown";
    return E(std::string("nothing"));
}

// The task is awaited inside the try block, since that is where its exception surfaces. If there
// is none, the returned exception has an empty code, so the caller's comparison with an expected
// code fails as well.
template <typename T> AuthException thrownAuth(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const AuthException& e) {
        return e;
    }
    ADD_FAILURE() << "no AuthException";
    return AuthException(QString(), QString());
}

TEST(LocalBackend, SignedInUserSurvivesARestartUntilSignOut)
{
    QTemporaryDir tmp;
    auto backend = openBackend(tmp.path());
    int changes = 0;
    // The connection belongs to this backend object and ends with it, so the counter covers the
    // account creation and not the instances opened later.
    QObject::connect(backend.get(), &Backend::userChanged, [&] { ++changes; });
    const BackendUser created = await(backend->createUserWithEmailAndPassword("ada@example.com", "secret-1"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(created.email, "ada@example.com");
    EXPECT_FALSE(created.isAnonymous);

    // The right side runs first, so the previous instance still exists while its successor is
    // created on the same folder, and is released by the assignment. The user found afterwards
    // must come from disk, since the new object shares no memory with the old one.
    backend = openBackend(tmp.path());
    ASSERT_TRUE(backend->currentUser());
    EXPECT_EQ(backend->currentUser()->uid, created.uid);
    EXPECT_EQ(backend->currentUser()->email, "ada@example.com");
    await(backend->reloadUser());
    EXPECT_EQ(backend->currentUser()->uid, created.uid);

    await(backend->signOut());
    EXPECT_FALSE(backend->currentUser());
    // Opening again shows that the sign-out was stored, and not just applied to the instance that
    // performed it.
    backend = openBackend(tmp.path());
    EXPECT_FALSE(backend->currentUser());

    // A guest is remembered the same way.
    const BackendUser guest = await(backend->signInAnonymously());
    EXPECT_TRUE(guest.isAnonymous);
    EXPECT_TRUE(guest.email.isEmpty());
    backend = openBackend(tmp.path());
    ASSERT_TRUE(backend->currentUser());
    EXPECT_EQ(backend->currentUser()->uid, guest.uid);
    EXPECT_TRUE(backend->currentUser()->isAnonymous);
}

TEST(LocalBackend, ReloadOfADeletedUserSignsOut)
{
    QTemporaryDir tmp;
    auto backend = openBackend(tmp.path());
    await(backend->createUserWithEmailAndPassword("gone@example.com", "secret-1"));
    {
        // The account row is deleted behind the backend's back, while the backend still holds its
        // signed-in user. The block closes this connection before reloadUser has to discover the
        // loss.
        RawConnection raw(backend->databasePath());
        raw.exec("DELETE FROM users");
    }
    const AuthException e = thrownAuth(backend->reloadUser());
    EXPECT_EQ(e.code, "user-not-found");
    EXPECT_FALSE(backend->currentUser());
    // A fresh instance must not bring the deleted user back from a remembered session.
    EXPECT_FALSE(openBackend(tmp.path())->currentUser());
}

TEST(LocalBackend, StoresNoPasswordAndKeepsItsFilesOwnerOnly)
{
    QTemporaryDir tmp;
    // Neither level of this path exists yet, so opening the store has to create both.
    const QString folder = tmp.filePath("nested/data");
    auto backend = openBackend(folder);
    // The two non-ASCII letters make the encodings differ: the 20 characters take 22 bytes in
    // UTF-8 and 40 in UTF-16. Both forms are searched for below.
    const QString password = QStringLiteral("Tr0ub4dor&3-p\u00e4ssw\u00f6rd");
    await(backend->createUserWithEmailAndPassword("eve@example.com", password));
    await(backend->sendEmailVerification());

    EXPECT_EQ(modeOf(folder), 0700);
    // The two side files of SQLite's write-ahead logging are checked while the backend is still
    // open, because SQLite normally removes them when the last connection closes. A missing one
    // would give mode -1 and fail.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString path = backend->databasePath() + QLatin1String(suffix);
        EXPECT_EQ(modeOf(path), 0600) << path.toStdString();
    }
    EXPECT_EQ(modeOf(backend->outboxDirectory()), 0700);
    const QStringList mails = outboxFiles(*backend);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(modeOf(mails[0]), 0600);

    const QByteArray everything = allBytesBelow(folder);
    EXPECT_FALSE(everything.contains(password.toUtf8()));
    // Looks for the password as QString keeps it in memory, two bytes per UTF-16 unit, which the
    // UTF-8 search above would miss.
    EXPECT_FALSE(everything.contains(QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2)));

    RawConnection raw(backend->databasePath());
    QSqlQuery q = raw.exec("SELECT password_hash FROM users");
    ASSERT_TRUE(q.next());
    // Base64 does not use the dollar sign, so splitting on it gives exactly four parts. The sizes
    // 16 and 32 below are those of the decoded bytes, not of the text, and the lower bound on the
    // second part lets that number grow without breaking the test.
    const QStringList parts = q.value(0).toString().split('$');
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0], "pbkdf2-sha256");
    EXPECT_GE(parts[1].toInt(), 600000);
    EXPECT_EQ(QByteArray::fromBase64(parts[2].toLatin1()).size(), 16);
    EXPECT_EQ(QByteArray::fromBase64(parts[3].toLatin1()).size(), 32);
}

TEST(LocalBackend, FilesItCannotReadAreReportedAndLeftUntouched)
{
    // Each case prepares a file through make before any store is opened, and names a piece of the
    // message that tells this kind of file from the others.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        const char* expected;
    };
    const Case cases[] = {
        {"garbage",
            [](const QString& path) {
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                // 24 characters repeated 200 times give 4800 bytes, well beyond SQLite's 100-byte
                // header, so the file is not refused merely for being short.
                f.write(QByteArray("This is not a database. ").repeated(200));
            },
            "damaged or is not a Vantrel data file"},
        {"another program's database",
            [](const QString& path) {
                // This is a valid SQLite file, so being readable as a database is not enough for
                // the store to accept it. The connection closes at the end of the lambda, before
                // the bytes to compare with are read.
                RawConnection raw(path);
                raw.exec("CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL)");
                raw.exec("INSERT INTO invoices (total) VALUES (12.5)");
            },
            "database of another program"},
        {"an empty file, as a failed copy leaves it",
            [](const QString& path) { QFile(path).open(QIODevice::WriteOnly); }, "is empty"},
    };
    for (const auto& c : cases) {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(LocalBackend::kFileName);
        c.make(path);
        const QByteArray before = fileBytes(path);

        LocalBackend backend(tmp.path());
        const auto e = thrown<BackendException>([&] { await(backend.open()); });
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.contains(c.expected)) << c.name << ": " << e.what();
        EXPECT_TRUE(message.contains(path)) << c.name << ": " << e.what();
        // Later operations fail the same way; nothing is written.
        EXPECT_THROW(await(backend.add("c", json{{"a", 1}})), BackendException) << c.name;
        EXPECT_THROW(await(backend.signInAnonymously()), BackendException) << c.name;
        EXPECT_EQ(fileBytes(path), before) << c.name;
    }
}

TEST(LocalBackend, ADataFileRemovedOrReplacedWhileOpenTakesNoWrite)
{
    // The first round leaves the folder missing, the second puts a foreign file under the same
    // name.
    for (const bool replace : {false, true}) {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath("data");
        LocalBackend backend(folder);
        await(backend.open());
        // A successful write first shows that the store was working, so the later failure comes
        // from the removal.
        await(backend.add("c", json{{"a", 1}}));
        // On Unix, removing an open file takes away just its name, and the store's open handles
        // stay usable. Without a check of the path, the next write could appear to succeed and go
        // into a file that nobody can find again.
        QDir(folder).removeRecursively();
        if (replace) {
            QDir().mkpath(folder);
            QFile other(QDir(folder).filePath(LocalBackend::kFileName));
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("someone else's file");
        }
        const auto e = thrown<BackendException>([&] { await(backend.add("c", json{{"a", 2}})); });
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.contains("removed or replaced")) << e.what();
        EXPECT_TRUE(message.contains("nothing was saved")) << e.what();
        // Nothing was made again in its place, and a replacement is left as it was.
        EXPECT_EQ(QFileInfo::exists(QDir(folder).filePath(LocalBackend::kFileName)), replace);
        if (replace) EXPECT_EQ(fileBytes(QDir(folder).filePath(LocalBackend::kFileName)), "someone else's file");
    }
}

TEST(OwnerOnlyFiles, EveryFolderMadeOnTheWayIsOwnerOnly)
{
    QTemporaryDir tmp;
    // Both folders are missing at this point. Checking each of them catches a version that
    // restricts just the innermost one and leaves its parent open to others.
    ownerOnly::writeFile(tmp.filePath("data/firebase/user.json"), "{}");
    for (const char* folder : {"data", "data/firebase"}) EXPECT_EQ(modeOf(tmp.filePath(folder)), 0700) << folder;
    EXPECT_EQ(modeOf(tmp.filePath("data/firebase/user.json")), 0600);
}

TEST(LocalBackend, AFolderMadeByAnotherBecomesOwnerOnly)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("data");
    ASSERT_TRUE(QDir().mkpath(folder));
    // These flags add up to 0755. Setting them explicitly makes the starting point independent of
    // the umask, so the 0700 at the end has to come from opening the store.
    ASSERT_TRUE(QFile::setPermissions(folder,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    LocalBackend backend(folder);
    await(backend.open());
    EXPECT_EQ(modeOf(folder), 0700);
}

// A data folder that belongs to someone else is refused, and left exactly as
// it was (a world-writable folder is not made owner-only and used). As root
// (CI), the folder is handed to "nobody"; as another user, a folder of root's
// stands in (/tmp, owned by root and writable by all).
TEST(LocalBackend, AFolderOfAnotherUserIsRefusedAndLeftAsItWas)
{
    QTemporaryDir tmp;
    QString folder = tmp.filePath("shared");
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir().mkpath(folder));
        // Mode 01777, writable by all with the sticky bit, is what /tmp usually has, so both
        // branches test a similar folder. The mode is set before the folder is given away.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0) << std::strerror(errno);
    } else {
        folder = QStringLiteral("/tmp");
    }
    struct stat before { };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &before), 0);
    // Guards the premise of the test: if the folder belonged to the current user, a refusal would
    // not be expected.
    ASSERT_NE(before.st_uid, ::geteuid());

    LocalBackend backend(folder);
    const auto e = thrown<BackendException>([&] { await(backend.open()); });
    const QString message = QString::fromUtf8(e.what());
    EXPECT_TRUE(message.contains(QStringLiteral("The folder %1 belongs to another user").arg(folder))) << e.what();
    EXPECT_TRUE(message.contains("VANTREL_DATA_DIR")) << e.what();
    struct stat after { };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &after), 0);
    // The whole st_mode is compared, so a lost sticky bit would show too, which modeOf would hide.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(LocalBackend::kFileName)));
    // The log refuses it too.
    QString why;
    EXPECT_FALSE(installLogFile(folder, &why));
    EXPECT_TRUE(why.contains("belongs to another user")) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("vantrel.log")));
}

// A symbolic link planted where the data folder keeps a file is never
// followed: the log goes nowhere, the store does not open, the small files are
// not read through it, and what the link points to stays as it was.
TEST(LocalBackend, PlantedSymbolicLinksAreNotFollowed)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("data");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder itself is made acceptable, so that the refusals below come from the links and not
    // from its permissions.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString elsewhere = tmp.filePath("elsewhere");
    {
        QFile target(elsewhere);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write("someone's file\n");
    }
    // This gives the target mode 0604, which differs from the 0600 used for the store's own files.
    // A permission change made through a link would therefore be visible in the final comparison.
    ASSERT_TRUE(QFile::setPermissions(elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    const int targetMode = modeOf(elsewhere);

    ASSERT_TRUE(QFile::link(elsewhere, QDir(folder).filePath("vantrel.log")));
    QString why;
    EXPECT_FALSE(installLogFile(folder, &why));
    EXPECT_TRUE(why.contains("is a symbolic link")) << why.toStdString();
    EXPECT_TRUE(logFilePath().isEmpty());
    // Had the refused log been installed after all, this line would end up in the target and break
    // the byte comparison below.
    qWarning("a line that must not reach the link's target");

    // The links are planted one at a time, and each is removed before the next round, so the
    // second round shows that a link in place of the log is refused even when the main file's name
    // is free.
    for (const char* name : {"vantrel.sqlite", "vantrel.sqlite-wal"}) {
        const QString link = QDir(folder).filePath(QLatin1String(name));
        ASSERT_TRUE(QFile::link(elsewhere, link));
        LocalBackend backend(folder);
        const auto e = thrown<BackendException>([&] { await(backend.open()); });
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("%1 is a symbolic link").arg(link))) << e.what();
        // Removing a symbolic link deletes the link itself and leaves its target alone.
        QFile::remove(link);
    }
    ASSERT_TRUE(QFile::link(elsewhere, QDir(folder).filePath("user.json")));
    EXPECT_FALSE(ownerOnly::readFile(QDir(folder).filePath("user.json")));

    EXPECT_EQ(fileBytes(elsewhere), "someone's file\n");
    EXPECT_EQ(modeOf(elsewhere), targetMode);
    // Without the link, the same folder works.
    QFile::remove(QDir(folder).filePath("vantrel.log"));
    EXPECT_TRUE(installLogFile(folder, &why)) << why.toStdString();
    // Detaches the log before the temporary folder goes away. The file itself stays, as the mode
    // check that follows needs it to exist.
    removeLogFile();
    EXPECT_EQ(modeOf(QDir(folder).filePath("vantrel.log")), 0600);
}

// A second Vantrel process (backend_writer hold) that added a document and
// keeps the store open: the document lives only in the write-ahead log until
// the process ends.
struct HoldingWriter {
    // A constructor cannot use the ASSERT macros, so the outcome is left in started for the test
    // to check.
    explicit HoldingWriter(const QString& folder)
    {
        process.start(QStringLiteral(VANTREL_BACKEND_WRITER),
            {folder, QStringLiteral("hold"), QStringLiteral("firebase_creds"), QStringLiteral("u1"),
                QStringLiteral("held")});
        // A complete line on the child's standard output is the sign that it is ready. The wait
        // also ends if the process stops, so that an early failure does not use up the whole
        // deadline; the last canReadLine then tells the two outcomes apart.
        started = process.waitForStarted(kDeadlineMs)
            && waitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; })
            && process.canReadLine();
    }
    // Ends a child that is still running and waits for it, so that it no longer uses the folder.
    // Tests declare the QTemporaryDir before the writer, which makes the writer go first.
    ~HoldingWriter()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kDeadlineMs);
        }
    }
    QProcess process;
    bool started = false;
};

// QFileInfo gives size 0 for a missing file, so a log that was removed and one that was emptied
// look the same here.
qint64 walSize(const QString& folder)
{
    return QFileInfo(QDir(folder).filePath(QStringLiteral("vantrel.sqlite-wal"))).size();
}

// However Vantrel ends (its windows closed, SIGTERM, SIGINT), the log is
// written into the data file and emptied, so the one file holds everything.
TEST(LocalBackend, TheLogIsWrittenIntoTheDataFileWhenTheProcessEnds)
{
    const struct {
        const char* name;
        int signal; // 0: standard input closes, a clean quit
    } ways[] = {{"a clean quit", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& way : ways) {
        QTemporaryDir tmp;
        HoldingWriter writer(tmp.path());
        ASSERT_TRUE(writer.started) << way.name << ": " << writer.process.readAllStandardError().toStdString();
        // Without this, the test could pass even if ending the process wrote nothing, because the
        // data file might have held the document all along.
        EXPECT_GT(walSize(tmp.path()), 0) << way.name << ": the change should still be in the log only";
        if (way.signal)
            ::kill(pid_t(writer.process.processId()), way.signal);
        else
            writer.process.closeWriteChannel();
        ASSERT_TRUE(writer.process.waitForFinished(kDeadlineMs)) << way.name;
        // A process killed by the default action of SIGTERM or SIGINT would be reported as
        // CrashExit. NormalExit with code 0 shows that the signal was handled and the program
        // ended by itself.
        EXPECT_EQ(writer.process.exitStatus(), QProcess::NormalExit) << way.name;
        EXPECT_EQ(writer.process.exitCode(), 0) << way.name << ": " << writer.process.readAllStandardError().toStdString();
        EXPECT_LE(walSize(tmp.path()), 0) << way.name;
        // The data file alone holds the document.
        const QString copy = tmp.filePath("copy");
        QDir().mkpath(copy);
        // The log is deliberately left out of the copy, so the row counted below can come from
        // nowhere but the data file.
        ASSERT_TRUE(QFile::copy(tmp.filePath(LocalBackend::kFileName), QDir(copy).filePath(LocalBackend::kFileName)));
        RawConnection raw(QDir(copy).filePath(LocalBackend::kFileName));
        QSqlQuery count = raw.exec("SELECT count(*) FROM documents WHERE collection = 'firebase_creds'");
        ASSERT_TRUE(count.next()) << way.name;
        EXPECT_EQ(count.value(0).toInt(), 1) << way.name;
    }
}

// A data folder copied while another process had changes in its log (as a
// backup taken while Vantrel runs would be): whole, it opens with them; with
// bytes of a log frame changed, the damage is reported, the files are kept as
// they were, and copies of them are put aside.
TEST(LocalBackend, ADamagedLogIsReportedAndItsFilesAreKept)
{
    QTemporaryDir tmp;
    const QString live = tmp.filePath("live");
    HoldingWriter writer(live);
    ASSERT_TRUE(writer.started) << writer.process.readAllStandardError().toStdString();
    // Copies the data file and its log while the writer sits idle. The -shm file is not needed,
    // since SQLite rebuilds that index from the log. The copy gets mode 0700, so that its
    // permissions play no part in the result.
    auto copyFolder = [&](const QString& name) {
        const QString to = tmp.filePath(name);
        QDir().mkpath(to);
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const char* file : {"vantrel.sqlite", "vantrel.sqlite-wal"})
            EXPECT_TRUE(QFile::copy(QDir(live).filePath(QLatin1String(file)), QDir(to).filePath(QLatin1String(file))));
        return to;
    };
    const QString whole = copyFolder("whole");
    const QString damaged = copyFolder("damaged");
    // A SQLite log starts with a 32-byte header, and each frame has a 24-byte header before its
    // page. With 4096-byte pages the first frame ends at byte 4152, so the bytes changed below,
    // 1056 to 1119, lie inside a complete frame.
    ASSERT_GT(walSize(damaged), 32 + 24 + 4096);
    {
        QFile wal(QDir(damaged).filePath("vantrel.sqlite-wal"));
        ASSERT_TRUE(wal.open(QIODevice::ReadWrite));
        wal.seek(32 + 24 + 1000); // inside the first frame's page
        QByteArray bytes = wal.read(64);
        // Inverting every bit changes each byte whatever its value, for example 0x00 to 0xFF, so
        // the frame's checksum no longer fits. SQLite's own recovery stops quietly at such a
        // frame, and the document would simply seem to be gone.
        for (char& b : bytes) b = char(~b);
        // Reading moved the position forward by 64 bytes, so it has to be set back to overwrite
        // the same ones.
        wal.seek(32 + 24 + 1000);
        wal.write(bytes);
    }

    {
        // The control case: an unchanged copy opens and shows the held document, so the failure of
        // the other copy is due to the altered bytes and not to the way of copying.
        auto backend = openBackend(whole);
        EXPECT_EQ(await(backend->whereEqualOnce("firebase_creds", "userId", "u1")).size(), 1u);
    }

    // Taken after the damage was done and before the store sees the folder, so any difference
    // later would be the store's doing.
    const QByteArray dataBefore = fileBytes(QDir(damaged).filePath("vantrel.sqlite"));
    const QByteArray walBefore = fileBytes(QDir(damaged).filePath("vantrel.sqlite-wal"));
    LocalBackend backend(damaged);
    const auto e = thrown<BackendException>([&] { await(backend.open()); });
    const QString message = QString::fromUtf8(e.what());
    EXPECT_TRUE(message.contains(QStringLiteral("The write-ahead log %1/vantrel.sqlite-wal of Vantrel's data file is "
                                                "damaged").arg(damaged)))
        << e.what();
    EXPECT_TRUE(message.contains("has changed nothing")) << e.what();
    EXPECT_THROW(await(backend.whereEqualOnce("firebase_creds", "userId", "u1")), BackendException);
    EXPECT_EQ(fileBytes(QDir(damaged).filePath("vantrel.sqlite")), dataBefore);
    EXPECT_EQ(fileBytes(QDir(damaged).filePath("vantrel.sqlite-wal")), walBefore);
    const QStringList aside = QDir(damaged).entryList({QStringLiteral("damaged-*")}, QDir::Dirs);
    // Exactly one folder: the query that failed after open did not put a second set of copies
    // aside.
    ASSERT_EQ(aside.size(), 1);
    const QString copies = QDir(damaged).filePath(aside[0]);
    EXPECT_TRUE(message.contains(copies)) << e.what();
    EXPECT_EQ(fileBytes(QDir(copies).filePath("vantrel.sqlite")), dataBefore);
    EXPECT_EQ(fileBytes(QDir(copies).filePath("vantrel.sqlite-wal")), walBefore);
}

TEST(LocalBackend, UnusableFolderIsReported)
{
    QTemporaryDir tmp;
    QFile blocker(tmp.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Works as root too: nobody can make a folder below a file.
    for (const QString& folder : {tmp.filePath("blocker/data"), tmp.filePath("blocker")}) {
        LocalBackend backend(folder);
        const auto e = thrown<BackendException>([&] { await(backend.open()); });
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(folder)) << e.what();
    }
}

TEST(LocalBackend, LockedFileFailsWithAClearMessageAndRecovers)
{
    QTemporaryDir tmp;
    LocalBackend backend(tmp.path());
    // Keeps the wait for the lock short, so that the failing write below does not hold up the
    // test.
    backend.setBusyTimeout(300);
    await(backend.open());
    {
        RawConnection other(backend.databasePath());
        // Takes SQLite's write lock and holds it beyond this call, because the transaction belongs
        // to the connection and not to the query that started it.
        other.exec("BEGIN EXCLUSIVE");
        const auto e = thrown<BackendException>([&] { await(backend.add("c", json{{"a", 1}})); });
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("locked by another program")) << e.what();
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(backend.databasePath())) << e.what();
        other.exec("ROLLBACK");
    }
    // The same instance is used without being opened again: a lock is a passing failure, unlike a
    // damaged or replaced file.
    await(backend.add("c", json{{"a", 2}}));
    EXPECT_EQ(await(backend.whereEqualOnce("c", "a", 2)).size(), 1u);
}

TEST(LocalBackend, DocumentsKeepTheirJsonExactly)
{
    QTemporaryDir tmp;
    auto backend = openBackend(tmp.path());
    // Values that a careless round trip would alter: 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, the minimum is the lowest 64-bit integer, the keys are not in alphabetical
    // order, and the last text needs a surrogate pair.
    const json original = json::parse(
        R"({"z":1,"a":{"y":2,"b":[3,"x",null]},"big":9007199254740993,"min":-9223372036854775808,"userId":"u","t":"\u00e9\ud83d\ude00"})");
    const QString id = await(backend->add("c", original));
    EXPECT_EQ(id.size(), 20);
    QStringList ids{id};
    // Five more matches make six with the original. The three documents after them differ in
    // value, collection or type and must stay out of the result.
    for (int i = 0; i < 5; ++i) ids << await(backend->add("c", json{{"userId", "u"}, {"n", i}}));
    await(backend->add("c", json{{"userId", "v"}}));
    await(backend->add("other", json{{"userId", "u"}}));
    await(backend->add("c", json{{"userId", 1}})); // a number is not the text "1"

    const auto found = await(backend->whereEqualOnce("c", "userId", "u"));
    ASSERT_EQ(found.size(), 6u);
    ids.sort(); // the store's own order: by identifier
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].id, ids[int(i)]);
    const auto first = std::find_if(found.begin(), found.end(), [&](const auto& d) { return d.id == id; });
    ASSERT_NE(first, found.end());
    // Comparing the serialised text covers the order of members as well as their values.
    EXPECT_EQ(first->data.dump(), original.dump());
    EXPECT_EQ(await(backend->whereEqualOnce("c", "userId", 1)).size(), 1u);
    EXPECT_TRUE(await(backend->whereEqualOnce("c", "missing", "u")).empty());

    // A partial update sets only the named fields and keeps the members' order.
    await(backend->update("c", id, json{{"userId", "w"}, {"added", true}}));
    const auto moved = await(backend->whereEqualOnce("c", "userId", "w"));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].data.dump(),
        json::parse(
            R"({"z":1,"a":{"y":2,"b":[3,"x",null]},"big":9007199254740993,"min":-9223372036854775808,"userId":"w","t":"\u00e9\ud83d\ude00","added":true})")
            .dump());

    // An update must not create a document that does not exist.
    const auto e = thrown<BackendException>([&] { await(backend->update("c", "no-such-id", json{{"a", 1}})); });
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains("No document to update")) << e.what();
}

TEST(LocalBackend, AQueryReadsOnlyItsOwnRecordsAndReportsTheDamagedOnesAmongThem)
{
    QTemporaryDir tmp;
    auto backend = openBackend(tmp.path());
    const QString good = await(backend->add("c", json{{"userId", "u"}, {"name", "good"}}));
    // Holds the field and value asked for, but not at the top level.
    const QString nested = await(backend->add("c", json{{"userId", "v"}, {"bytes", json{{"userId", "u"}}}}));
    const QString other = await(backend->add("c", json{{"userId", "v"}, {"name", "other"}}));
    {
        RawConnection raw(backend->databasePath());
        // The JSON breaks off after the userId member, so the record cannot be parsed, yet it must
        // be reported to the owner it names and to no other. The store would not write such text
        // itself, hence the raw connection.
        raw.exec(R"(INSERT INTO documents VALUES ('c', 'damaged-u', '{"name":"x","userId":"u","bytes":[1,2'))");
        raw.exec(R"(INSERT INTO documents VALUES ('c', 'damaged-v', '{"userId":"v","name":"bro'))");
    }
    const QByteArray before = fileBytes(backend->databasePath());

    struct Case {
        const char* owner;
        QStringList readable;
        QString damaged;
    };
    // The nested record is expected under v, its owner at the top level, although u appears deeper
    // inside it.
    const Case cases[] = {{"u", {good}, "damaged-u"}, {"v", {nested, other}, "damaged-v"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        QStringList readable;
        QStringList damaged;
        for (const StoredDocument& d : await(backend->whereEqualOnce("c", "userId", c.owner))) {
            // A damaged record comes back as an entry with its error set, so it neither fails the
            // whole query nor silently disappears.
            if (d.error.isEmpty()) {
                readable << d.id;
                continue;
            }
            damaged << d.id;
            EXPECT_TRUE(d.error.contains("damaged")) << d.error.toStdString();
        }
        QStringList expected = c.readable;
        expected.sort();
        readable.sort();
        EXPECT_EQ(readable, expected);
        EXPECT_EQ(damaged, QStringList{c.damaged});
    }
    EXPECT_EQ(fileBytes(backend->databasePath()), before);
}

TEST(LocalBackend, LiveQueryFollowsChangesOfThisAndAnotherInstance)
{
    QTemporaryDir tmp;
    auto mine = openBackend(tmp.path());
    auto other = openBackend(tmp.path()); // its own connection, as a second process has
    // Held by pointer so that the test can destroy the owner while the recorder and the backend
    // live on.
    auto owner = std::make_unique<QObject>();
    SnapshotRecorder rec(mine->whereEqualLive("c", "userId", "u", owner.get()));
    // Waiting for the empty first snapshot makes sure that the query is running before anything is
    // added, so the later snapshots are reactions to changes.
    ASSERT_TRUE(rec.waitForSize(0));

    await(mine->add("c", json{{"userId", "u"}, {"n", 1}}));
    ASSERT_TRUE(rec.waitForSize(1));
    const QString theirs = await(other->add("c", json{{"userId", "u"}, {"n", 2}}));
    ASSERT_TRUE(rec.waitForSize(2));
    // The document still exists but no longer matches, so it has to leave the result, which then
    // holds just the one with n equal to 1.
    await(other->update("c", theirs, json{{"userId", "someone-else"}}));
    ASSERT_TRUE(rec.waitForSize(1));
    EXPECT_EQ(rec.last[0].data["n"], 1);
    EXPECT_TRUE(rec.failure.isEmpty());

    // A live query whose owner has gone is simply dropped: it hears nothing
    // more. A second query, made after it, runs after it on the store's one
    // worker; once that one has seen both new documents, the dropped one
    // would have reported them too.
    const int heard = rec.count;
    owner.reset();
    QObject witnessOwner;
    SnapshotRecorder witness(mine->whereEqualLive("c", "userId", "u", &witnessOwner));
    ASSERT_TRUE(witness.waitForSize(1));
    await(other->add("c", json{{"userId", "u"}}));
    await(mine->add("c", json{{"userId", "u"}}));
    ASSERT_TRUE(witness.waitForSize(3));
    EXPECT_EQ(rec.count, heard);
    EXPECT_EQ(rec.last.size(), 1u);
}

TEST(LocalBackend, LiveQuerySeesOtherProcesses)
{
    QTemporaryDir tmp;
    auto backend = openBackend(tmp.path());
    QObject owner;
    SnapshotRecorder rec(backend->whereEqualLive("firebase_creds", "userId", "u", &owner));
    ASSERT_TRUE(rec.waitForSize(0)) << rec.count << " " << rec.failure.toStdString();

    // Several writers at once: each waits its turn for the file.
    std::vector<std::unique_ptr<QProcess>> writers;
    // All three are started before any is waited for, so that their writes can overlap.
    for (int i = 0; i < 3; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(VANTREL_BACKEND_WRITER,
            {tmp.path(), "add", "firebase_creds", "u", QStringLiteral("from process %1").arg(i)});
        writers.push_back(std::move(p));
    }
    for (auto& p : writers) {
        ASSERT_TRUE(p->waitForFinished(30000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    ASSERT_TRUE(rec.waitForSize(3));
    for (const auto& doc : rec.last)
        EXPECT_TRUE(QString::fromStdString(doc.data["name"].get<std::string>()).startsWith("from process"));
}

TEST(LocalBackend, VerificationAndResetMailsCarryOneTimeCodes)
{
    QTemporaryDir tmp;
    auto backend = openBackend(tmp.path());
    await(backend->createUserWithEmailAndPassword("Grace@example.com", "first-password"));
    await(backend->sendEmailVerification());
    QStringList mails = outboxFiles(*backend);
    ASSERT_EQ(mails.size(), 1);
    const QString verification = readText(mails[0]);
    EXPECT_TRUE(verification.startsWith("From: ")) << verification.toStdString();
    // The address is written as it was registered, capital letter included, even when the request
    // spells it differently, as the reset below does.
    EXPECT_TRUE(verification.contains("\nTo: Grace@example.com\n"));
    EXPECT_TRUE(verification.contains("\nSubject: Verify"));
    EXPECT_TRUE(verification.contains("\nDate: "));
    const QString verifyCode = codeIn(verification);
    ASSERT_FALSE(verifyCode.isEmpty()) << verification.toStdString();
    EXPECT_FALSE(backend->currentUser()->emailVerified);
    // The code is accepted in lower case, and the user held in memory is updated without a reload.
    // Using it again, this time in its original spelling, must fail.
    await(backend->applyActionCode(verifyCode.toLower()));
    EXPECT_TRUE(backend->currentUser()->emailVerified);
    EXPECT_EQ(thrownAuth(backend->applyActionCode(verifyCode)).code, "invalid-action-code");

    // No account: nothing is written and nothing is said.
    await(backend->sendPasswordResetEmail("nobody@example.com"));
    EXPECT_EQ(outboxFiles(*backend).size(), 1);
    EXPECT_EQ(thrownAuth(backend->sendPasswordResetEmail("not an address")).code, "invalid-email");

    await(backend->sendPasswordResetEmail("grace@EXAMPLE.com"));
    mails = outboxFiles(*backend);
    ASSERT_EQ(mails.size(), 2);
    // The mail is picked by its file name, not by its position in the list. If none matches,
    // value(0) gives an empty path instead of reading out of range.
    const QString reset = readText(mails.filter("reset-password").value(0));
    EXPECT_TRUE(reset.contains("\nTo: Grace@example.com\n"));
    const QString resetCode = codeIn(reset);
    ASSERT_FALSE(resetCode.isEmpty());
    EXPECT_EQ(thrownAuth(backend->applyActionCode(resetCode)).code, "invalid-action-code"); // wrong kind of code
    // Neither the wrong use above nor this too short password may use up the code, because the
    // next call still has to succeed with it.
    EXPECT_EQ(thrownAuth(backend->confirmPasswordReset(resetCode, "short")).code, "weak-password");
    await(backend->confirmPasswordReset(resetCode, "second-password"));
    EXPECT_EQ(thrownAuth(backend->confirmPasswordReset(resetCode, "third-password")).code, "invalid-action-code");

    await(backend->signOut());
    // The reset must replace the old password, not add a second valid one.
    EXPECT_EQ(thrownAuth(backend->signInWithEmailAndPassword("grace@example.com", "first-password")).code,
        "invalid-credential");
    await(backend->signInWithEmailAndPassword("grace@example.com", "second-password"));
    EXPECT_TRUE(backend->currentUser());
}

} // namespace
