#pragma once
#include <QString>
#include <optional>

#include <QCoro/QCoroTask>

namespace vantrel {

class Backend;

// Account operations for the sign-in page and the workspace. Each gives none
// on success and the service's message on an authentication error; any other
// error is passed on.
class AuthenticationHelper {
public:
    AuthenticationHelper();
    explicit AuthenticationHelper(Backend* auth) : auth(auth) { }

    QCoro::Task<std::optional<QString>> signIn(QString email, QString password);
    QCoro::Task<std::optional<QString>> signUp(QString email, QString password);
    QCoro::Task<std::optional<QString>> sendPasswordResetEmail(QString email);
    QCoro::Task<> signOut();

    Backend* auth;
};

} // namespace vantrel
