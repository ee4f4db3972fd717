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
    // A new verification e-mail for the signed-in account.
    QCoro::Task<std::optional<QString>> sendEmailVerification();
    // The code of a verification e-mail.
    QCoro::Task<std::optional<QString>> applyActionCode(QString code);
    // The code of a password-reset e-mail and the new password.
    QCoro::Task<std::optional<QString>> confirmPasswordReset(QString code, QString newPassword);
    QCoro::Task<> signOut();
    // What a password reset does to the saved projects, to be said before it
    // is asked for; empty where it does nothing to them.
    QString passwordResetNote() const;

    Backend* auth;
};

} // namespace vantrel
