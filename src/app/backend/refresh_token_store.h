#pragma once
// Where a signed-in session's refresh token is kept between runs. Slots keep
// tokens apart: the session's own and that of a guest whose projects are
// still being moved to an account.
#include <QString>
#include <optional>

namespace vantrel {

class RefreshTokenStore {
public:
    virtual ~RefreshTokenStore() = default;
    // Throw BackendException when the token cannot be kept or read.
    virtual std::optional<QString> load(const QString& slot) = 0;
    virtual void save(const QString& slot, const QString& token) = 0;
    virtual void remove(const QString& slot) = 0;
};

} // namespace vantrel
