#include "backend/firebase_rest_backend.h"

#include "backend/auth_messages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QUrlQuery>

#include "backend/backend_log.h"
#include "backend/file_refresh_token_store.h"
#include "backend/local_secrets.h"
#include "backend/owner_only_files.h"
#include "core/async.h"
#include "core/json_http.h"
#include "core/unique_id.h"
#include "rest/error_body.h"
#include "rest/field_path.h"
#include "rest/rest_client.h"
#include "rest/rest_document.h"
#include "rest/rest_values.h"

namespace vantrel {

using json = nlohmann::ordered_json;

namespace {

// The same messages as the embedded backend (auth_messages.h), and those only
// the service gives.
using namespace auth_messages;

const char* const kUserDisabled = "The user account has been disabled by an administrator.";
const char* const kTooManyAttempts
    = "We have blocked all requests from this device due to unusual activity. Try again later.";
const char* const kSignInEnded
    = "Your sign-in has ended (the account was changed or removed elsewhere). Sign in again.";
const char* const kMethodNotEnabled
    = "This way of signing in is not enabled for the Firebase project. Enable it in the Firebase console "
      "(Authentication, Sign-in method).";
const char* const kNotUtf8 = "The document cannot be stored: it holds text that is not valid UTF-8.";

const char* const kSessionSlot = "firebase-session";
const char* const kGuestSlot = "firebase-guest-to-move";

constexpr int kMinPasswordLength = 6;
constexpr qint64 kRefreshMarginMs = 5 * 60 * 1000;

AuthException authError(const char* code, const char* message)
{
    return AuthException(QString::fromLatin1(code), QString::fromUtf8(message));
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Identity Toolkit errors: {"error": {"message": "CODE" or "CODE : detail"}}.
QString identityCode(const json& body)
{
    return rest::parseErrorBody(0, body).identityCode();
}

QString errorMessage(const json& body)
{
    return rest::parseErrorBody(0, body).message.value_or(QString());
}

bool isSessionRefusal(const QString& code)
{
    return code == QLatin1String("INVALID_REFRESH_TOKEN") || code == QLatin1String("TOKEN_EXPIRED")
        || code == QLatin1String("USER_NOT_FOUND") || code == QLatin1String("USER_DISABLED")
        || code == QLatin1String("INVALID_ID_TOKEN") || code == QLatin1String("INVALID_GRANT_TYPE")
        || code == QLatin1String("MISSING_REFRESH_TOKEN");
}

// What the app says for each code of Identity Toolkit it knows.
struct IdentityRefusal {
    const char* serviceCodes[3]; // the unused ones null
    const char* code;
    const char* message;
};
const IdentityRefusal kIdentityRefusals[] = {
    {{"EMAIL_EXISTS"}, "email-already-in-use", kEmailInUse},
    {{"INVALID_EMAIL"}, "invalid-email", kInvalidEmail},
    {{"MISSING_EMAIL"}, "missing-email", kMissingEmail},
    {{"WEAK_PASSWORD", "MISSING_PASSWORD"}, "weak-password", kWeakPassword},
    {{"INVALID_LOGIN_CREDENTIALS", "EMAIL_NOT_FOUND", "INVALID_PASSWORD"}, "invalid-credential", kWrongCredentials},
    {{"USER_DISABLED"}, "user-disabled", kUserDisabled},
    {{"USER_NOT_FOUND"}, "user-not-found", kUserNotFound},
    {{"INVALID_OOB_CODE"}, "invalid-action-code", kInvalidActionCode},
    {{"EXPIRED_OOB_CODE"}, "expired-action-code", kExpiredActionCode},
    {{"TOO_MANY_ATTEMPTS_TRY_LATER"}, "too-many-requests", kTooManyAttempts},
    {{"OPERATION_NOT_ALLOWED", "ADMIN_ONLY_OPERATION"}, "operation-not-allowed", kMethodNotEnabled},
    {{"TOKEN_EXPIRED", "INVALID_ID_TOKEN", "CREDENTIAL_TOO_OLD_LOGIN_AGAIN"}, "user-token-expired", kSignInEnded},
};

[[noreturn]] void throwIdentityError(const json& body, int status)
{
    const QString code = identityCode(body);
    for (const IdentityRefusal& refusal : kIdentityRefusals)
        for (const char* serviceCode : refusal.serviceCodes)
            if (serviceCode && code == QLatin1String(serviceCode)) throw authError(refusal.code, refusal.message);
    const QString message = errorMessage(body);
    if (message.contains(QLatin1String("API key not valid")) || status == 403)
        throw BackendException(QStringLiteral("The Firebase project refused the web API key of the backend settings "
                                              "(%1). Copy the key again from the Firebase console (Project settings, "
                                              "General).")
                                   .arg(message.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : message)
                                   .toStdString());
    throw BackendException(QStringLiteral("The sign-in service failed: %1")
                               .arg(message.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : message)
                               .toStdString());
}

ServiceUnreachable unreachable(const QUrl& url, const QString& detail)
{
    return ServiceUnreachable(QStringLiteral("Cannot reach the sync service at %1 (%2). Check the network "
                                             "connection; your projects are shown as last seen until it answers.")
                                  .arg(url.host(), detail)
                                  .toStdString());
}

std::vector<FirebaseRestBackend::Found> documentsOf(const json& reply)
{
    std::vector<FirebaseRestBackend::Found> out;
    std::vector<rest::Document> documents;
    try {
        documents = rest::queryDocuments(reply);
    } catch (const rest::FormatError& e) {
        throw BackendException(
            QStringLiteral("The sync service sent a reply Vantrel cannot read: %1.").arg(QString::fromUtf8(e.what())).toStdString());
    }
    for (rest::Document& document : documents)
        out.push_back({{document.id(), rest::objectOf(document.fields.value_or(json::object())), {}},
            document.updateTime.value_or(QString())});
    return out;
}

// The REST form of a record about to be written; a clear error for what the
// service cannot keep (text that is not UTF-8, an integer beyond 64 bits).
json restFieldsOf(const json& record)
{
    try {
        json body = rest::fieldsOf(record);
        (void)body.dump();
        return body;
    } catch (const rest::ValueError& e) {
        throw BackendException(
            QStringLiteral("The document cannot be stored: %1.").arg(QString::fromUtf8(e.what())).toStdString());
    } catch (const json::exception&) {
        throw BackendException(kNotUtf8);
    }
}

bool sameDocuments(const std::vector<StoredDocument>& a, const std::vector<StoredDocument>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].data != b[i].data) return false;
    return true;
}

// The JSON of a reply's body; null when it has none or it is not JSON.
json bodyOf(const rest::Response& reply)
{
    const QByteArray& bytes = reply.body();
    if (bytes.isEmpty()) return json();
    json body = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    return body.is_discarded() ? json() : body;
}

json userJson(const BackendUser& user)
{
    return json{{"uid", user.uid.toStdString()}, {"email", user.email.toStdString()}, {"isAnonymous", user.isAnonymous},
        {"emailVerified", user.emailVerified}};
}

std::optional<BackendUser> userFrom(const json& j)
{
    if (!j.is_object() || !j.contains("uid") || !j["uid"].is_string()) return std::nullopt;
    BackendUser user;
    user.uid = QString::fromStdString(j["uid"].get<std::string>());
    user.email = QString::fromStdString(j.value("email", std::string()));
    user.isAnonymous = j.value("isAnonymous", false);
    user.emailVerified = j.value("emailVerified", false);
    if (user.uid.isEmpty()) return std::nullopt;
    return user;
}

QString queryKey(const QString& collection, const QString& field, const json& value)
{
    return collection + QLatin1Char('\n') + field + QLatin1Char('\n') + QString::fromStdString(value.dump());
}

} // namespace

// ---------------------------------------------------------------------------
class FirebaseLiveQuery : public LiveQuery {
public:
    FirebaseLiveQuery(QString collection, QString field, json value, QObject* parent)
        : LiveQuery(parent), collection(std::move(collection)), field(std::move(field)), value(std::move(value))
    {
        timer.setSingleShot(true);
    }
    const QString collection;
    const QString field;
    const json value;
    QTimer timer;
    std::optional<std::vector<StoredDocument>> last;
    bool running = false;
    bool pending = false;
    int failures = 0;
    bool failureReported = false;
};

// ---------------------------------------------------------------------------
FirebaseRestBackend::FirebaseRestBackend(
    FirebaseRestSettings settings, QString dataDirectory, std::unique_ptr<RefreshTokenStore> tokens, QObject* parent)
    : Backend(parent),
      settings_(std::move(settings)),
      dataDirectory_(std::move(dataDirectory)),
      tokens_(tokens ? std::move(tokens) : std::make_unique<FileRefreshTokenStore>(dataDirectory_)),
      cacheThread_(std::make_unique<QThreadPool>()),
      http_(rest::standardClient(lcBackend()))
{
    cacheThread_->setMaxThreadCount(1);
}

FirebaseRestBackend::~FirebaseRestBackend() = default;

QString FirebaseRestBackend::stateFile(const QString& name) const
{
    return QDir(dataDirectory_).filePath(QStringLiteral("firebase/") + name);
}

std::optional<BackendUser> FirebaseRestBackend::currentUser() const
{
    if (!session_) return std::nullopt;
    return session_->user;
}

// --- HTTP ----------------------------------------------------------------------

// The ID token of one session, as the REST chain asks for it: renewed
// through the backend before it lapses, and once more after a refusal.
class FirebaseRestBackend::SessionTokens : public rest::TokenSource {
public:
    SessionTokens(FirebaseRestBackend* backend, std::shared_ptr<Session> session)
        : backend_(backend), session_(std::move(session))
    { }
    QCoro::Task<QString> token() override { return backend_->idTokenOf(session_); }
    bool refused(const QString& token) override
    {
        // The token lapsed on the way (or the clocks differ): the next one is new.
        if (session_->idToken == token) session_->idToken.clear();
        return true;
    }

private:
    FirebaseRestBackend* backend_;
    std::shared_ptr<Session> session_;
};

QCoro::Task<rest::Response> FirebaseRestBackend::call(
    QByteArray method, QUrl url, QByteArray contentType, QByteArray payload, std::shared_ptr<Session> session)
{
    rest::Request request;
    request.method = std::move(method);
    request.url = url;
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    if (!contentType.isEmpty()) request.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    request.body = std::move(payload);
    if (session) request.credentials = std::make_shared<SessionTokens>(this, std::move(session));
    request.cancel = alive_;
    const std::shared_ptr<rest::Client> http = http_;
    auto sending = http->send(std::move(request));
    rest::Response reply = co_await sending;
    if (!reply.answered() && !reply.exchange.unanswered())
        throw BackendException(QStringLiteral("The service at %1 sent a reply Vantrel refused: %2.")
                                   .arg(url.host(), reply.exchange.error)
                                   .toStdString());
    co_return reply;
}

QCoro::Task<json> FirebaseRestBackend::identity(QString method, json body)
{
    const QUrl url = settings_.identityToolkitUrl(method);
    auto sending = call("POST", url, "application/json", QByteArray::fromStdString(body.dump()));
    const rest::Response reply = co_await sending;
    if (!reply.answered()) {
        setOnline(false);
        throw unreachable(url, reply.exchange.error);
    }
    setOnline(true);
    const json answer = bodyOf(reply);
    if (reply.status() < 200 || reply.status() > 299) throwIdentityError(answer, reply.status());
    co_return answer;
}

// --- tokens ----------------------------------------------------------------------

QCoro::Task<QString> FirebaseRestBackend::idTokenOf(std::shared_ptr<Session> session)
{
    // Renewed ahead of expiry, by a fifth of its lifetime but at most five
    // minutes early, so that a request never carries a token about to lapse.
    const qint64 margin = std::min(kRefreshMarginMs, session->lifetimeMs / 5);
    if (session->idToken.isEmpty() || nowMs() >= session->expiresAtMs - margin) {
        auto refreshing = refresh(session);
        co_await refreshing;
    }
    const QString token = session->idToken;
    co_return token;
}

QCoro::Task<> FirebaseRestBackend::refresh(std::shared_ptr<Session> session)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), session->refreshToken);
    const QUrl url = settings_.secureTokenUrl();
    auto sending = call("POST", url, "application/x-www-form-urlencoded", form.query(QUrl::FullyEncoded).toUtf8());
    const rest::Response reply = co_await sending;
    if (!reply.answered()) {
        setOnline(false);
        throw unreachable(url, reply.exchange.error);
    }
    setOnline(true);
    const json body = bodyOf(reply);
    if (reply.status() != 200 || !body.is_object() || !body.contains("id_token")) {
        const QString code = identityCode(body);
        if (reply.status() == 400 && isSessionRefusal(code)) {
            auto ending = endSession(session, QString::fromUtf8(kSignInEnded));
            co_await ending;
            throw authError("user-token-expired", kSignInEnded);
        }
        throwIdentityError(body, reply.status());
    }
    session->idToken = QString::fromStdString(body.value("id_token", std::string()));
    const QString refreshToken = QString::fromStdString(body.value("refresh_token", std::string()));
    const qint64 lifetimeMs = QString::fromStdString(body.value("expires_in", std::string("3600"))).toLongLong() * 1000;
    session->lifetimeMs = lifetimeMs > 0 ? lifetimeMs : 3600 * 1000;
    session->expiresAtMs = nowMs() + session->lifetimeMs;
    if (!refreshToken.isEmpty() && refreshToken != session->refreshToken) {
        session->refreshToken = refreshToken;
        if (session == session_) {
            auto saving = whileOpen(alive_, tokens_->save(QLatin1String(kSessionSlot), refreshToken));
            co_await saving;
        }
    }
}

std::shared_ptr<FirebaseRestBackend::Session> FirebaseRestBackend::sessionFrom(const json& reply, bool anonymous) const
{
    auto session = std::make_shared<Session>();
    session->user.uid = QString::fromStdString(reply.value("localId", std::string()));
    session->user.email = QString::fromStdString(reply.value("email", std::string()));
    session->user.isAnonymous = anonymous;
    session->user.emailVerified = reply.value("emailVerified", false);
    session->idToken = QString::fromStdString(reply.value("idToken", std::string()));
    session->refreshToken = QString::fromStdString(reply.value("refreshToken", std::string()));
    const qint64 lifetimeMs = QString::fromStdString(reply.value("expiresIn", std::string("3600"))).toLongLong() * 1000;
    session->lifetimeMs = lifetimeMs > 0 ? lifetimeMs : 3600 * 1000;
    session->expiresAtMs = nowMs() + session->lifetimeMs;
    if (session->user.uid.isEmpty() || session->idToken.isEmpty() || session->refreshToken.isEmpty())
        throw BackendException("The sign-in service gave an answer without an account.");
    return session;
}

void FirebaseRestBackend::saveUser()
{
    if (!session_) return;
    ownerOnly::writeFile(
        stateFile(QStringLiteral("user.json")), QByteArray::fromStdString(userJson(session_->user).dump()));
}

QCoro::Task<> FirebaseRestBackend::adopt(std::shared_ptr<Session> session)
{
    // The token is kept first: a keyring that refuses leaves the user as before.
    if (!session_ || session_->refreshToken != session->refreshToken) {
        auto saving = whileOpen(alive_, tokens_->save(QLatin1String(kSessionSlot), session->refreshToken));
        co_await saving;
    }
    const bool changed = !session_ || session_->user.uid != session->user.uid
        || session_->user.email != session->user.email || session_->user.isAnonymous != session->user.isAnonymous
        || session_->user.emailVerified != session->user.emailVerified;
    session_ = std::move(session);
    saveUser();
    if (changed) emit userChanged();
}

QCoro::Task<> FirebaseRestBackend::forget()
{
    // The token goes first: a keyring that refuses leaves the user signed in
    // (and says so) rather than signed out here but not at the next start.
    const std::shared_ptr<Session> leaving = session_;
    auto removing = whileOpen(alive_, tokens_->remove(QLatin1String(kSessionSlot)));
    co_await removing;
    if (session_ != leaving) co_return; // someone signed in meanwhile
    if (leaving) {
        auto dropping = dropDataKey(leaving->user.uid);
        co_await dropping;
        if (session_ != leaving) co_return;
    }
    const bool had = session_ != nullptr;
    session_.reset();
    QFile::remove(stateFile(QStringLiteral("user.json")));
    removeOfflineCopies();
    if (had) emit userChanged();
}

void FirebaseRestBackend::removeOfflineCopies() const
{
    // Every account's copy, not only the leaving user's: a guest moved to an
    // account, or a user signed out by the service before, left one too. A
    // write still queued would bring one back.
    cacheThread_->waitForDone();
    const QDir folder(stateFile(QString()));
    for (const QString& name : folder.entryList({QStringLiteral("cache-*.json")}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}

QCoro::Task<> FirebaseRestBackend::endSession(std::shared_ptr<Session> session, QString message)
{
    // Not for a guest being moved or a user already switched, and once only
    // when several requests find the sign-in refused.
    if (!session_ || session != session_ || session->ended) co_return;
    session->ended = true;
    qCInfo(lcBackend) << "The service refused the stored sign-in; signing out";
    try {
        auto forgetting = forget();
        co_await forgetting;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // The refused token is worth nothing: signed out all the same.
        qCWarning(lcBackend).noquote() << "The refused sign-in could not be removed:" << e.what();
        if (session_ != session) co_return;
        session_.reset();
        QFile::remove(stateFile(QStringLiteral("user.json")));
        removeOfflineCopies();
        emit userChanged();
    }
    reportSignOut(message);
}

void FirebaseRestBackend::setOnline(bool online)
{
    if (online_ == online) return;
    online_ = online;
    emit onlineChanged(online);
}

// --- start ---------------------------------------------------------------------

QCoro::Task<> FirebaseRestBackend::open()
{
    const QString problem = settings_.problem();
    if (!problem.isEmpty()) throw BackendException(problem.toStdString());

    auto loading = whileOpen(alive_, tokens_->load(QLatin1String(kSessionSlot)));
    const std::optional<QString> token = co_await loading;
    const auto stored = ownerOnly::readFile(stateFile(QStringLiteral("user.json")));
    std::optional<BackendUser> user;
    if (stored) user = userFrom(json::parse(stored->constBegin(), stored->constEnd(), nullptr, false));
    if (token && user) {
        auto session = std::make_shared<Session>();
        session->user = *user;
        session->refreshToken = *token;
        auto keying = loadDataKey(user->uid);
        session->dataKey = co_await keying;
        session_ = session;
        emit userChanged();
        try {
            // Proves the settings and the stored sign-in in one request.
            auto refreshing = refresh(session);
            co_await refreshing;
        } catch (const ServiceUnreachable& e) {
            qCWarning(lcBackend).noquote() << "Starting offline:" << e.what();
            co_return;
        } catch (const AuthException&) {
            // Signed out by refresh(); the sign-in page follows.
            co_return;
        }
        auto resuming = resumePendingMerge();
        co_await resuming;
        co_return;
    }
    // Nobody signed in: a refresh with no token still tells a wrong key or
    // an unreachable service from a working one.
    const QUrl url = settings_.secureTokenUrl();
    auto probing = call("POST", url, "application/x-www-form-urlencoded", "grant_type=refresh_token&refresh_token=");
    const rest::Response reply = co_await probing;
    if (!reply.answered())
        throw BackendException(QStringLiteral("Cannot reach the Firebase backend at %1 (%2). Check the network "
                                              "connection and the backend settings (emulator address or project).")
                                   .arg(url.host(), reply.exchange.error)
                                   .toStdString());
    const json body = bodyOf(reply);
    const QString code = identityCode(body);
    if (reply.status() != 400 || !(code == QLatin1String("MISSING_REFRESH_TOKEN") || isSessionRefusal(code)))
        throwIdentityError(body, reply.status() == 400 ? 403 : reply.status());
}

// --- authentication ------------------------------------------------------------

QCoro::Task<BackendUser> FirebaseRestBackend::startSession(json reply, bool anonymous, QString password)
{
    std::shared_ptr<Session> next = sessionFrom(reply, anonymous);
    if (!anonymous) {
        // The sign-in answer does not say whether the address is verified.
        json lookup = json::object();
        lookup["idToken"] = next->idToken.toStdString();
        auto looking = identity(QStringLiteral("lookup"), lookup);
        const json found = co_await looking;
        if (found.contains("users") && found["users"].is_array() && !found["users"].empty())
            next->user.emailVerified = found["users"][0].value("emailVerified", false);
    }
    auto keying = accountKeyAtSignIn(next, password);
    next->dataKey = co_await keying;
    // A guest's projects move with the guest's own token before the switch:
    // owner-only rules let nobody else change them.
    const bool fromGuest = session_ && session_->user.isAnonymous && session_->user.uid != next->user.uid;
    if (fromGuest) {
        const std::shared_ptr<Session> guest = session_;
        auto keeping = whileOpen(alive_, tokens_->save(QLatin1String(kGuestSlot), guest->refreshToken));
        co_await keeping;
        ownerOnly::writeFile(stateFile(QStringLiteral("pending-merge.json")),
            QByteArray::fromStdString(
                json{{"from", guest->user.uid.toStdString()}, {"to", next->user.uid.toStdString()}}.dump()));
        movedGuests_.insert(guest->user.uid);
        try {
            auto moving = moveGuestRecords(guest, next->user.uid, next->dataKey);
            co_await moving;
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // Kept for the next start or sign-in: the records stay the guest's meanwhile.
            qCWarning(lcBackend).noquote() << "Moving the guest's projects was cut short:" << e.what();
        }
    }
    // On this computer the key is kept from now on: the password is needed
    // only to sign in.
    auto keeping = keepDataKey(next->user.uid, *next->dataKey);
    co_await keeping;
    auto adopting = adopt(next);
    co_await adopting;
    if (!fromGuest) {
        // A move cut short before (by a crash or a lost connection) goes on now.
        auto resuming = resumePendingMerge();
        co_await resuming;
    }
    const BackendUser user = next->user;
    co_return user;
}

QCoro::Task<> FirebaseRestBackend::moveGuestRecords(
    std::shared_ptr<Session> guest, QString toUid, std::optional<QByteArray> toKey)
{
    const QString collection = QStringLiteral("firebase_creds");
    auto reading = query(guest, collection, QStringLiteral("userId"), guest->user.uid.toStdString());
    const std::vector<Found> records = co_await reading;
    for (const Found& found : records) {
        // Sealed again under the account's key; a secret the guest's key does
        // not open moves as it is, and says so when it is read.
        json data = found.document.data;
        std::optional<json> bytes;
        try {
            if (guest->dataKey) local_secrets::open(data, *guest->dataKey, collection, found.document.id);
            if (toKey && local_secrets::stateOf(data) == local_secrets::SecretState::Clear) {
                local_secrets::seal(data, *toKey, collection, found.document.id);
                bytes = data["bytes"];
            }
        } catch (const BackendException&) {
            qCWarning(lcBackend) << "A guest's saved project moves without its secret opened:" << found.document.id;
        }
        auto moving = setOwner(guest, collection, found.document.id, toUid, bytes);
        co_await moving;
    }
    auto removing = whileOpen(alive_, tokens_->remove(QLatin1String(kGuestSlot)));
    co_await removing;
    auto dropping = dropDataKey(guest->user.uid);
    co_await dropping;
    QFile::remove(stateFile(QStringLiteral("pending-merge.json")));
    collectionChanged(collection);
}

QCoro::Task<> FirebaseRestBackend::resumePendingMerge()
{
    const auto pending = ownerOnly::readFile(stateFile(QStringLiteral("pending-merge.json")));
    if (!pending) co_return;
    const json plan = json::parse(pending->constBegin(), pending->constEnd(), nullptr, false);
    auto loading = whileOpen(alive_, tokens_->load(QLatin1String(kGuestSlot)));
    const std::optional<QString> token = co_await loading;
    if (!plan.is_object() || !plan.contains("from") || !plan.contains("to") || !token) {
        QFile::remove(stateFile(QStringLiteral("pending-merge.json")));
        co_return;
    }
    auto guest = std::make_shared<Session>();
    guest->user.uid = QString::fromStdString(plan["from"].get<std::string>());
    guest->user.isAnonymous = true;
    guest->refreshToken = *token;
    movedGuests_.insert(guest->user.uid);
    const QString toUid = QString::fromStdString(plan["to"].get<std::string>());
    std::optional<QByteArray> toKey;
    if (session_ && session_->user.uid == toUid) toKey = session_->dataKey;
    bool gone = false;
    try {
        auto keying = loadDataKey(guest->user.uid);
        guest->dataKey = co_await keying;
        auto moving = moveGuestRecords(guest, toUid, toKey);
        co_await moving;
    } catch (const Cancelled&) {
        throw;
    } catch (const AuthException& e) {
        // The guest account is gone: nothing of it can be moved any more.
        qCWarning(lcBackend).noquote() << "The guest's projects can no longer be moved:" << e.what();
        gone = true;
    } catch (const std::exception& e) {
        qCWarning(lcBackend).noquote() << "Moving the guest's projects was cut short again:" << e.what();
    }
    if (!gone) co_return;
    auto removing = whileOpen(alive_, tokens_->remove(QLatin1String(kGuestSlot)));
    co_await removing;
    auto dropping = dropDataKey(guest->user.uid);
    co_await dropping;
    QFile::remove(stateFile(QStringLiteral("pending-merge.json")));
}

QCoro::Task<BackendUser> FirebaseRestBackend::signInWithEmailAndPassword(QString email, QString password)
{
    if (email.isEmpty()) throw authError("missing-email", kMissingEmail);
    json body{{"email", email.toStdString()}, {"password", password.toStdString()}, {"returnSecureToken", true}};
    auto calling = identity(QStringLiteral("signInWithPassword"), body);
    const json reply = co_await calling;
    auto starting = startSession(reply, false, password);
    co_return co_await starting;
}

QCoro::Task<BackendUser> FirebaseRestBackend::createUserWithEmailAndPassword(QString email, QString password)
{
    if (email.isEmpty()) throw authError("missing-email", kMissingEmail);
    if (password.toUcs4().size() < kMinPasswordLength) throw authError("weak-password", kWeakPassword);
    json body{{"email", email.toStdString()}, {"password", password.toStdString()}, {"returnSecureToken", true}};
    auto calling = identity(QStringLiteral("signUp"), body);
    const json reply = co_await calling;
    auto starting = startSession(reply, false, password);
    co_return co_await starting;
}

QCoro::Task<BackendUser> FirebaseRestBackend::signInAnonymously()
{
    json body{{"returnSecureToken", true}};
    auto calling = identity(QStringLiteral("signUp"), body);
    const json reply = co_await calling;
    auto starting = startSession(reply, true);
    co_return co_await starting;
}

QCoro::Task<> FirebaseRestBackend::signOut()
{
    // The offline copies hold the same secrets as the records: forget()
    // removes them with the sign-in.
    auto forgetting = forget();
    co_await forgetting;
}

QCoro::Task<> FirebaseRestBackend::reloadUser()
{
    if (!session_) co_return;
    const std::shared_ptr<Session> session = session_;
    auto tokening = idTokenOf(session);
    const QString token = co_await tokening;
    json body{{"idToken", token.toStdString()}};
    json reply;
    std::optional<AuthException> gone;
    try {
        auto calling = identity(QStringLiteral("lookup"), body);
        reply = co_await calling;
    } catch (const AuthException& e) {
        if (e.code != QLatin1String("user-not-found")) throw;
        gone = e;
    }
    if (!gone && session == session_
        && (!reply.contains("users") || !reply["users"].is_array() || reply["users"].empty()))
        gone = authError("user-not-found", kUserNotFound);
    if (gone) {
        auto ending = endSession(session, gone->message());
        co_await ending;
        throw *gone;
    }
    if (session != session_) co_return; // signed out or switched meanwhile
    const json& found = reply["users"][0];
    auto next = std::make_shared<Session>(*session);
    next->user.email = QString::fromStdString(found.value("email", std::string()));
    next->user.emailVerified = found.value("emailVerified", false);
    auto adopting = adopt(next);
    co_await adopting;
}

QCoro::Task<> FirebaseRestBackend::sendEmailVerification()
{
    if (!session_) throw authError("no-current-user", kNoCurrentUser);
    if (session_->user.email.isEmpty()) throw authError("missing-email", kMissingEmail);
    auto tokening = idTokenOf(session_);
    const QString token = co_await tokening;
    json body{{"requestType", "VERIFY_EMAIL"}, {"idToken", token.toStdString()}};
    auto calling = identity(QStringLiteral("sendOobCode"), body);
    co_await calling;
}

QCoro::Task<> FirebaseRestBackend::sendPasswordResetEmail(QString email)
{
    if (email.isEmpty()) throw authError("missing-email", kMissingEmail);
    json body{{"requestType", "PASSWORD_RESET"}, {"email", email.toStdString()}};
    try {
        auto calling = identity(QStringLiteral("sendOobCode"), body);
        co_await calling;
    } catch (const AuthException& e) {
        // Without e-mail enumeration protection the service says the address
        // has no account; the app never tells, as the embedded backend.
        if (e.code != QLatin1String("user-not-found") && e.code != QLatin1String("invalid-credential")) throw;
    }
}

QCoro::Task<> FirebaseRestBackend::applyActionCode(QString code)
{
    json body{{"oobCode", code.trimmed().toStdString()}};
    auto calling = identity(QStringLiteral("update"), body);
    const json reply = co_await calling;
    if (!session_) co_return;
    const QString email = QString::fromStdString(reply.value("email", std::string()));
    if (!email.isEmpty() && email.compare(session_->user.email, Qt::CaseInsensitive) == 0) {
        auto next = std::make_shared<Session>(*session_);
        next->user.emailVerified = true;
        auto adopting = adopt(next);
        co_await adopting;
    }
}

QCoro::Task<> FirebaseRestBackend::confirmPasswordReset(QString code, QString newPassword)
{
    if (newPassword.toUcs4().size() < kMinPasswordLength) throw authError("weak-password", kWeakPassword);
    json body{{"oobCode", code.trimmed().toStdString()}, {"newPassword", newPassword.toStdString()}};
    auto calling = identity(QStringLiteral("resetPassword"), body);
    const json reply = co_await calling;
    try {
        auto keeping = keepKeyAfterReset(QString::fromStdString(reply.value("email", std::string())), newPassword);
        co_await keeping;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // The password is reset all the same; the next sign-in makes a new key.
        qCWarning(lcBackend).noquote() << "The account's key could not be kept over the reset:" << e.what();
    }
}

// --- document store --------------------------------------------------------------

QCoro::Task<json> FirebaseRestBackend::firestore(
    std::shared_ptr<Session> session, QByteArray method, QString pathAndQuery, std::optional<json> body)
{
    const QUrl url(settings_.documentsRoot() + pathAndQuery);
    const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    auto sending = call(method, url, body ? QByteArray("application/json") : QByteArray(), payload, session);
    const rest::Response reply = co_await sending;
    if (!reply.answered()) {
        setOnline(false);
        // A write that may have reached the service is not said to have failed.
        if (reply.exchange.outcomeUnknown() && method != "GET" && !pathAndQuery.startsWith(QLatin1Char(':')))
            throw ServiceUnreachable(QStringLiteral("No answer came from the sync service at %1 (%2), so the change "
                                                    "may or may not have been saved. The list shows what was saved "
                                                    "once the service answers.")
                                         .arg(url.host(), reply.exchange.error)
                                         .toStdString());
        throw unreachable(url, reply.exchange.error);
    }
    setOnline(true);
    if (reply.status() >= 200 && reply.status() <= 299) co_return bodyOf(reply);
    const QString message = reply.error ? reply.error->message.value_or(QString()) : QString();
    if (reply.status() == 403)
        throw BackendException(QStringLiteral("The sync service refused access to the saved projects (%1). Check that "
                                              "the Firestore rules of the README are deployed to the project.")
                                   .arg(message)
                                   .toStdString());
    if (reply.status() == 404 && method == "PATCH")
        throw BackendException(QStringLiteral("No document to update: %1")
                                   .arg(pathAndQuery.section(QLatin1Char('?'), 0, 0).mid(1))
                                   .toStdString());
    if (reply.status() == 404)
        throw BackendException(QStringLiteral("The Firebase project \"%1\" has no Cloud Firestore database the app can "
                                              "use (%2). Check the project id of the backend settings and that the "
                                              "project has a Firestore database.")
                                   .arg(settings_.projectId, message)
                                   .toStdString());
    throw BackendException(QStringLiteral("The sync service failed (HTTP %1): %2")
                               .arg(reply.status())
                               .arg(message.isEmpty() ? QStringLiteral("no details") : message)
                               .toStdString());
}

QString FirebaseRestBackend::newDocumentId()
{
    return uniqueFirestoreId();
}

QCoro::Task<QString> FirebaseRestBackend::add(QString collection, json data)
{
    if (!session_) throw authError("no-current-user", kNoCurrentUser);
    if (!data.is_object()) throw BackendException("A document needs a map of fields.");
    // The identifier is chosen here: a sealed secret is bound to it.
    const QString newId = newDocumentId();
    try {
        (void)data.dump(); // before sealing: a sealed secret hides its text
        sealForWrite(collection, newId, data);
    } catch (const json::exception&) {
        throw BackendException(kNotUtf8);
    }
    const json body = restFieldsOf(data);
    const QString path = QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(collection))
        + QStringLiteral("?documentId=") + newId;
    auto writing = firestore(session_, "POST", path, body);
    const json created = co_await writing;
    const QString id = QString::fromStdString(created.value("name", std::string())).section(QLatin1Char('/'), -1);
    collectionChanged(collection);
    co_return id;
}

QCoro::Task<std::vector<FirebaseRestBackend::Found>> FirebaseRestBackend::query(
    std::shared_ptr<Session> session, QString collection, QString field, json value)
{
    json where = json::object();
    json sample;
    try {
        sample = rest::valueOf(value);
    } catch (const rest::ValueError& e) {
        throw BackendException(QStringLiteral("The query cannot be sent: %1.").arg(QString::fromUtf8(e.what())).toStdString());
    }
    where["fieldFilter"] = json{{"field", json{{"fieldPath", rest::quotedSegment(field).toStdString()}}},
        {"op", "EQUAL"}, {"value", std::move(sample)}};
    json structured = json::object();
    structured["from"] = json::array({json{{"collectionId", collection.toStdString()}}});
    structured["where"] = where;
    json body{{"structuredQuery", structured}};
    auto running = firestore(session, "POST", QStringLiteral(":runQuery"), body);
    const json reply = co_await running;
    co_return documentsOf(reply);
}

QCoro::Task<std::vector<StoredDocument>> FirebaseRestBackend::whereEqualOnce(
    QString collection, QString field, json value)
{
    if (!session_) throw authError("no-current-user", kNoCurrentUser);
    if (field == QLatin1String("userId") && value.is_string()
        && movedGuests_.contains(QString::fromStdString(value.get<std::string>())))
        co_return std::vector<StoredDocument>{};
    const std::shared_ptr<Session> session = session_;
    auto running = query(session, collection, field, value);
    std::vector<Found> found = co_await running;
    co_return openFound(session, collection, std::move(found));
}

QCoro::Task<> FirebaseRestBackend::setOwner(
    std::shared_ptr<Session> session, QString collection, QString id, QString owner, std::optional<json> bytes)
{
    json fields{{"userId", owner.toStdString()}};
    if (bytes) fields["bytes"] = *bytes;
    // The write goes with the given session's token, not the current user's.
    const QString path = QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(collection)) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QStringLiteral("?updateMask.fieldPaths=userId")
        + (bytes ? QStringLiteral("&updateMask.fieldPaths=bytes") : QString())
        + QStringLiteral("&currentDocument.exists=true");
    auto writing = firestore(session, "PATCH", path, rest::fieldsOf(fields));
    co_await writing;
}

QCoro::Task<> FirebaseRestBackend::update(QString collection, QString id, json fields)
{
    if (!fields.is_object()) throw BackendException("An update needs a map of fields.");
    if (!session_) throw authError("no-current-user", kNoCurrentUser);
    QString path = QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(collection)) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QLatin1Char('?');
    for (const auto& [key, value] : fields.items())
        path += QStringLiteral("updateMask.fieldPaths=")
            + QString::fromLatin1(QUrl::toPercentEncoding(rest::quotedSegment(QString::fromStdString(key))))
            + QLatin1Char('&');
    path += QStringLiteral("currentDocument.exists=true");
    try {
        (void)fields.dump(); // before sealing: a sealed secret hides its text
        sealForWrite(collection, id, fields);
    } catch (const json::exception&) {
        throw BackendException(kNotUtf8);
    }
    const json body = restFieldsOf(fields);
    auto writing = firestore(session_, "PATCH", path, body);
    co_await writing;
    collectionChanged(collection);
}

QCoro::Task<> FirebaseRestBackend::remove(QString collection, QString id)
{
    if (!session_) throw authError("no-current-user", kNoCurrentUser);
    const QString path = QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(collection)) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(id));
    auto removing = firestore(session_, "DELETE", path, std::nullopt);
    co_await removing;
    collectionChanged(collection);
}

// --- live queries ------------------------------------------------------------------

LiveQuery* FirebaseRestBackend::whereEqualLive(QString collection, QString field, json value, QObject* parent)
{
    auto* query = new FirebaseLiveQuery(std::move(collection), std::move(field), std::move(value), parent);
    liveQueries_.append(query);
    // The query may outlive the backend (its owner is a screen): the
    // backend is the connection's context, so a backend that is gone polls no more.
    connect(&query->timer, &QTimer::timeout, this, [this, q = QPointer<FirebaseLiveQuery>(query)] {
        if (q) async::startDetached(run(q), "Polling saved projects");
    });
    // The first result comes from the event loop, after the caller has connected.
    query->timer.start(0);
    return query;
}

void FirebaseRestBackend::collectionChanged(const QString& collection)
{
    liveQueries_.removeAll(nullptr);
    for (const auto& query : std::as_const(liveQueries_)) {
        if (query && query->collection == collection) async::startDetached(run(query), "Polling saved projects");
    }
}

void FirebaseRestBackend::schedule(FirebaseLiveQuery* query)
{
    const qint64 cap = std::max(kMaxPollIntervalMs, pollIntervalMs_);
    qint64 wait = pollIntervalMs_;
    for (int i = 0; i < query->failures && wait < cap; ++i) wait *= 2;
    query->timer.start(int(std::min(wait, cap)));
}

QString FirebaseRestBackend::cachePath(const QString& uid) const
{
    return stateFile(QStringLiteral("cache-%1.json").arg(uid));
}

QCoro::Task<std::optional<std::vector<StoredDocument>>> FirebaseRestBackend::cachedRecords(
    const FirebaseLiveQuery& query) const
{
    using Records = std::optional<std::vector<StoredDocument>>;
    if (!session_) co_return Records();
    // Read and opened on the copy's own thread, after any write still queued.
    std::function<Records()> read
        = [path = cachePath(session_->user.uid), key = offlineKey_, collection = query.collection,
              slot = queryKey(query.collection, query.field, query.value).toStdString()] {
              const auto bytes = ownerOnly::readFile(path);
              if (!bytes) return Records();
              const json cache = json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
              if (!cache.is_object() || !cache.contains(slot) || !cache[slot].is_array()) return Records();
              std::vector<StoredDocument> out;
              for (const json& record : cache[slot]) {
                  if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) continue;
                  StoredDocument d{QString::fromStdString(record["id"].get<std::string>()),
                      record.value("data", json::object()), {}};
                  if (local_secrets::stateOf(d.data) == local_secrets::SecretState::Sealed) {
                      try {
                          if (!key) throw BackendException("the key of the offline copy is not at hand");
                          local_secrets::open(d.data, *key, collection, d.id);
                      } catch (const std::exception& e) {
                          d.error = QStringLiteral("The offline copy of this project cannot be read (%1).")
                                        .arg(QString::fromUtf8(e.what()));
                      }
                  }
                  out.push_back(std::move(d));
              }
              return Records(std::move(out));
          };
    auto reading = whileOpen(alive_, async::runOn(cacheThread_.get(), std::move(read)));
    co_return co_await reading;
}

void FirebaseRestBackend::cacheRecords(
    const FirebaseLiveQuery& query, const std::vector<StoredDocument>& documents) const
{
    // Without its key no copy is written: never a clear one while a keyring is there.
    if (!session_ || !offlineKeyRead_) return;
    // Sealed and written on the copy's own thread, one write after another.
    std::function<void()> write
        = [path = cachePath(session_->user.uid), key = offlineKey_, collection = query.collection,
              slot = queryKey(query.collection, query.field, query.value).toStdString(), documents] {
              const auto bytes = ownerOnly::readFile(path);
              json cache = bytes ? json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false) : json::object();
              if (!cache.is_object()) cache = json::object();
              json records = json::array();
              for (const StoredDocument& d : documents) {
                  if (!d.error.isEmpty()) continue;
                  json data = d.data;
                  if (key && local_secrets::stateOf(data) == local_secrets::SecretState::Clear)
                      local_secrets::seal(data, *key, collection, d.id);
                  records.push_back(json{{"id", d.id.toStdString()}, {"data", std::move(data)}});
              }
              cache[slot] = std::move(records);
              try {
                  ownerOnly::writeFile(path, QByteArray::fromStdString(cache.dump()));
              } catch (const std::exception& e) {
                  qCWarning(lcBackend).noquote()
                      << "The offline copy of the saved projects could not be kept:" << e.what();
              }
          };
    async::startDetached(async::runOn(cacheThread_.get(), std::move(write)), "Keeping the offline copy");
}

QCoro::Task<> FirebaseRestBackend::run(QPointer<FirebaseLiveQuery> query)
{
    if (!query) co_return;
    if (query->running) {
        query->pending = true;
        co_return;
    }
    query->running = true;
    query->timer.stop();
    try {
        auto keying = readOfflineKey();
        co_await keying;
        while (query) {
            query->pending = false;
            auto polling = poll(query);
            co_await polling;
            if (!query || !query->pending) break;
        }
    } catch (const Cancelled&) {
        // The backend was closed: this query hears no more of it.
        if (query) query->running = false;
        co_return;
    }
    if (!query) co_return;
    query->running = false;
    if (session_) schedule(query);
}

QCoro::Task<> FirebaseRestBackend::readOfflineKey()
{
    if (offlineKeyRead_) co_return;
    try {
        auto reading = whileOpen(alive_, tokens_->offlineCopyKey());
        std::optional<QByteArray> key = co_await reading;
        offlineKey_ = std::move(key);
        offlineKeyRead_ = true;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcBackend).noquote() << "The offline copy of the saved projects is not kept:" << e.what();
    }
}

QCoro::Task<> FirebaseRestBackend::poll(QPointer<FirebaseLiveQuery> query)
{
    std::vector<StoredDocument> documents;
    std::optional<QString> failure;
    bool offline = false;
    bool signedOut = false;
    try {
        auto reading = whereEqualOnce(query->collection, query->field, query->value);
        documents = co_await reading;
    } catch (const Cancelled&) {
        throw;
    } catch (const ServiceUnreachable& e) {
        failure = QString::fromUtf8(e.what());
        offline = true;
    } catch (const AuthException& e) {
        failure = e.message();
        signedOut = true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!query) co_return;
    // What the query says is said from the event loop, after this round: a
    // receiver's code never runs inside the backend's work.
    const auto tell = [query](auto signal, auto... arguments) {
        QMetaObject::invokeMethod(query, [query, signal, arguments...] {
            if (query) (query->*signal)(arguments...);
        }, Qt::QueuedConnection);
    };
    if (!failure) {
        query->failures = 0;
        query->failureReported = false;
        if (!query->last || !sameDocuments(*query->last, documents)) {
            query->last = documents;
            cacheRecords(*query, documents);
            tell(&LiveQuery::snapshot, documents);
        }
        co_return;
    }
    ++query->failures;
    if (query->failures == 1) qCWarning(lcBackend).noquote() << "Saved projects could not be read:" << *failure;
    if (!query->last && offline) {
        auto reading = cachedRecords(*query);
        auto cached = co_await reading;
        if (!query) co_return;
        if (cached && !query->last) {
            query->last = *cached;
            tell(&LiveQuery::snapshot, *cached);
        }
    }
    // One report per run of failures, and none while the last records seen
    // are on screen: a flaky connection does not flood the user.
    if (signedOut || (!query->last && !query->failureReported)) {
        query->failureReported = true;
        tell(&LiveQuery::failed, *failure);
    }
}

} // namespace vantrel
