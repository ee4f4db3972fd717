/*
 * Stores and loads small files as whole byte arrays. A write first makes sure of the parent
 * folder, then fills a sibling file ending in ".new" and renames it into place. Folder and write
 * failures throw, while a file that cannot be opened for reading is an empty optional.
 */
#include "backend/owner_only_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "backend/backend.h"

namespace vantrel::ownerOnly {

void makeFolder(const QString& folder)
{
    // Every folder made here is owner-only, the data folder above included.
    QStringList made;
    // Collects the missing folders before mkpath makes them, since afterwards new and old look
    // alike. If /a exists and /a/b/c is asked for, the list is /a/b/c, /a/b.
    for (QString at = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); !QFileInfo::exists(at);
         at = QFileInfo(at).absolutePath()) {
        made.append(at);
        // A root is its own parent, so a root that does not exist would keep the loop going for
        // ever.
        if (QFileInfo(at).absolutePath() == at) break;
    }
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw BackendException(QStringLiteral("Cannot create the folder %1. Check that it can be written.")
                                   .arg(QDir::toNativeSeparators(folder))
                                   .toStdString());
    // Added even when it existed before, so the folder itself is set to owner-only on each call;
    // parents that existed are left alone.
    made.append(folder);
    for (const QString& path : made)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    makeFolder(QFileInfo(path).absolutePath());
    const QString temporary = path + QStringLiteral(".new");
    // A leftover from an interrupted write would make the NewOnly open below fail.
    QFile::remove(temporary);
    QFile file(temporary);
    const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        // Copied first, because close() resets the file's error.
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

// An empty file gives an empty array, which is not the same as none.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

} // namespace vantrel::ownerOnly
