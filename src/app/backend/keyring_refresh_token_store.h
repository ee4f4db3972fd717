#pragma once
// Refresh tokens in the system keyring (service "Vantrel"), one entry a slot
// and data folder, so that two data folders (two installations, or a test
// beside the real one) never share a sign-in. A token left in the data folder
// by a run without a keyring is moved into the keyring when first read.
//
// A keyring that refuses (locked, access denied) is a BackendException: the
// token is then neither read nor written anywhere else. A keyring that went
// away altogether is treated like a system without one: the owner-only file.
#include "backend/file_refresh_token_store.h"
#include "backend/keyring.h"

namespace vantrel {

class KeyringRefreshTokenStore : public RefreshTokenStore {
public:
    explicit KeyringRefreshTokenStore(QString dataDirectory, Keyring keyring = Keyring());

    QCoro::Task<std::optional<QString>> load(QString slot) override;
    QCoro::Task<> save(QString slot, QString token) override;
    QCoro::Task<> remove(QString slot) override;
    QString kind() const override { return QStringLiteral("keyring"); }
    QCoro::Task<std::optional<QByteArray>> offlineCopyKey() override;

    // The keyring entry of `slot` for the data folder `dataDirectory`.
    static QString entryName(const QString& dataDirectory, const QString& slot);

private:
    QString dataDirectory_;
    Keyring keyring_;
    FileRefreshTokenStore files_;
};

} // namespace vantrel
