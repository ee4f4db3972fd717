#include "backend/authentication_helper.h"

#include <QPointer>

#include "backend/backend.h"
#include "backend/backend_log.h"
#include "backend/firebase_database.h"
#include "backend/firebase_helper.h"
#include "backend/firebase_rest_backend.h"
#include "core/async.h"

namespace vantrel {
namespace {

Backend* required(Backend* backend)
{
    if (!backend) throw BackendException("The app's backend has not been started.");
    return backend;
}

// A guest's saved projects move to the account the guest signs in or up to.
// Only a guest's: an account's records never move to another account.
// The backend may have been replaced while the sign-in was awaited.
void moveGuestProjects(
    const QPointer<Backend>& backend, const std::optional<BackendUser>& previous, const BackendUser& next)
{
    if (!backend || !previous || !previous->isAnonymous || previous->uid == next.uid) return;
    async::startDetached(FirebaseDatabase(backend).mergeData(previous->uid, next.uid), "Moving the guest's projects");
}

// An account operation's outcome as the screens take it: none on success,
// the service's message on failure.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> operation)
{
    try {
        co_await operation;
    } catch (const AuthException& e) {
        co_return e.message();
    }
    co_return std::nullopt;
}

} // namespace

AuthenticationHelper::AuthenticationHelper() : auth(FirebaseHelper::backend())
{ }

QCoro::Task<std::optional<QString>> AuthenticationHelper::signIn(QString email, QString password)
{
    const QPointer<Backend> backend = required(auth);
    const std::optional<BackendUser> previous = backend->currentUser();
    std::optional<QString> failure;
    try {
        auto signingIn = backend->signInWithEmailAndPassword(email, password);
        const BackendUser user = co_await signingIn;
        moveGuestProjects(backend, previous, user);
    } catch (const AuthException& e) {
        failure = e.message();
    }
    co_return failure;
}

QCoro::Task<std::optional<QString>> AuthenticationHelper::signUp(QString email, QString password)
{
    const QPointer<Backend> backend = required(auth);
    const std::optional<BackendUser> previous = backend->currentUser();
    std::optional<QString> failure;
    try {
        auto creating = backend->createUserWithEmailAndPassword(email, password);
        const BackendUser user = co_await creating;
        if (!backend) throw BackendException("The backend was closed.");
        moveGuestProjects(backend, previous, user);
        auto mailing = backend->sendEmailVerification();
        co_await mailing;
    } catch (const AuthException& e) {
        failure = e.message();
    }
    co_return failure;
}

QCoro::Task<std::optional<QString>> AuthenticationHelper::sendPasswordResetEmail(QString email)
{
    Backend* backend = required(auth);
    auto mailing = failureOf(backend->sendPasswordResetEmail(email));
    co_return co_await mailing;
}

QCoro::Task<std::optional<QString>> AuthenticationHelper::sendEmailVerification()
{
    Backend* backend = required(auth);
    auto mailing = failureOf(backend->sendEmailVerification());
    co_return co_await mailing;
}

QCoro::Task<std::optional<QString>> AuthenticationHelper::applyActionCode(QString code)
{
    Backend* backend = required(auth);
    auto applying = failureOf(backend->applyActionCode(code));
    co_return co_await applying;
}

QString AuthenticationHelper::passwordResetNote() const
{
    // Only the synced backend keeps secrets under a key wrapped by the password.
    if (!qobject_cast<FirebaseRestBackend*>(auth)) return {};
    return QStringLiteral("A reset cannot open the key your saved projects' passwords and key files are encrypted "
                          "with. Enter the code on a computer where you are still signed in to keep them; anywhere "
                          "else, each project's secret needs to be entered again after the reset.");
}

QCoro::Task<std::optional<QString>> AuthenticationHelper::confirmPasswordReset(QString code, QString newPassword)
{
    Backend* backend = required(auth);
    auto confirming = failureOf(backend->confirmPasswordReset(code, newPassword));
    co_return co_await confirming;
}

QCoro::Task<> AuthenticationHelper::signOut()
{
    Backend* backend = required(auth);
    auto signingOut = backend->signOut();
    co_await signingOut;
    qCInfo(lcBackend) << "Signed out";
}

} // namespace vantrel
