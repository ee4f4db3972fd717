#include "backend/local_backend.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <exception>
#include <functional>
#include <type_traits>
#include <variant>

#include <QCoro/QCoroFuture>

#include "backend/local_store.h"
#include "backend/password_hash.h"
#include "core/unique_id.h"

namespace vantrel {

Q_LOGGING_CATEGORY(lcLocalBackend, "vantrel.backend.local")

// ---------------------------------------------------------------------------
// Messages of the authentication service.
namespace {

const char* const kInvalidEmail = "The email address is badly formatted.";
const char* const kMissingEmail = "An email address must be provided.";
const char* const kWeakPassword = "Password should be at least 6 characters";
const char* const kEmailInUse = "The email address is already in use by another account.";
const char* const kWrongCredentials = "The email or password is incorrect.";
const char* const kUserNotFound
    = "There is no user record corresponding to this identifier. The user may have been deleted.";
const char* const kNoCurrentUser = "No user is currently signed in.";
const char* const kInvalidActionCode
    = "The action code is invalid. This can happen if the code is malformed, expired, or has already been used.";

constexpr int kMinPasswordLength = 6;

AuthException authError(const char* code, const char* message)
{
    return AuthException(QString::fromLatin1(code), QString::fromUtf8(message));
}

bool isEmailForm(const QString& email)
{
    if (email.isEmpty() || email.size() > 254) return false;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != email.lastIndexOf(QLatin1Char('@')) || at == email.size() - 1) return false;
    for (const QChar c : email) {
        if (c.isSpace() || c.category() == QChar::Other_Control || QStringLiteral("()<>,;:\\\"[]").contains(c))
            return false;
    }
    const QString local = email.left(at);
    if (local.size() > 64 || local.startsWith(QLatin1Char('.')) || local.endsWith(QLatin1Char('.'))
        || local.contains(QStringLiteral("..")))
        return false;
    const QStringList labels = email.mid(at + 1).split(QLatin1Char('.'));
    if (labels.size() < 2) return false;
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
            || label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            if (!c.isLetterOrNumber() && c != QLatin1Char('-')) return false;
        }
    }
    return true;
}

void checkEmail(const QString& email)
{
    if (email.isEmpty()) throw authError("missing-email", kMissingEmail);
    if (!isEmailForm(email)) throw authError("invalid-email", kInvalidEmail);
}

void checkNewPassword(const QString& password)
{
    if (password.toUcs4().size() < kMinPasswordLength) throw authError("weak-password", kWeakPassword);
}

// Addresses are compared without regard to case.
QString emailKey(const QString& email)
{
    return email.toCaseFolded();
}

QString newUid()
{
    return (uniqueFirestoreId() + uniqueFirestoreId()).left(28);
}

// ---------------------------------------------------------------------------
// One-time codes of the verification and reset e-mails. Only their SHA-256
// is stored.
const char* const kVerifyEmail = "verifyEmail";
const char* const kResetPassword = "resetPassword";

QString newActionCode()
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"; // 32 symbols, no look-alikes
    const QByteArray random = passwords::randomBytes(10);
    QString code;
    for (int i = 0; i < random.size(); ++i) {
        if (i == 5) code.append(QLatin1Char('-'));
        code.append(QLatin1Char(alphabet[static_cast<unsigned char>(random[i]) & 31]));
    }
    return code;
}

QString codeHash(QString code)
{
    code.remove(QLatin1Char('-'));
    code.remove(QLatin1Char(' '));
    return QString::fromLatin1(QCryptographicHash::hash(code.toUpper().toUtf8(), QCryptographicHash::Sha256).toHex());
}

// ---------------------------------------------------------------------------
// Rows.
struct UserRow {
    BackendUser user;
    QString passwordHash;
};

const char* const kUserColumns = "uid, email, anonymous, email_verified, password_hash";

UserRow readUser(const QSqlQuery& q)
{
    UserRow row;
    row.user.uid = q.value(0).toString();
    row.user.email = q.value(1).toString();
    row.user.isAnonymous = q.value(2).toBool();
    row.user.emailVerified = q.value(3).toBool();
    row.passwordHash = q.value(4).toString();
    return row;
}

std::optional<UserRow> findUser(QSqlDatabase& db, const char* column, const QString& value)
{
    QSqlQuery q = runSql(db,
        QStringLiteral("SELECT %1 FROM users WHERE %2 = ?").arg(QLatin1String(kUserColumns), QLatin1String(column)),
        {value});
    if (!q.next()) return std::nullopt;
    return readUser(q);
}

void storeSession(QSqlDatabase& db, const QString& uid)
{
    runSql(db, QStringLiteral("INSERT OR REPLACE INTO session (slot, uid) VALUES (1, ?)"), {uid});
}

bool sameUser(const std::optional<BackendUser>& a, const std::optional<BackendUser>& b)
{
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->uid == b->uid && a->email == b->email && a->isAnonymous == b->isAnonymous
        && a->emailVerified == b->emailVerified;
}

bool sameDocuments(const std::vector<StoredDocument>& a, const std::vector<StoredDocument>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].data != b[i].data) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The outbox: one plain-text message file per e-mail.
void writeMail(const QString& outbox, const QString& to, const QString& subject, const QString& body, const char* kind)
{
    // Not sending the e-mail is the mail service's own failure, reported
    // like the service's other errors.
    const auto fail = [&](const QString& reason) {
        return AuthException(QStringLiteral("internal-error"),
            QStringLiteral("The e-mail could not be sent: Vantrel cannot write it into its outbox "
                           "folder %1 (%2). Check that you may write there.")
                .arg(QDir::toNativeSeparators(outbox), reason));
    };
    if (!QFileInfo(outbox).isDir()) {
        if (!QDir().mkpath(outbox)) throw fail(QStringLiteral("the folder cannot be created"));
        QFile::setPermissions(outbox, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString name = QStringLiteral("%1-%2-%3.txt")
                             .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")), QLatin1String(kind),
                                 QString::fromLatin1(passwords::randomBytes(3).toHex()));
    QFile file(QDir(outbox).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw fail(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString text = QStringLiteral("From: Vantrel <no-reply@vantrel.invalid>\n"
                                        "To: %1\n"
                                        "Subject: %2\n"
                                        "Date: %3\n"
                                        "Content-Type: text/plain; charset=utf-8\n"
                                        "\n%4")
                             .arg(to, subject, now.toString(Qt::RFC2822Date), body);
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) throw fail(file.errorString());
}

QString expiryText(qint64 expiresAt)
{
    return QDateTime::fromSecsSinceEpoch(expiresAt, Qt::UTC).toString(Qt::RFC2822Date);
}

QString verificationBody(const QString& code, qint64 expiresAt)
{
    return QStringLiteral(
        "Hello,\n\n"
        "A Vantrel account was created with this e-mail address. To confirm that the address is yours,\n"
        "enter this one-time code in Vantrel where it asks you to verify your e-mail address:\n\n"
        "    %1\n\n"
        "The code works once and expires on %2 (one hour after this message was written).\n"
        "You can use Vantrel in the meantime; verifying only confirms the address.\n\n"
        "If you did not create this account, you can ignore this message.\n\n"
        "Vantrel\n")
        .arg(code, expiryText(expiresAt));
}

QString resetBody(const QString& email, const QString& code, qint64 expiresAt)
{
    return QStringLiteral(
        "Hello,\n\n"
        "Someone asked to reset the password of the Vantrel account %1.\n"
        "To choose a new password, enter this one-time code in Vantrel together with the new password:\n\n"
        "    %2\n\n"
        "The code works once and expires on %3 (one hour after this message was written).\n"
        "Until you use it, your current password stays valid.\n\n"
        "If you did not ask for this, ignore this message; your password does not change.\n\n"
        "Vantrel\n")
        .arg(email, code, expiryText(expiresAt));
}

// Issues a code for `uid` and writes the e-mail that carries it. Worker thread.
void issueCodeMail(QSqlDatabase& db, const QString& outbox, const QString& uid, const QString& email,
    const char* purpose, int lifetimeSecs)
{
    const QString code = newActionCode();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 expiresAt = now + lifetimeSecs;
    WriteTransaction transaction(db);
    runSql(db, QStringLiteral("DELETE FROM action_codes WHERE expires_at < ?"), {now});
    runSql(db, QStringLiteral("INSERT INTO action_codes (code_hash, uid, purpose, expires_at) VALUES (?, ?, ?, ?)"),
        {codeHash(code), uid, QLatin1String(purpose), expiresAt});
    if (qstrcmp(purpose, kVerifyEmail) == 0)
        writeMail(outbox, email, QStringLiteral("Verify your e-mail address for Vantrel"),
            verificationBody(code, expiresAt), "verify-email");
    else
        writeMail(outbox, email, QStringLiteral("Reset your Vantrel password"), resetBody(email, code, expiresAt),
            "reset-password");
    transaction.commit();
}

// Takes (uses up) a valid code of the given purpose and gives its user. Worker thread, inside a transaction.
QString takeCode(QSqlDatabase& db, const QString& hash, const char* purpose)
{
    QSqlQuery q = runSql(db,
        QStringLiteral("SELECT uid FROM action_codes WHERE code_hash = ? AND purpose = ? AND "
                       "expires_at >= ?"),
        {hash, QLatin1String(purpose), QDateTime::currentSecsSinceEpoch()});
    if (!q.next()) throw authError("invalid-action-code", kInvalidActionCode);
    const QString uid = q.value(0).toString();
    q.finish();
    runSql(db, QStringLiteral("DELETE FROM action_codes WHERE code_hash = ?"), {hash});
    return uid;
}

// ---------------------------------------------------------------------------
// Running work on another thread and carrying its result or exception back.
//
// GCC 12 destroys the captures of a lambda twice when the lambda is a
// temporary inside an expression that contains co_await, or when it is passed
// by value to a coroutine. So the work is always a named local first, and it
// reaches the coroutine as a std::function.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename R> QCoro::Task<R> runOnPool(QThreadPool* pool, std::function<R()> work)
{
    using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    QFuture<Outcome<V>> future = QtConcurrent::run(pool, [work = std::move(work)]() {
        Outcome<V> out;
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                out.value.emplace();
            } else {
                out.value.emplace(work());
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    Outcome<V> out = co_await future;
    if (out.error) std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out.value);
}

template <typename F> auto runOn(QThreadPool* pool, F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    return runOnPool<R>(pool, std::function<R()>(std::move(work)));
}

template <typename T> void detach(QCoro::Task<T>&&)
{
    // A QCoro task that nobody awaits runs to its end on its own.
}

std::atomic<int> connectionCounter{0};

} // namespace

// ---------------------------------------------------------------------------
class LocalLiveQuery : public LiveQuery {
public:
    LocalLiveQuery(QString collection, QString field, nlohmann::ordered_json value, QObject* parent)
        : LiveQuery(parent), collection(std::move(collection)), field(std::move(field)), value(std::move(value))
    { }
    const QString collection;
    const QString field;
    const nlohmann::ordered_json value;
    std::optional<std::vector<StoredDocument>> last;
    bool running = false;
    bool pending = false;
};

LocalBackend::LocalBackend(QString dataDirectory, QObject* parent)
    : Backend(parent),
      dataDirectory_(std::move(dataDirectory)),
      store_(std::make_shared<LocalStore>(dataDirectory_, QDir(dataDirectory_).filePath(QLatin1String(kFileName)),
          QStringLiteral("vantrel-local-%1").arg(connectionCounter.fetch_add(1))))
{
    store_->busyTimeoutMs = kDefaultBusyTimeoutMs;
    // One thread that lives as long as the backend and owns the connection.
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
    pollTimer_.setInterval(kDefaultPollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { detach(poll()); });
}

LocalBackend::~LocalBackend()
{
    pollTimer_.stop();
    QFuture<void> closing = QtConcurrent::run(&worker_, [store = store_] { store->close(); });
    worker_.waitForDone();
}

QString LocalBackend::databasePath() const
{
    return store_->path;
}

QString LocalBackend::outboxDirectory() const
{
    return QDir(dataDirectory_).filePath(QLatin1String(kOutboxFolder));
}

void LocalBackend::setBusyTimeout(int milliseconds)
{
    store_->busyTimeoutMs = milliseconds;
}

void LocalBackend::setPollInterval(int milliseconds)
{
    pollTimer_.setInterval(milliseconds);
}

template <typename F> auto LocalBackend::onWorker(F work) -> QCoro::Task<std::invoke_result_t<F, QSqlDatabase&>>
{
    using R = std::invoke_result_t<F, QSqlDatabase&>;
    std::function<R()> job = [store = store_, work = std::move(work)]() mutable -> R {
        QSqlDatabase db = store->database();
        return work(db);
    };
    return awaitWorker<R>(QPointer<LocalBackend>(this), runOnPool<R>(&worker_, std::move(job)));
}

template <typename R> QCoro::Task<R> LocalBackend::awaitWorker(QPointer<LocalBackend> self, QCoro::Task<R> running)
{
    if constexpr (std::is_void_v<R>) {
        co_await std::move(running);
        if (!self) throw BackendException("The backend was closed.");
    } else {
        R result = co_await std::move(running);
        if (!self) throw BackendException("The backend was closed.");
        co_return result;
    }
}

void LocalBackend::setUser(std::optional<BackendUser> user)
{
    if (sameUser(user_, user)) return;
    user_ = std::move(user);
    emit userChanged();
}

QCoro::Task<> LocalBackend::open()
{
    auto job = [](QSqlDatabase& db) -> std::optional<BackendUser> {
        QSqlQuery q = runSql(db,
            QStringLiteral("SELECT u.uid, u.email, u.anonymous, u.email_verified, '' FROM "
                           "session s JOIN users u ON u.uid = s.uid WHERE s.slot = 1"));
        if (!q.next()) return std::nullopt;
        return readUser(q).user;
    };
    auto stored = co_await onWorker(std::move(job));
    if (stored && !user_) setUser(stored);
}

// --- authentication --------------------------------------------------------

QCoro::Task<BackendUser> LocalBackend::startSession(BackendUser user)
{
    auto job = [uid = user.uid](QSqlDatabase& db) { storeSession(db, uid); };
    co_await onWorker(std::move(job));
    setUser(user);
    co_return user;
}

QCoro::Task<BackendUser> LocalBackend::signInWithEmailAndPassword(QString email, QString password)
{
    checkEmail(email);
    auto lookup = [key = emailKey(email)](QSqlDatabase& db) { return findUser(db, "email_key", key); };
    const auto row = co_await onWorker(std::move(lookup));
    const QString stored = row ? row->passwordHash : QString();
    // An unknown address costs as much time as a wrong password, and both
    // give the same message: nobody learns which addresses have accounts.
    auto check = [password, stored] {
        if (stored.isEmpty()) {
            passwords::hashPassword(password);
            return false;
        }
        return passwords::verifyPassword(password, stored);
    };
    const bool matches = co_await runOn(QThreadPool::globalInstance(), std::move(check));
    if (!matches || !row) throw authError("invalid-credential", kWrongCredentials);
    co_return co_await startSession(row->user);
}

QCoro::Task<BackendUser> LocalBackend::createUserWithEmailAndPassword(QString email, QString password)
{
    checkEmail(email);
    checkNewPassword(password);
    const QString key = emailKey(email);
    auto lookup = [key](QSqlDatabase& db) { return findUser(db, "email_key", key).has_value(); };
    const bool taken = co_await onWorker(std::move(lookup));
    if (taken) throw authError("email-already-in-use", kEmailInUse);
    auto hashing = [password] { return passwords::hashPassword(password); };
    const QString hash = co_await runOn(QThreadPool::globalInstance(), std::move(hashing));

    BackendUser user;
    user.uid = newUid();
    user.email = email;
    auto job = [user, key, hash](QSqlDatabase& db) {
        WriteTransaction transaction(db);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO users (uid, email, email_key, password_hash, anonymous, "
                                 "email_verified, created_at) VALUES (?, ?, ?, ?, 0, 0, ?)"));
        for (const QVariant& v : QVariantList{user.uid, user.email, key, hash, QDateTime::currentSecsSinceEpoch()})
            q.addBindValue(v);
        if (!q.exec()) {
            // Another process may have taken the address since the check above.
            if (sqliteCode(q.lastError()) == 19) throw authError("email-already-in-use", kEmailInUse);
            throw storeError(db.databaseName(), q.lastError());
        }
        storeSession(db, user.uid);
        transaction.commit();
    };
    co_await onWorker(std::move(job));
    setUser(user);
    co_return user;
}

QCoro::Task<BackendUser> LocalBackend::signInAnonymously()
{
    BackendUser user;
    user.uid = newUid();
    user.isAnonymous = true;
    auto job = [uid = user.uid](QSqlDatabase& db) {
        WriteTransaction transaction(db);
        runSql(db, QStringLiteral("INSERT INTO users (uid, anonymous, email_verified, created_at) VALUES (?, 1, 0, ?)"),
            {uid, QDateTime::currentSecsSinceEpoch()});
        storeSession(db, uid);
        transaction.commit();
    };
    co_await onWorker(std::move(job));
    setUser(user);
    co_return user;
}

QCoro::Task<> LocalBackend::signOut()
{
    if (!user_) co_return;
    // Only this user's stored session goes: another process may have signed
    // someone else in since.
    auto job = [uid = user_->uid](
                   QSqlDatabase& db) { runSql(db, QStringLiteral("DELETE FROM session WHERE uid = ?"), {uid}); };
    co_await onWorker(std::move(job));
    setUser(std::nullopt);
}

QCoro::Task<> LocalBackend::reloadUser()
{
    if (!user_) co_return;
    const QString uid = user_->uid;
    auto job = [uid](QSqlDatabase& db) {
        auto found = findUser(db, "uid", uid);
        if (!found) runSql(db, QStringLiteral("DELETE FROM session WHERE uid = ?"), {uid});
        return found;
    };
    const auto row = co_await onWorker(std::move(job));
    if (!user_ || user_->uid != uid) co_return; // signed out or switched meanwhile
    if (!row) {
        setUser(std::nullopt);
        throw authError("user-not-found", kUserNotFound);
    }
    setUser(row->user);
}

QCoro::Task<> LocalBackend::sendEmailVerification()
{
    if (!user_) throw authError("no-current-user", kNoCurrentUser);
    if (user_->email.isEmpty()) throw authError("missing-email", kMissingEmail);
    auto job = [uid = user_->uid, email = user_->email, outbox = outboxDirectory()](
                   QSqlDatabase& db) { issueCodeMail(db, outbox, uid, email, kVerifyEmail, kActionCodeLifetimeSecs); };
    co_await onWorker(std::move(job));
}

QCoro::Task<> LocalBackend::sendPasswordResetEmail(QString email)
{
    checkEmail(email);
    auto job = [email, outbox = outboxDirectory()](QSqlDatabase& db) {
        const auto row = findUser(db, "email_key", emailKey(email));
        // No account: succeed without a word, so that nobody learns which
        // addresses have accounts.
        if (!row) return;
        issueCodeMail(db, outbox, row->user.uid, row->user.email, kResetPassword, kActionCodeLifetimeSecs);
    };
    co_await onWorker(std::move(job));
}

QCoro::Task<> LocalBackend::applyActionCode(QString code)
{
    auto job = [hash = codeHash(code)](QSqlDatabase& db) {
        WriteTransaction transaction(db);
        const QString owner = takeCode(db, hash, kVerifyEmail);
        runSql(db, QStringLiteral("UPDATE users SET email_verified = 1 WHERE uid = ?"), {owner});
        transaction.commit();
        return owner;
    };
    const QString uid = co_await onWorker(std::move(job));
    if (user_ && user_->uid == uid) {
        BackendUser user = *user_;
        user.emailVerified = true;
        setUser(user);
    }
}

QCoro::Task<> LocalBackend::confirmPasswordReset(QString code, QString newPassword)
{
    checkNewPassword(newPassword);
    auto hashing = [newPassword] { return passwords::hashPassword(newPassword); };
    const QString hash = co_await runOn(QThreadPool::globalInstance(), std::move(hashing));
    auto job = [codeKey = codeHash(code), hash](QSqlDatabase& db) {
        WriteTransaction transaction(db);
        const QString owner = takeCode(db, codeKey, kResetPassword);
        runSql(db, QStringLiteral("UPDATE users SET password_hash = ? WHERE uid = ?"), {hash, owner});
        runSql(db, QStringLiteral("DELETE FROM action_codes WHERE uid = ? AND purpose = ?"),
            {owner, QLatin1String(kResetPassword)});
        transaction.commit();
    };
    co_await onWorker(std::move(job));
}

// --- document store --------------------------------------------------------

QString LocalBackend::newDocumentId()
{
    return uniqueFirestoreId();
}

QCoro::Task<QString> LocalBackend::add(QString collection, nlohmann::ordered_json data)
{
    std::string text;
    try {
        text = data.dump();
    } catch (const nlohmann::json::exception&) {
        throw BackendException("The document cannot be stored: it holds text that is not valid UTF-8.");
    }
    auto job = [collection, text = QString::fromStdString(text)](QSqlDatabase& db) {
        for (;;) {
            const QString candidate = uniqueFirestoreId();
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO documents (collection, id, data) VALUES (?, ?, ?)"));
            q.addBindValue(collection);
            q.addBindValue(candidate);
            q.addBindValue(text);
            if (q.exec()) return candidate;
            if (sqliteCode(q.lastError()) != 19) throw storeError(db.databaseName(), q.lastError());
            // An identifier already taken (practically never): draw another.
        }
    };
    const QString id = co_await onWorker(std::move(job));
    collectionChanged(collection);
    co_return id;
}

QCoro::Task<std::vector<StoredDocument>> LocalBackend::whereEqualOnce(
    QString collection, QString field, nlohmann::ordered_json value)
{
    auto job = [collection, field = field.toStdString(), value](QSqlDatabase& db) {
        std::vector<StoredDocument> result;
        QSqlQuery q = runSql(
            db, QStringLiteral("SELECT id, data FROM documents WHERE collection = ? ORDER BY id"), {collection});
        while (q.next()) {
            const QString id = q.value(0).toString();
            const auto data = nlohmann::ordered_json::parse(q.value(1).toString().toStdString(), nullptr, false);
            if (data.is_discarded()) {
                qCWarning(lcLocalBackend) << "Skipping unreadable document" << collection << id;
                continue;
            }
            if (!data.is_object()) continue;
            const auto it = data.find(field);
            if (it != data.end() && *it == value) result.push_back({id, data});
        }
        return result;
    };
    co_return co_await onWorker(std::move(job));
}

LiveQuery* LocalBackend::whereEqualLive(
    QString collection, QString field, nlohmann::ordered_json value, QObject* parent)
{
    auto* query = new LocalLiveQuery(std::move(collection), std::move(field), std::move(value), parent);
    liveQueries_.append(query);
    if (!pollTimer_.isActive()) pollTimer_.start();
    // The first result set always comes from the event loop, after the caller
    // has connected to the query (the store may answer before this returns).
    QMetaObject::invokeMethod(
        query,
        [this, self = QPointer<LocalBackend>(this), q = QPointer<LocalLiveQuery>(query)] {
            if (self && q) detach(refresh(q));
        },
        Qt::QueuedConnection);
    return query;
}

QCoro::Task<> LocalBackend::update(QString collection, QString id, nlohmann::ordered_json fields)
{
    if (!fields.is_object()) throw BackendException("An update needs a map of fields.");
    auto job = [collection, id, fields](QSqlDatabase& db) {
        WriteTransaction transaction(db);
        QSqlQuery q = runSql(
            db, QStringLiteral("SELECT data FROM documents WHERE collection = ? AND id = ?"), {collection, id});
        if (!q.next())
            throw BackendException(QStringLiteral("No document to update: %1/%2").arg(collection, id).toStdString());
        auto data = nlohmann::ordered_json::parse(q.value(0).toString().toStdString(), nullptr, false);
        q.finish();
        if (data.is_discarded() || !data.is_object())
            throw BackendException(
                QStringLiteral("The stored document %1/%2 cannot be read.").arg(collection, id).toStdString());
        for (const auto& [key, value] : fields.items()) data[key] = value;
        std::string text;
        try {
            text = data.dump();
        } catch (const nlohmann::json::exception&) {
            throw BackendException("The document cannot be stored: it holds text that is not valid UTF-8.");
        }
        runSql(db, QStringLiteral("UPDATE documents SET data = ? WHERE collection = ? AND id = ?"),
            {QString::fromStdString(text), collection, id});
        transaction.commit();
    };
    co_await onWorker(std::move(job));
    collectionChanged(collection);
}

// --- live queries ------------------------------------------------------------

void LocalBackend::collectionChanged(const QString& collection)
{
    for (const auto& query : std::as_const(liveQueries_)) {
        if (query && query->collection == collection) detach(refresh(query));
    }
}

QCoro::Task<> LocalBackend::refresh(QPointer<LocalLiveQuery> query)
{
    if (!query) co_return;
    if (query->running) {
        // A run is under way; it goes round once more when it ends.
        query->pending = true;
        co_return;
    }
    query->running = true;
    do {
        query->pending = false;
        std::vector<StoredDocument> documents;
        QString failure;
        try {
            documents = co_await whereEqualOnce(query->collection, query->field, query->value);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!query) co_return;
        if (!failure.isEmpty()) {
            emit query->failed(failure);
        } else if (!query->last || !sameDocuments(*query->last, documents)) {
            query->last = documents;
            emit query->snapshot(documents);
        }
    } while (query && query->pending);
    if (query) query->running = false;
}

QCoro::Task<> LocalBackend::poll()
{
    liveQueries_.removeAll(nullptr);
    if (liveQueries_.isEmpty()) {
        pollTimer_.stop();
        co_return;
    }
    if (polling_) co_return;
    polling_ = true;
    QPointer<LocalBackend> self(this);
    std::optional<qint64> version;
    try {
        // Changes by other connections (other processes included) change this number.
        auto job = [](QSqlDatabase& db) {
            QSqlQuery q = runSql(db, QStringLiteral("PRAGMA data_version"));
            return q.next() ? q.value(0).toLongLong() : qint64(-1);
        };
        version = co_await onWorker(std::move(job));
    } catch (const std::exception&) {
        // Reported by the live queries' own next run; try again next time.
    }
    if (!self) co_return;
    polling_ = false;
    if (!version || *version == dataVersion_) co_return;
    // The first reading also runs the queries again: another process may
    // have written between a live query's first run and now.
    dataVersion_ = *version;
    for (const auto& query : std::as_const(liveQueries_)) {
        if (query) detach(refresh(query));
    }
}

} // namespace vantrel
