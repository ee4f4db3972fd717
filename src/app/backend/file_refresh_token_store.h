#pragma once
// Refresh tokens in owner-only files of the data folder, one file a slot:
// <folder>/tokens/<slot>. Used where no system keyring is available.
#include "backend/refresh_token_store.h"

namespace vantrel {

class FileRefreshTokenStore : public RefreshTokenStore {
public:
    explicit FileRefreshTokenStore(QString dataDirectory);

    std::optional<QString> load(const QString& slot) override;
    void save(const QString& slot, const QString& token) override;
    void remove(const QString& slot) override;

    QString pathOf(const QString& slot) const;

private:
    QString folder_;
};

} // namespace vantrel
