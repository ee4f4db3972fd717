#include "backend/authentication_helper.h"

#include <QDebug>

#include "backend/backend.h"
#include "backend/detached_task.h"
#include "backend/firebase_database.h"
#include "backend/firebase_helper.h"

namespace vantrel {
namespace {

Backend* required(Backend* backend)
{
    if (!backend) throw BackendException("The app's backend has not been started.");
    return backend;
}

// A guest's saved projects move to the account the guest signs in or up to.
// Only a guest's: an account's records never move to another account.
void moveGuestProjects(Backend* backend, const std::optional<BackendUser>& previous, const BackendUser& next)
{
    if (!previous || !previous->isAnonymous || previous->uid == next.uid) return;
    startDetached(FirebaseDatabase(backend).mergeData(previous->uid, next.uid), "Moving the guest's projects");
}

} // namespace

AuthenticationHelper::AuthenticationHelper() : auth(FirebaseHelper::backend())
{ }

QCoro::Task<std::optional<QString>> AuthenticationHelper::signIn(QString email, QString password)
{
    Backend* backend = required(auth);
    const std::optional<BackendUser> previous = backend->currentUser();
    std::optional<QString> failure;
    try {
        const BackendUser user = co_await backend->signInWithEmailAndPassword(email, password);
        moveGuestProjects(backend, previous, user);
    } catch (const AuthException& e) {
        failure = e.message();
    }
    co_return failure;
}

QCoro::Task<std::optional<QString>> AuthenticationHelper::signUp(QString email, QString password)
{
    Backend* backend = required(auth);
    const std::optional<BackendUser> previous = backend->currentUser();
    std::optional<QString> failure;
    try {
        const BackendUser user = co_await backend->createUserWithEmailAndPassword(email, password);
        moveGuestProjects(backend, previous, user);
        co_await backend->sendEmailVerification();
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
        co_await backend->sendPasswordResetEmail(email);
    } catch (const AuthException& e) {
        failure = e.message();
    }
    co_return failure;
}

QCoro::Task<> AuthenticationHelper::signOut()
{
    Backend* backend = required(auth);
    co_await backend->signOut();
    qInfo("signout");
}

} // namespace vantrel
