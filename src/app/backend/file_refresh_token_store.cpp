#include "backend/file_refresh_token_store.h"

#include <QDir>
#include <QFile>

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

std::optional<QString> FileRefreshTokenStore::read(const QString& slot) const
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

void FileRefreshTokenStore::write(const QString& slot, const QString& token) const
{
    ownerOnly::writeFile(pathOf(slot), token.toUtf8());
}

void FileRefreshTokenStore::erase(const QString& slot) const
{
    QFile file(pathOf(slot));
    if (file.exists() && !file.remove())
        throw BackendException(
            QStringLiteral("Cannot remove %1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

QCoro::Task<std::optional<QString>> FileRefreshTokenStore::load(QString slot)
{
    co_return read(slot);
}

QCoro::Task<> FileRefreshTokenStore::save(QString slot, QString token)
{
    write(slot, token);
    co_return;
}

QCoro::Task<> FileRefreshTokenStore::remove(QString slot)
{
    erase(slot);
    co_return;
}

} // namespace vantrel
