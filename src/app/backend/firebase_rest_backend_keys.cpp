// The Firebase backend's part of sealed secrets: the account's data key
// (unwrapped at sign-in, kept on this computer) and the sealing of saved
// projects on their way to and from the service.
#include "backend/firebase_rest_backend.h"

#include <QThreadPool>
#include <QUrl>

#include "backend/account_key.h"
#include "backend/auth_messages.h"
#include "backend/backend_log.h"
#include "backend/local_secrets.h"
#include "core/async.h"
#include "rest/rest_values.h"

namespace vantrel {

using json = nlohmann::ordered_json;

namespace {

const char* const kNoKeyHere
    = "Vantrel cannot encrypt this project's secret: the key of your account is not on this computer (its "
      "keyring entry was removed). Sign out and sign in again with your password, then save the project again.";
const char* const kKeyNotHere
    = "This project's secret cannot be read on this computer: the key of your account is not in its keyring. "
      "Sign out and sign in again with your password to read it.";
const char* const kSecretLost
    = "The secret needs to be entered again: it was encrypted with your account's key from before its password "
      "was reset, which no password opens any more. Edit the project and enter its password or key file again.";

QString slotOf(const QString& uid)
{
    return QStringLiteral("account-key-") + uid;
}

QString documentPath(const QString& collection, const QString& id)
{
    return QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(collection)) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

} // namespace

QCoro::Task<std::optional<QByteArray>> FirebaseRestBackend::loadDataKey(QString uid)
{
    auto loading = whileOpen(alive_, tokens_->load(slotOf(uid)));
    const std::optional<QString> stored = co_await loading;
    if (!stored) co_return std::nullopt;
    const QByteArray key = QByteArray::fromBase64(stored->toLatin1());
    if (key.size() != local_secrets::kDataKeySize) co_return std::nullopt;
    co_return key;
}

QCoro::Task<> FirebaseRestBackend::keepDataKey(QString uid, QByteArray key)
{
    auto saving = whileOpen(alive_, tokens_->save(slotOf(uid), QString::fromLatin1(key.toBase64())));
    co_await saving;
}

QCoro::Task<> FirebaseRestBackend::dropDataKey(QString uid)
{
    auto removing = whileOpen(alive_, tokens_->remove(slotOf(uid)));
    co_await removing;
}

QCoro::Task<std::optional<json>> FirebaseRestBackend::readAccountKeyRecord(std::shared_ptr<Session> session)
{
    // A query rather than a read of the document: the rules give a user only
    // the documents that name them, and a missing one is then no refusal.
    auto reading = query(
        session, QLatin1String(account_key::kCollection), QStringLiteral("userId"), session->user.uid.toStdString());
    const std::vector<Found> found = co_await reading;
    for (const Found& f : found)
        if (f.document.id == session->user.uid) co_return f.document.data;
    co_return std::nullopt;
}

QCoro::Task<> FirebaseRestBackend::writeAccountKeyRecord(std::shared_ptr<Session> session, json wraps, bool mustBeNew)
{
    const QString path = documentPath(QLatin1String(account_key::kCollection), session->user.uid)
        + (mustBeNew ? QStringLiteral("?currentDocument.exists=false")
                     : QStringLiteral("?currentDocument.exists=true"));
    const json fields = rest::fieldsOf(account_key::record(session->user.uid, std::move(wraps)));
    auto writing = firestore(session, "PATCH", path, fields);
    co_await writing;
}

QCoro::Task<FirebaseRestBackend::AccountKey> FirebaseRestBackend::openAccountKey(
    std::shared_ptr<Session> session, QString password)
{
    AccountKey out;
    auto reading = readAccountKeyRecord(session);
    out.record = co_await reading;
    if (out.record) {
        auto unwrapping = unwrapOnWorker(*out.record, password, session->user.uid);
        out.key = co_await unwrapping;
    }
    co_return out;
}

QCoro::Task<QByteArray> FirebaseRestBackend::accountKeyAtSignIn(std::shared_ptr<Session> session, QString password)
{
    // A guest has no password and no other computer: its key lives only here.
    if (session->user.isAnonymous) co_return local_secrets::newDataKey();

    auto opening = openAccountKey(session, password);
    const AccountKey mine = co_await opening;
    if (mine.key) co_return *mine.key;
    // Only a reset password gets here with a record (the service has just
    // accepted this one): the old key is lost, and secrets sealed with it
    // must be entered again. A new key takes its place.
    if (mine.record)
        qCInfo(lcBackend) << "The account's key does not open with its password (reset since); making a new one";
    const QByteArray key = local_secrets::newDataKey();
    auto wrapping = wrapOnWorker(key, password, session->user.uid);
    const json one = co_await wrapping;
    const json wraps = json::array({one});
    std::optional<std::string> failure;
    try {
        auto writing = writeAccountKeyRecord(session, wraps, !mine.record);
        co_await writing;
        co_return key;
    } catch (const BackendException& e) {
        if (mine.record) throw;
        failure = e.what();
    }
    // Another computer may have made the account's record first: its key is
    // the account's then.
    auto again = openAccountKey(session, password);
    const AccountKey theirs = co_await again;
    if (theirs.key) co_return *theirs.key;
    throw BackendException(*failure);
}

void FirebaseRestBackend::sealForWrite(const QString& collection, const QString& id, json& data) const
{
    if (!local_secrets::holdsSecrets(collection) || local_secrets::stateOf(data) != local_secrets::SecretState::Clear)
        return;
    if (!session_ || !session_->dataKey) throw BackendException(kNoKeyHere);
    local_secrets::seal(data, *session_->dataKey, collection, id);
}

std::vector<StoredDocument> FirebaseRestBackend::openFound(
    std::shared_ptr<Session> session, const QString& collection, std::vector<Found> found)
{
    std::vector<StoredDocument> out;
    out.reserve(found.size());
    const bool secrets = local_secrets::holdsSecrets(collection);
    for (Found& f : found) {
        StoredDocument& d = f.document;
        const auto state = secrets ? local_secrets::stateOf(d.data) : local_secrets::SecretState::None;
        if (state == local_secrets::SecretState::Sealed) {
            if (!session->dataKey) {
                d.error = QString::fromUtf8(kKeyNotHere);
            } else {
                try {
                    local_secrets::open(d.data, *session->dataKey, collection, d.id);
                } catch (const BackendException&) {
                    d.error = QString::fromUtf8(kSecretLost);
                }
            }
        } else if (state == local_secrets::SecretState::Clear && session->dataKey
            && d.data.value("userId", std::string()) == session->user.uid.toStdString()) {
            // Written in the clear (before secrets were sealed): sealed in the
            // service now, the clear text overwritten.
            async::startDetached(sealInService(session, collection, f), "Encrypting a saved project");
        }
        out.push_back(std::move(d));
    }
    return out;
}

QCoro::Task<> FirebaseRestBackend::sealInService(std::shared_ptr<Session> session, QString collection, Found clear)
{
    json data = clear.document.data;
    local_secrets::seal(data, *session->dataKey, collection, clear.document.id);
    json fields = json::object();
    fields["bytes"] = data["bytes"];
    // Only over the record as it was read: a change made meanwhile stays.
    const QString path = documentPath(collection, clear.document.id)
        + QStringLiteral("?updateMask.fieldPaths=bytes&currentDocument.updateTime=")
        + QString::fromLatin1(QUrl::toPercentEncoding(clear.updateTime));
    try {
        auto writing = firestore(session, "PATCH", path, rest::fieldsOf(fields));
        co_await writing;
    } catch (const std::exception& e) {
        qCInfo(lcBackend).noquote() << "A saved project in the clear could not be encrypted yet:" << e.what();
    }
}

QCoro::Task<json> FirebaseRestBackend::wrapOnWorker(QByteArray key, QString password, QString uid)
{
    std::function<json()> wrapping = [key, password, uid] { return account_key::wrap(key, password, uid); };
    auto running = whileOpen(alive_, async::runOn(QThreadPool::globalInstance(), std::move(wrapping)));
    co_return co_await running;
}

QCoro::Task<std::optional<QByteArray>> FirebaseRestBackend::unwrapOnWorker(json record, QString password, QString uid)
{
    std::function<std::optional<QByteArray>()> opening
        = [record, password, uid] { return account_key::unwrap(record, password, uid); };
    auto running = whileOpen(alive_, async::runOn(QThreadPool::globalInstance(), std::move(opening)));
    co_return co_await running;
}

QCoro::Task<> FirebaseRestBackend::changePassword(QString currentPassword, QString newPassword)
{
    if (!session_ || session_->user.isAnonymous)
        throw AuthException(
            QStringLiteral("no-current-user"), QStringLiteral("Sign in to an account to change its password."));
    if (newPassword.toUcs4().size() < 6)
        throw AuthException(QStringLiteral("weak-password"), QString::fromUtf8(auth_messages::kWeakPassword));
    const std::shared_ptr<Session> session = session_;

    auto proving = provenForChange(session, currentPassword);
    const ProvenChange proven = co_await proving;
    const std::shared_ptr<Session> fresh = proven.session;
    const QString uid = session->user.uid;

    // While the password changes, the record opens with either: a change cut
    // short in between loses nothing.
    auto wrapping = wrapOnWorker(*fresh->dataKey, newPassword, uid);
    const json next = co_await wrapping;
    const json& record = proven.record;
    json before = record.is_object() && record.contains("wraps") && record["wraps"].is_array() ? record["wraps"]
                                                                                               : json::array();
    if (before.empty()) {
        auto wrappingOld = wrapOnWorker(*fresh->dataKey, currentPassword, uid);
        const json old = co_await wrappingOld;
        before.push_back(old);
    }
    json both = before;
    both.push_back(next);
    auto widening = writeAccountKeyRecord(fresh, both, record.is_null());
    co_await widening;

    auto changing = changeWithWraps(fresh, newPassword, before);
    const json changed = co_await changing;
    std::shared_ptr<Session> after = sessionFrom(changed, false);
    after->user = session->user;
    after->dataKey = fresh->dataKey;
    try {
        auto narrowing = writeAccountKeyRecord(after, json::array({next}), false);
        co_await narrowing;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // Both passwords still open the key; the next change tidies up.
        qCWarning(lcBackend).noquote() << "The old password's wrap of the account key stays for now:" << e.what();
    }
    auto adopting = adopt(after);
    co_await adopting;
}

QCoro::Task<FirebaseRestBackend::ProvenChange> FirebaseRestBackend::provenForChange(
    std::shared_ptr<Session> session, QString currentPassword)
{
    // The current password is proven by a new sign-in, which is also the
    // recent one the service wants for a change.
    json signIn{{"email", session->user.email.toStdString()}, {"password", currentPassword.toStdString()},
        {"returnSecureToken", true}};
    auto calling = identity(QStringLiteral("signInWithPassword"), signIn);
    const json proven = co_await calling;
    ProvenChange out;
    out.session = sessionFrom(proven, false);
    out.session->user = session->user;
    out.session->dataKey = session->dataKey;
    auto reading = readAccountKeyRecord(out.session);
    const std::optional<json> record = co_await reading;
    if (record) out.record = *record;
    if (!out.session->dataKey && record) {
        auto unwrapping = unwrapOnWorker(*record, currentPassword, session->user.uid);
        out.session->dataKey = co_await unwrapping;
    }
    if (!out.session->dataKey) throw BackendException(kNoKeyHere);
    co_return out;
}

QCoro::Task<json> FirebaseRestBackend::changeWithWraps(std::shared_ptr<Session> fresh, QString newPassword, json before)
{
    json change{{"idToken", fresh->idToken.toStdString()}, {"password", newPassword.toStdString()},
        {"returnSecureToken", true}};
    std::exception_ptr refused;
    try {
        auto changing = identity(QStringLiteral("update"), change);
        json changed = co_await changing;
        co_return changed;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        refused = std::current_exception();
    }
    // The old password stays the only one: its wraps alone again (a failure
    // here leaves an extra wrap, which loses nothing).
    try {
        auto narrowing = writeAccountKeyRecord(fresh, before, false);
        co_await narrowing;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcBackend).noquote() << "The new password's wrap of the account key stays:" << e.what();
    }
    std::rethrow_exception(refused);
}

QCoro::Task<> FirebaseRestBackend::keepKeyAfterReset(QString email, QString newPassword)
{
    // A reset made where the account's key is at hand keeps it: wrapped anew
    // for the new password, nothing has to be entered again.
    if (!session_ || session_->user.isAnonymous || !session_->dataKey
        || email.compare(session_->user.email, Qt::CaseInsensitive) != 0)
        co_return;
    const std::shared_ptr<Session> session = session_;
    json signIn{{"email", email.toStdString()}, {"password", newPassword.toStdString()}, {"returnSecureToken", true}};
    auto calling = identity(QStringLiteral("signInWithPassword"), signIn);
    const json reply = co_await calling;
    std::shared_ptr<Session> after = sessionFrom(reply, false);
    after->user = session->user;
    after->dataKey = session->dataKey;
    auto wrapping = wrapOnWorker(*after->dataKey, newPassword, after->user.uid);
    const json next = co_await wrapping;
    auto writing = writeAccountKeyRecord(after, json::array({next}), false);
    co_await writing;
    auto adopting = adopt(after);
    co_await adopting;
}

} // namespace vantrel
