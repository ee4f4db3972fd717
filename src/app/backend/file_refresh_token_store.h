#pragma once
// Refresh tokens in owner-only files of the data folder, one file a slot:
// <folder>/tokens/<slot>. Used where no system keyring is available.
#include "backend/refresh_token_store.h"

namespace vantrel {

class FileRefreshTokenStore : public RefreshTokenStore {
public:
    explicit FileRefreshTokenStore(QString dataDirectory);

    QCoro::Task<std::optional<QString>> load(QString slot) override;
    QCoro::Task<> save(QString slot, QString token) override;
    QCoro::Task<> remove(QString slot) override;
    QString kind() const override { return QStringLiteral("file"); }

    // The same, at once (the keyring store moves old files with these).
    std::optional<QString> read(const QString& slot) const;
    void write(const QString& slot, const QString& token) const;
    void erase(const QString& slot) const;

    QString pathOf(const QString& slot) const;

private:
    QString folder_;
};

} // namespace vantrel
