/*
 * Creates folders, and replaces and reads whole small files, keeping them to their owner.
 * writeFile() first calls makeFolder() for the parent, then fills a ".new" neighbour and renames
 * it into place. Writing reports failure by throwing, while reading answers with an empty
 * optional.
 */
#include "backend/owner_only_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "backend/backend.h"
#include "core/own_folder.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vantrel::ownerOnly {

void makeFolder(const QString& folder)
{
    // Every folder made here is owner-only, the data folder above included.
    QStringList made;
    // Missing levels are gathered before mkpath(), since afterwards new ones cannot be told from
    // old. With only /a present, /a/b/c yields /a/b/c and /a/b. The root is its own parent, which
    // ends the loop.
    for (QString at = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); !QFileInfo::exists(at);
         at = QFileInfo(at).absolutePath()) {
        made.append(at);
        if (QFileInfo(at).absolutePath() == at) break;
    }
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw BackendException(QStringLiteral("Cannot create the folder %1. Check that it can be written.")
                                   .arg(QDir::toNativeSeparators(folder))
                                   .toStdString());
    // The folder itself is restricted even when it existed already.
    made.append(folder);
    for (const QString& path : made)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    makeFolder(QFileInfo(path).absolutePath());
    const QString temporary = path + QStringLiteral(".new");
    // NewOnly would fail on a leftover from an interrupted write.
    QFile::remove(temporary);
    QFile file(temporary);
    const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        QFile::remove(temporary);
        throw BackendException(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
    }
    file.close();
    // QFile::rename does not overwrite, so the old file has to go first.
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        throw BackendException(QStringLiteral("Cannot replace %1. Check that the folder can be written.")
                                   .arg(QDir::toNativeSeparators(path))
                                   .toStdString());
    }
}

std::optional<QByteArray> readFile(const QString& path)
{
    // A symbolic link planted in the file's place is not followed.
#ifdef Q_OS_UNIX
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    QFile file;
    // AutoCloseHandle hands the descriptor to `file`; if open() fails it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
#endif
    return file.readAll();
}

} // namespace vantrel::ownerOnly
