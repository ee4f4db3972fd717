#include "backend/file_refresh_token_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "backend/backend.h"
#include "backend/owner_only_files.h"

namespace vantrel {

FileRefreshTokenStore::FileRefreshTokenStore(QString dataDirectory)
    : folder_(QDir(dataDirectory).filePath(QStringLiteral("tokens")))
{ }

QString FileRefreshTokenStore::pathOf(const QString& slot) const
{
    return QDir(folder_).filePath(slot);
}

std::optional<QString> FileRefreshTokenStore::load(const QString& slot)
{
    QFile file(pathOf(slot));
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw BackendException(
            QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString()).toStdString());
    const QString token = QString::fromUtf8(file.readAll()).trimmed();
    if (token.isEmpty()) return std::nullopt;
    return token;
}

void FileRefreshTokenStore::save(const QString& slot, const QString& token)
{
    ownerOnly::writeFile(pathOf(slot), token.toUtf8());
}

void FileRefreshTokenStore::remove(const QString& slot)
{
    QFile::remove(pathOf(slot));
}

} // namespace vantrel
