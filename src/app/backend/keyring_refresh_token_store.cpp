#include "backend/keyring_refresh_token_store.h"

#include "backend/local_secrets.h"

#include <QDir>

#include "backend/backend_log.h"

namespace vantrel {

KeyringRefreshTokenStore::KeyringRefreshTokenStore(QString dataDirectory, Keyring keyring)
    : dataDirectory_(std::move(dataDirectory)), keyring_(std::move(keyring)), files_(dataDirectory_)
{ }

QString KeyringRefreshTokenStore::entryName(const QString& dataDirectory, const QString& slot)
{
    // The folder's full path keeps installations apart and tells the user,
    // in a keyring manager, which data folder an entry belongs to.
    return QStringLiteral("%1 %2").arg(slot, QDir::cleanPath(QDir(dataDirectory).absolutePath()));
}

QCoro::Task<std::optional<QString>> KeyringRefreshTokenStore::load(QString slot)
{
    const QString entry = entryName(dataDirectory_, slot);
    // A file is there only from a run without a keyring, so it is the newer
    // token: it moves into the keyring, and the file goes once that worked.
    if (const std::optional<QString> fromFile = files_.read(slot)) {
        auto writing = keyring_.write(entry, fromFile->toUtf8());
        const KeyringStatus written = co_await writing;
        if (written == KeyringStatus::Ok) {
            files_.erase(slot);
            qCInfo(lcBackend) << "Moved a refresh token from the data folder into the system keyring";
        }
        co_return fromFile;
    }
    auto reading = keyring_.read(entry);
    const KeyringRead read = co_await reading;
    if (read.status != KeyringStatus::Ok || read.secret.isEmpty()) co_return std::nullopt;
    co_return QString::fromUtf8(read.secret);
}

QCoro::Task<std::optional<QByteArray>> KeyringRefreshTokenStore::offlineCopyKey()
{
    const QString entry = entryName(dataDirectory_, QStringLiteral("offline-copy-key"));
    auto reading = keyring_.read(entry);
    const KeyringRead read = co_await reading;
    if (read.status == KeyringStatus::Unavailable) co_return std::nullopt;
    if (read.status == KeyringStatus::Ok) {
        const QByteArray key = QByteArray::fromBase64(read.secret);
        if (key.size() == local_secrets::kDataKeySize) co_return key;
    }
    // None yet (or not a key): a new one. The copy sealed with a lost key
    // cannot be opened and is simply written again.
    const QByteArray key = local_secrets::newDataKey();
    auto writing = keyring_.write(entry, key.toBase64());
    const KeyringStatus written = co_await writing;
    if (written != KeyringStatus::Ok) co_return std::nullopt;
    co_return key;
}

QCoro::Task<> KeyringRefreshTokenStore::save(QString slot, QString token)
{
    auto writing = keyring_.write(entryName(dataDirectory_, slot), token.toUtf8());
    const KeyringStatus written = co_await writing;
    if (written == KeyringStatus::Unavailable) {
        qCWarning(lcBackend) << "The system keyring is gone; keeping the refresh token in the data folder";
        files_.write(slot, token);
        co_return;
    }
    files_.erase(slot);
}

QCoro::Task<> KeyringRefreshTokenStore::remove(QString slot)
{
    auto removing = keyring_.remove(entryName(dataDirectory_, slot));
    co_await removing;
    files_.erase(slot);
}

} // namespace vantrel
