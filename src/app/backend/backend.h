#pragma once
// The app's own backend: accounts (e-mail/password and guests) and a small
// document store for saved projects. The screens reach it only through
// FirebaseHelper, AuthenticationHelper and FirebaseDatabase.
#include <QObject>
#include <QString>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "core/failure.h"

namespace vantrel {

struct BackendUser {
    QString uid;
    QString email; // empty for a guest
    bool isAnonymous = false;
    bool emailVerified = false;
};

// An error of the authentication service. `what()` is the message shown to
// the user; `code` is a stable identifier such as "email-already-in-use".
// As a Failure: the account service refused, with that code (input it
// refuses as malformed is `invalid`; the outbox's own trouble `local`).
class AuthException : public std::runtime_error, public FailureSource {
public:
    AuthException(QString code, const QString& message)
        : std::runtime_error(message.toStdString()), code(std::move(code))
    { }
    QString code;
    QString message() const { return QString::fromStdString(what()); }
    Failure failure() const override
    {
        Failure::Kind kind = Failure::Kind::refused;
        if (code == QLatin1String("internal-error"))
            kind = Failure::Kind::local;
        else if (code == QLatin1String("invalid-email") || code == QLatin1String("missing-email")
            || code == QLatin1String("weak-password"))
            kind = Failure::Kind::invalid;
        return {kind, message(), code};
    }
};

// Any other failure of the backend (storage unreadable, locked, ...).
class BackendException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredDocument {
    QString id;
    nlohmann::ordered_json data;
    // Why the stored record cannot be read (damaged, or sealed with a key it
    // does not open with); `data` then holds only what could be read of it.
    // Empty for a readable record.
    QString error;
    // The record's secret was sealed with a key that is gone from the system
    // keyring (entry removed, keyring reset): it can be entered again or the
    // record deleted. `error` says so too.
    bool secretGone = false;
};

// A live equality query: delivers the whole result set once it is known and
// again after every change that touches the collection. Deleting the object
// stops it.
class LiveQuery : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void snapshot(const std::vector<vantrel::StoredDocument>& documents);
    void failed(const QString& message);
};

class Backend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Backend() override = default;

    // --- authentication ---
    virtual std::optional<BackendUser> currentUser() const = 0;
    virtual QCoro::Task<BackendUser> signInWithEmailAndPassword(QString email, QString password) = 0;
    virtual QCoro::Task<BackendUser> createUserWithEmailAndPassword(QString email, QString password) = 0;
    virtual QCoro::Task<BackendUser> signInAnonymously() = 0;
    virtual QCoro::Task<> signOut() = 0;
    // Refreshes the current user's profile (e-mail, verification state).
    virtual QCoro::Task<> reloadUser() = 0;
    virtual QCoro::Task<> sendEmailVerification() = 0;
    virtual QCoro::Task<> sendPasswordResetEmail(QString email) = 0;
    // Uses the one-time code of a verification e-mail: marks its address
    // verified. A wrong, used or expired code is an AuthException.
    virtual QCoro::Task<> applyActionCode(QString code) = 0;
    // Uses the one-time code of a password-reset e-mail to set a new password.
    virtual QCoro::Task<> confirmPasswordReset(QString code, QString newPassword) = 0;
    // Changes the signed-in account's password once the current one is
    // proven: a wrong one is AuthException "invalid-credential", a new one
    // that the sign-up rule refuses "weak-password". Saved projects' secrets
    // go on opening with the new password (a wrapped data key is wrapped again).
    virtual QCoro::Task<> changePassword(QString currentPassword, QString newPassword) = 0;

    // --- document store ---
    virtual QString newDocumentId() = 0;
    // Adds a document with a new identifier; gives the identifier.
    virtual QCoro::Task<QString> add(QString collection, nlohmann::ordered_json data) = 0;
    // Documents whose top-level `field` equals `value`, in the store's order.
    virtual QCoro::Task<std::vector<StoredDocument>> whereEqualOnce(
        QString collection, QString field, nlohmann::ordered_json value)
        = 0;
    virtual LiveQuery* whereEqualLive(QString collection, QString field, nlohmann::ordered_json value, QObject* parent)
        = 0;
    // Sets only the given top-level fields of an existing document.
    virtual QCoro::Task<> update(QString collection, QString id, nlohmann::ordered_json fields) = 0;
    // Removes a document. Removing one that is already gone is no error on
    // this computer's store; a service whose rules decide by the stored
    // owner refuses it (it cannot tell whose the document was).
    virtual QCoro::Task<> remove(QString collection, QString id) = 0;

    // False while the service behind the store cannot be reached; live
    // queries then deliver the last records seen. A store on this computer is
    // always online.
    virtual bool isOnline() const { return true; }

    // Why the backend last signed the user out by itself (the service refused
    // the stored sign-in), once: empty when it did not, or when already taken.
    // Kept so that a sign-out during start reaches the first screen.
    QString takeSignOutMessage() { return std::exchange(signOutMessage_, QString()); }

signals:
    void userChanged();
    // The backend signed the user out by itself; `message` says why and what to do.
    void signedOut(const QString& message);
    // Emitted when isOnline() changes.
    void onlineChanged(bool online);

protected:
    // Called after the user was signed out and userChanged was emitted.
    void reportSignOut(const QString& message)
    {
        signOutMessage_ = message;
        emit signedOut(message);
    }

private:
    QString signOutMessage_;
};

} // namespace vantrel
