#include "backend/authentication_helper.h"

#include <QPointer>

#include "backend/backend.h"
#include "backend/backend_log.h"
#include "backend/firebase_database.h"
#include "backend/firebase_helper.h"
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
    std::optional<QString> failure;
    try {
        auto mailing = backend->sendPasswordResetEmail(email);
        co_await mailing;
    } catch (const AuthException& e) {
        failure = e.message();
    }
    co_return failure;
}

QCoro::Task<std::optional<QString>> AuthenticationHelper::sendEmailVerification()
{
    Backend* backend = required(auth);
    std::optional<QString> failure;
    try {
        auto mailing = backend->sendEmailVerification();
        co_await mailing;
    } catch (const AuthException& e) {
        failure = e.message();
    }
    co_return failure;
}

QCoro::Task<std::optional<QString>> AuthenticationHelper::applyActionCode(QString code)
{
    Backend* backend = required(auth);
    std::optional<QString> failure;
    try {
        auto applying = backend->applyActionCode(code);
        co_await applying;
    } catch (const AuthException& e) {
        failure = e.message();
    }
    co_return failure;
}

QCoro::Task<std::optional<QString>> AuthenticationHelper::confirmPasswordReset(QString code, QString newPassword)
{
    Backend* backend = required(auth);
    std::optional<QString> failure;
    try {
        auto confirming = backend->confirmPasswordReset(code, newPassword);
        co_await confirming;
    } catch (const AuthException& e) {
        failure = e.message();
    }
    co_return failure;
}

QCoro::Task<> AuthenticationHelper::signOut()
{
    Backend* backend = required(auth);
    auto signingOut = backend->signOut();
    co_await signingOut;
    qCInfo(lcBackend) << "Signed out";
}

} // namespace vantrel
