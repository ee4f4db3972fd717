#pragma once
// Where a signed-in session's refresh token is kept between runs. Slots keep
// tokens apart: the session's own and that of a guest whose projects are
// still being moved to an account.
#include <QByteArray>
#include <QString>
#include <optional>

#include <QCoro/QCoroTask>

namespace vantrel {

class RefreshTokenStore {
public:
    virtual ~RefreshTokenStore() = default;
    // Throw BackendException when the token cannot be kept or read (a locked
    // keyring included); the caller's state must then stay as it was.
    virtual QCoro::Task<std::optional<QString>> load(QString slot) = 0;
    virtual QCoro::Task<> save(QString slot, QString token) = 0;
    virtual QCoro::Task<> remove(QString slot) = 0;
    // Where the tokens are, for messages and logs: "keyring" or "file".
    virtual QString kind() const = 0;
    // The key that seals the offline copy of the saved projects, made on
    // first use and kept where the tokens are; none where there is no
    // keyring (the copy is then as clear as the tokens' file). Throws
    // BackendException when the keyring refuses.
    virtual QCoro::Task<std::optional<QByteArray>> offlineCopyKey() { co_return std::nullopt; }
};

} // namespace vantrel
