#include "backend/local_backend.h"
#include "backend/auth_messages.h"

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

#include "backend/backend_log.h"
#include "backend/keyring.h"
#include "backend/local_secrets.h"
#include "backend/local_store.h"
#include "backend/outbox.h"
#include "backend/password_hash.h"
#include "core/async.h"
#include "core/unique_id.h"

namespace vantrel {

// ---------------------------------------------------------------------------
// Messages of the authentication service.
namespace {

using namespace auth_messages;

constexpr int kMinPasswordLength = 6;

// Messages about the secrets of saved projects.
const char* const kNoKeyringForSealed
    = "Your saved projects' key files and passwords are encrypted with a key kept in the system keyring, but no "
      "keyring can be reached now. Start or unlock your desktop's keyring (a Secret Service such as GNOME Keyring, "
      "or KWallet) and try again. Your saved projects have not been changed.";
const char* const kSecretGone
    = "The key to read this project's secret is gone from the system keyring (its entry was removed, or the "
      "keyring was reset). Edit the project to enter its password or key file again, or delete it. The stored "
      "record has not been changed, and opens again if the keyring entry it was saved with is put back.";
const char* const kDataKeyDamaged
    = "The system keyring entry \"%1\" of \"%2\" does not hold a key Vantrel can use. Put back the entry "
      "your saved projects were saved with and try again. Your saved projects have not been changed.";
const char* const kDataKeyEntry = "data_key";
// Keyring entries this store used before its current one, one row each:
// "retired_data_key:" + entry name, the entry name as the value.
const char* const kRetiredDataKeyPrefix = "retired_data_key:";
// Present when the user chose to keep new secrets in the owner-only file.
const char* const kSecretsInFileEntry = "secrets_in_file";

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

constexpr qint64 kExpiredCodeKeptSecs = 24 * 3600;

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
        if (a[i].id != b[i].id || a[i].data != b[i].data || a[i].error != b[i].error) return false;
    }
    return true;
}

// After clear secrets were replaced by sealed ones: the old page versions,
// which hold the clear text, are overwritten in the main file (secure_delete
// zeroes freed pages) and the write-ahead log is emptied, so that the clear
// text is gone from every file, not only after a clean exit. Worker thread.
void eraseOldPages(QSqlDatabase& db)
{
    QSqlQuery q = runSql(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    // (busy, log frames, checkpointed frames): busy when another connection
    // still read an older state after the busy timeout; SQLite's next
    // checkpoint then finishes the work.
    if (q.next() && q.value(0).toInt() != 0)
        qCWarning(lcBackend) << "The data file is in use by another process: replaced text stays in its log for now";
}

// Issues a code for `uid` and writes the e-mail that carries it. Worker thread.
void issueCodeMail(QSqlDatabase& db, const QString& outboxFolder, const QString& uid, const QString& email,
    const char* purpose, int lifetimeSecs)
{
    const QString code = newActionCode();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 expiresAt = now + lifetimeSecs;
    WriteTransaction transaction(db);
    // Expired codes are kept for a day so that using one says "expired" rather than "not valid".
    runSql(db, QStringLiteral("DELETE FROM action_codes WHERE expires_at < ?"), {now - kExpiredCodeKeptSecs});
    runSql(db, QStringLiteral("INSERT INTO action_codes (code_hash, uid, purpose, expires_at) VALUES (?, ?, ?, ?)"),
        {codeHash(code), uid, QLatin1String(purpose), expiresAt});
    if (qstrcmp(purpose, kVerifyEmail) == 0)
        outbox::writeVerificationMail(outboxFolder, email, code, expiresAt);
    else
        outbox::writeResetMail(outboxFolder, email, code, expiresAt);
    transaction.commit();
}

// Takes (uses up) a valid code of the given purpose and gives its user. Worker thread, inside a transaction.
QString takeCode(QSqlDatabase& db, const QString& hash, const char* purpose)
{
    QSqlQuery q = runSql(db,
        QStringLiteral("SELECT uid FROM action_codes WHERE code_hash = ? AND purpose = ? AND "
                       "expires_at >= ?"),
        {hash, QLatin1String(purpose), QDateTime::currentSecsSinceEpoch()});
    if (!q.next()) {
        q.finish();
        // An expired code is told apart from a wrong one: the user then knows to ask for a new e-mail.
        QSqlQuery expired = runSql(db, QStringLiteral("SELECT 1 FROM action_codes WHERE code_hash = ? AND purpose = ?"),
            {hash, QLatin1String(purpose)});
        if (expired.next()) throw authError("expired-action-code", kExpiredActionCode);
        throw authError("invalid-action-code", kInvalidActionCode);
    }
    const QString uid = q.value(0).toString();
    q.finish();
    runSql(db, QStringLiteral("DELETE FROM action_codes WHERE code_hash = ?"), {hash});
    return uid;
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
    connect(&pollTimer_, &QTimer::timeout, this, [this] { async::startDetached(poll(), "Polling the store"); });
}

LocalBackend::~LocalBackend()
{
    // The jobs still queued are not run; the store closes after them.
    lifetime_.cancel();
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
    std::function<R()> job = [store = store_, open = open_, work = std::move(work)]() mutable -> R {
        throwIfClosed(open);
        QSqlDatabase db = store->database();
        return work(db);
    };
    auto running = async::runOn(&worker_, std::move(job));
    return awaitWorker<R>(open_, std::move(running));
}

template <typename F> auto LocalBackend::inBackground(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto running = async::runOn(QThreadPool::globalInstance(), std::move(work));
    return awaitWorker<R>(open_, std::move(running));
}

template <typename R> QCoro::Task<R> LocalBackend::awaitWorker(async::CancelToken open, QCoro::Task<R> running)
{
    if constexpr (std::is_void_v<R>) {
        co_await std::move(running);
        throwIfClosed(open);
    } else {
        R result = co_await std::move(running);
        throwIfClosed(open);
        co_return result;
    }
}

void LocalBackend::throwIfClosed(const async::CancelToken& open)
{
    if (open.cancelled()) throw BackendException("The backend was closed.");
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
    auto jobRun = onWorker(std::move(job));
    auto stored = co_await jobRun;
    if (stored && !user_) setUser(stored);
}

// --- secrets of saved projects ----------------------------------------------

void LocalBackend::setSecretsMode(SecretsMode mode)
{
    if (mode == secretsMode_) return;
    secretsMode_ = mode;
    if (mode == SecretsMode::Keyring)
        qCInfo(lcBackend) << "Saved projects' key files and passwords are encrypted with a key in the system keyring";
    else
        qCInfo(lcBackend) << "No system keyring: saved projects' key files and passwords are kept in the owner-only "
                             "data file"
                          << QDir::toNativeSeparators(databasePath());
}

QCoro::Task<> LocalBackend::keepSecretsInFile()
{
    auto job = [](QSqlDatabase& db) {
        runSql(db, QStringLiteral("INSERT OR REPLACE INTO store_meta (name, value) VALUES (?, '1')"),
            {QLatin1String(kSecretsInFileEntry)});
    };
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
    secretsInFile_ = true;
    setSecretsMode(SecretsMode::File);
}

QCoro::Task<bool> LocalBackend::secretsKeptInFile()
{
    if (!secretsInFile_) {
        auto lookup = [](QSqlDatabase& db) {
            return runSql(db, QStringLiteral("SELECT 1 FROM store_meta WHERE name = ?"),
                {QLatin1String(kSecretsInFileEntry)})
                .next();
        };
        auto lookupRun = onWorker(std::move(lookup));
        const bool inFile = co_await lookupRun;
        secretsInFile_ = inFile;
    }
    co_return *secretsInFile_;
}

QCoro::Task<std::optional<QByteArray>> LocalBackend::dataKey(bool required, bool forWriting)
{
    if (forWriting) {
        auto choosing = secretsKeptInFile();
        if (co_await choosing) {
            setSecretsMode(SecretsMode::File);
            co_return std::nullopt;
        }
    }
    if (dataKey_) {
        std::optional<QByteArray> cached = dataKey_;
        co_return cached;
    }
    auto lookup = [](QSqlDatabase& db) {
        QSqlQuery q
            = runSql(db, QStringLiteral("SELECT value FROM store_meta WHERE name = ?"), {QLatin1String(kDataKeyEntry)});
        return q.next() ? q.value(0).toString() : QString();
    };
    auto lookupRun = onWorker(std::move(lookup));
    const QString name = co_await lookupRun;
    if (!name.isEmpty()) {
        auto reading = keyFromKeyring(name, required, forWriting);
        KeyLookup found = co_await reading;
        if (found.settled) co_return found.key;
    }
    // The first secret of this store, or the first since its key's entry
    // went: a new key, put in the keyring before anything is sealed with it.
    auto making = newDataKey(name, required, forWriting);
    co_return co_await making;
}

QCoro::Task<LocalBackend::KeyLookup> LocalBackend::keyFromKeyring(QString name, bool required, bool forWriting)
{
    const async::CancelToken open = open_;
    const Keyring keyring;
    auto reading = keyring.read(name);
    KeyringRead found;
    try {
        found = co_await reading;
    } catch (const BackendException& e) {
        throw BackendException(std::string(e.what()) + " Your saved projects have not been changed.");
    }
    throwIfClosed(open);
    switch (found.status) {
    case KeyringStatus::Ok:
        if (found.secret.size() != local_secrets::kDataKeySize)
            throw BackendException(QString::fromUtf8(kDataKeyDamaged).arg(name, keyring.service()).toStdString());
        dataKey_ = found.secret;
        setSecretsMode(SecretsMode::Keyring);
        co_return KeyLookup{true, found.secret};
    case KeyringStatus::NotFound:
        setSecretsMode(SecretsMode::Keyring);
        qCWarning(lcBackend) << "The keyring entry of the saved projects' data key is gone:" << name;
        if (!forWriting) co_return KeyLookup{true, std::nullopt};
        break;
    case KeyringStatus::Unavailable:
        setSecretsMode(SecretsMode::File);
        if (required) throw BackendException(kNoKeyringForSealed);
        co_return KeyLookup{true, std::nullopt};
    }
    co_return KeyLookup{};
}

QCoro::Task<std::optional<QByteArray>> LocalBackend::newDataKey(QString previous, bool required, bool forWriting)
{
    const async::CancelToken open = open_;
    const Keyring keyring;
    const QByteArray key = local_secrets::newDataKey();
    const QString newName = QStringLiteral("data-key-%1").arg(uniqueFirestoreId());
    auto writing = keyring.write(newName, key);
    KeyringStatus written = KeyringStatus::Unavailable;
    try {
        written = co_await writing;
    } catch (const KeyringNotSetUp& e) {
        throw KeyringNotSetUp(std::string(e.what()) + " Your saved projects have not been changed.");
    }
    throwIfClosed(open);
    if (written == KeyringStatus::Unavailable) {
        setSecretsMode(SecretsMode::File);
        if (required) throw BackendException(kNoKeyringForSealed);
        co_return std::nullopt;
    }
    auto record = [previous, newName](QSqlDatabase& db) {
        WriteTransaction transaction(db);
        QSqlQuery q
            = runSql(db, QStringLiteral("SELECT value FROM store_meta WHERE name = ?"), {QLatin1String(kDataKeyEntry)});
        const QString current = q.next() ? q.value(0).toString() : QString();
        q.finish();
        if (current != previous) return current;
        if (!previous.isEmpty())
            runSql(db, QStringLiteral("INSERT OR IGNORE INTO store_meta (name, value) VALUES (?, ?)"),
                {QLatin1String(kRetiredDataKeyPrefix) + previous, previous});
        runSql(db, QStringLiteral("INSERT OR REPLACE INTO store_meta (name, value) VALUES (?, ?)"),
            {QLatin1String(kDataKeyEntry), newName});
        transaction.commit();
        return newName;
    };
    auto recordRun = onWorker(std::move(record));
    const QString stored = co_await recordRun;
    if (stored != newName) {
        // Another process made this store's key first: use that one.
        auto removing = keyring.remove(newName);
        co_await removing;
        throwIfClosed(open);
        auto again = dataKey(required, forWriting);
        co_return co_await again;
    }
    dataKey_ = key;
    setSecretsMode(SecretsMode::Keyring);
    co_return key;
}

QCoro::Task<LocalBackend::EarlierKeys> LocalBackend::earlierKeys()
{
    const async::CancelToken open = open_;
    auto lookup = [](QSqlDatabase& db) {
        QStringList names;
        QSqlQuery q = runSql(db, QStringLiteral("SELECT value FROM store_meta WHERE instr(name, ?) = 1 ORDER BY name"),
            {QLatin1String(kRetiredDataKeyPrefix)});
        while (q.next()) names.append(q.value(0).toString());
        return names;
    };
    auto lookupRun = onWorker(std::move(lookup));
    const QStringList names = co_await lookupRun;
    EarlierKeys found;
    const Keyring keyring;
    for (const QString& name : names) {
        auto reading = keyring.read(name);
        const KeyringRead read = co_await reading;
        throwIfClosed(open);
        if (read.status == KeyringStatus::Ok && read.secret.size() == local_secrets::kDataKeySize)
            found.keys.push_back(read.secret);
        else
            found.anyGone = true;
    }
    co_return found;
}

// --- authentication --------------------------------------------------------

QCoro::Task<BackendUser> LocalBackend::startSession(BackendUser user)
{
    auto job = [uid = user.uid](QSqlDatabase& db) { storeSession(db, uid); };
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
    setUser(user);
    co_return user;
}

QCoro::Task<BackendUser> LocalBackend::signInWithEmailAndPassword(QString email, QString password)
{
    checkEmail(email);
    auto lookup = [key = emailKey(email)](QSqlDatabase& db) { return findUser(db, "email_key", key); };
    auto lookupRun = onWorker(std::move(lookup));
    const auto row = co_await lookupRun;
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
    auto checking = inBackground(std::move(check));
    const bool matches = co_await checking;
    if (!matches || !row) throw authError("invalid-credential", kWrongCredentials);
    auto starting = startSession(row->user);
    co_return co_await starting;
}

QCoro::Task<BackendUser> LocalBackend::createUserWithEmailAndPassword(QString email, QString password)
{
    checkEmail(email);
    checkNewPassword(password);
    const QString key = emailKey(email);
    auto lookup = [key](QSqlDatabase& db) { return findUser(db, "email_key", key).has_value(); };
    auto lookupRun = onWorker(std::move(lookup));
    const bool taken = co_await lookupRun;
    if (taken) throw authError("email-already-in-use", kEmailInUse);
    auto hashing = [password] { return passwords::hashPassword(password); };
    auto hashed = inBackground(std::move(hashing));
    const QString hash = co_await hashed;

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
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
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
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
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
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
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
    auto jobRun = onWorker(std::move(job));
    const auto row = co_await jobRun;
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
    auto job = [uid = user_->uid, email = user_->email, folder = outboxDirectory()](
                   QSqlDatabase& db) { issueCodeMail(db, folder, uid, email, kVerifyEmail, kActionCodeLifetimeSecs); };
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
}

QCoro::Task<> LocalBackend::sendPasswordResetEmail(QString email)
{
    checkEmail(email);
    auto job = [email, folder = outboxDirectory()](QSqlDatabase& db) {
        const auto row = findUser(db, "email_key", emailKey(email));
        // No account: succeed without a word, so that nobody learns which
        // addresses have accounts.
        if (!row) return;
        issueCodeMail(db, folder, row->user.uid, row->user.email, kResetPassword, kActionCodeLifetimeSecs);
    };
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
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
    auto jobRun = onWorker(std::move(job));
    const QString uid = co_await jobRun;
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
    auto hashed = inBackground(std::move(hashing));
    const QString hash = co_await hashed;
    auto job = [codeKey = codeHash(code), hash](QSqlDatabase& db) {
        WriteTransaction transaction(db);
        const QString owner = takeCode(db, codeKey, kResetPassword);
        runSql(db, QStringLiteral("UPDATE users SET password_hash = ? WHERE uid = ?"), {hash, owner});
        runSql(db, QStringLiteral("DELETE FROM action_codes WHERE uid = ? AND purpose = ?"),
            {owner, QLatin1String(kResetPassword)});
        transaction.commit();
    };
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
}

QCoro::Task<> LocalBackend::changePassword(QString currentPassword, QString newPassword)
{
    const std::optional<BackendUser> user = user_;
    if (!user || user->isAnonymous)
        throw authError("no-current-user", "Sign in to an account to change its password.");
    checkNewPassword(newPassword);
    auto lookup = [uid = user->uid](QSqlDatabase& db) { return findUser(db, "uid", uid); };
    auto lookupRun = onWorker(std::move(lookup));
    const auto row = co_await lookupRun;
    if (!row) throw authError("user-not-found", kUserNotFound);
    // The secrets' data key belongs to the data folder, not to the password:
    // only the password's hash changes.
    auto rehash = [currentPassword, newPassword, stored = row->passwordHash]() -> std::optional<QString> {
        if (!passwords::verifyPassword(currentPassword, stored)) return std::nullopt;
        return passwords::hashPassword(newPassword);
    };
    auto hashing = inBackground(std::move(rehash));
    const std::optional<QString> hash = co_await hashing;
    if (!hash) throw authError("invalid-credential", kWrongCredentials);
    auto job = [uid = user->uid, hash = *hash](QSqlDatabase& db) {
        runSql(db, QStringLiteral("UPDATE users SET password_hash = ? WHERE uid = ?"), {hash, uid});
    };
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
}

// --- document store --------------------------------------------------------

QString LocalBackend::newDocumentId()
{
    return uniqueFirestoreId();
}

QCoro::Task<QString> LocalBackend::add(QString collection, nlohmann::ordered_json data)
{
    try {
        data.dump();
    } catch (const nlohmann::json::exception&) {
        throw BackendException("The document cannot be stored: it holds text that is not valid UTF-8.");
    }
    std::optional<QByteArray> key;
    if (local_secrets::holdsSecrets(collection) && local_secrets::stateOf(data) == local_secrets::SecretState::Clear) {
        auto keying = dataKey(false, true);
        key = co_await keying;
    }
    auto job = [collection, data, key](QSqlDatabase& db) {
        for (;;) {
            const QString candidate = uniqueFirestoreId();
            // Sealed for this identifier: a sealed value copied to another record does not open.
            nlohmann::ordered_json stored = data;
            if (key) local_secrets::seal(stored, *key, collection, candidate);
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO documents (collection, id, data) VALUES (?, ?, ?)"));
            q.addBindValue(collection);
            q.addBindValue(candidate);
            q.addBindValue(QString::fromStdString(stored.dump()));
            if (q.exec()) return candidate;
            if (sqliteCode(q.lastError()) != 19) throw storeError(db.databaseName(), q.lastError());
            // An identifier already taken (practically never): draw another.
        }
    };
    auto jobRun = onWorker(std::move(job));
    const QString id = co_await jobRun;
    collectionChanged(collection);
    co_return id;
}

struct LocalBackend::FoundDocuments {
    std::vector<StoredDocument> documents;
    QStringList texts; // as stored, for the documents above
    std::vector<std::pair<QString, QString>> clear; // records to seal: id, stored text
};

namespace {

// The records of `collection` whose field `field` holds `value`. Only
// records whose stored text holds `"field":value` (as written by dump()) are
// parsed: the other users' records are never decoded. The parsed field is
// compared here, so a text that only looks alike inside another value is
// dropped.
void findMatching(QSqlDatabase& db, const QString& collection, const std::string& field,
                  const nlohmann::ordered_json& value, std::vector<StoredDocument>& documents, QStringList& texts)
{
    const QString needle = QString::fromStdString(nlohmann::ordered_json(field).dump() + ':' + value.dump());
    QSqlQuery q = runSql(db,
        QStringLiteral("SELECT id, data FROM documents WHERE collection = ? AND instr(data, ?) > 0 ORDER BY id"),
        {collection, needle});
    while (q.next()) {
        const QString id = q.value(0).toString();
        const QString text = q.value(1).toString();
        const auto data = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
        if (data.is_discarded()) {
            // Shown as a record that cannot be read; left as it is.
            qCWarning(lcBackend) << "A stored document cannot be read:" << collection << id;
            documents.push_back({id, nlohmann::ordered_json::object(),
                QStringLiteral("The stored record of this project is damaged (it is not valid JSON text) and "
                               "cannot be read. It has not been changed.")});
            texts.append(text);
            continue;
        }
        if (!data.is_object()) continue;
        const auto it = data.find(field);
        if (it != data.end() && *it == value) {
            documents.push_back({id, data, {}});
            texts.append(text);
        }
    }
}

// Opens a sealed record with the first of `keys` that fits.
bool openWithAny(StoredDocument& document, const std::vector<QByteArray>& keys, const QString& collection)
{
    for (const QByteArray& key : keys) {
        try {
            local_secrets::open(document.data, key, collection, document.id);
            return true;
        } catch (const BackendException&) {
        }
    }
    return false;
}

} // namespace

QCoro::Task<std::vector<StoredDocument>> LocalBackend::whereEqualOnce(
    QString collection, QString field, nlohmann::ordered_json value)
{
    auto job = [collection, field = field.toStdString(), value](QSqlDatabase& db) {
        FoundDocuments found;
        findMatching(db, collection, field, value, found.documents, found.texts);
        return found;
    };
    auto jobRun = onWorker(std::move(job));
    FoundDocuments found = co_await jobRun;
    if (!local_secrets::holdsSecrets(collection)) co_return std::move(found.documents);

    bool anySealed = false;
    bool anyClear = false;
    for (const StoredDocument& document : found.documents) {
        const auto state = local_secrets::stateOf(document.data);
        anySealed = anySealed || state == local_secrets::SecretState::Sealed;
        anyClear = anyClear || state == local_secrets::SecretState::Clear;
    }
    if (!anySealed && !anyClear) co_return std::move(found.documents);
    auto choosing = secretsKeptInFile();
    const bool keepClear = co_await choosing;
    if (keepClear && !anySealed) co_return std::move(found.documents);
    auto keying = keyToRead(anySealed);
    const std::optional<QByteArray> key = co_await keying;
    if (!key && !anySealed) co_return std::move(found.documents);

    auto opening = openSecrets(collection, std::move(found), key, keepClear);
    FoundDocuments opened = co_await opening;
    if (!opened.clear.empty()) {
        auto sealing = sealClearRecords(collection, std::move(opened.clear), *key);
        co_await sealing;
    }
    co_return std::move(opened.documents);
}

QCoro::Task<std::optional<QByteArray>> LocalBackend::keyToRead(bool anySealed)
{
    std::optional<QByteArray> key;
    try {
        auto keying = dataKey(anySealed, false);
        key = co_await keying;
    } catch (const BackendException& e) {
        if (anySealed) throw;
        // Records in the clear stay readable while the keyring refuses (a
        // keyring without a collection, say); they are sealed once it works.
        qCWarning(lcBackend) << "Saved projects stay in the clear for now:" << e.what();
    }
    co_return key;
}

// Clear records (written without a keyring, or by an earlier version) are
// noted to be sealed. A sealed record that does not open with the current
// key may be sealed with a key this store used before.
QCoro::Task<LocalBackend::FoundDocuments> LocalBackend::openSecrets(
    QString collection, FoundDocuments found, std::optional<QByteArray> key, bool keepClear)
{
    std::optional<EarlierKeys> earlier;
    for (size_t i = 0; i < found.documents.size(); ++i) {
        StoredDocument& document = found.documents[i];
        if (local_secrets::stateOf(document.data) != local_secrets::SecretState::Sealed) {
            if (key && !keepClear && local_secrets::stateOf(document.data) == local_secrets::SecretState::Clear)
                found.clear.emplace_back(document.id, found.texts[int(i)]);
            continue;
        }
        QString failure;
        if (key) {
            try {
                local_secrets::open(document.data, *key, collection, document.id);
                continue;
            } catch (const BackendException& e) {
                failure = QString::fromUtf8(e.what());
            }
        }
        if (!earlier) {
            auto looking = earlierKeys();
            earlier = co_await looking;
        }
        if (openWithAny(document, earlier->keys, collection)) continue;
        // One record that does not open is one card that says why; the
        // others are shown, and it stays as stored.
        qCWarning(lcBackend) << "A saved project cannot be decrypted:" << collection << document.id;
        if (!key || earlier->anyGone) {
            document.error = QString::fromUtf8(kSecretGone);
            document.secretGone = true;
        } else {
            document.error = failure;
        }
    }
    co_return std::move(found);
}

// A record changed meanwhile by someone else is left for the next reading.
QCoro::Task<> LocalBackend::sealClearRecords(
    QString collection, std::vector<std::pair<QString, QString>> clear, QByteArray key)
{
    auto seal = [collection, clear, key](QSqlDatabase& db) {
        WriteTransaction transaction(db);
        for (const auto& [id, text] : clear) {
            auto data = nlohmann::ordered_json::parse(text.toStdString());
            local_secrets::seal(data, key, collection, id);
            runSql(db, QStringLiteral("UPDATE documents SET data = ? WHERE collection = ? AND id = ? AND data = ?"),
                {QString::fromStdString(data.dump()), collection, id, text});
        }
        transaction.commit();
        eraseOldPages(db);
    };
    try {
        auto sealing = onWorker(std::move(seal));
        co_await sealing;
    } catch (const std::exception& e) {
        // The records stay readable as they are; the next reading tries again.
        qCWarning(lcBackend) << "Saved projects could not be encrypted yet:" << e.what();
    }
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
        [this, open = open_, q = QPointer<LocalLiveQuery>(query)] {
            if (!open.cancelled() && q) async::startDetached(refresh(q), "Running a live query");
        },
        Qt::QueuedConnection);
    return query;
}

QCoro::Task<> LocalBackend::update(QString collection, QString id, nlohmann::ordered_json fields)
{
    if (!fields.is_object()) throw BackendException("An update needs a map of fields.");
    std::optional<QByteArray> key;
    if (local_secrets::holdsSecrets(collection)
        && local_secrets::stateOf(fields) == local_secrets::SecretState::Clear) {
        auto keying = dataKey(false, true);
        key = co_await keying;
    }
    auto job = [collection, id, fields, key](QSqlDatabase& db) {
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
        for (const auto& [name, value] : fields.items()) data[name] = value;
        if (key) local_secrets::seal(data, *key, collection, id);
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
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
    collectionChanged(collection);
}

QCoro::Task<> LocalBackend::remove(QString collection, QString id)
{
    auto job = [collection, id](QSqlDatabase& db) {
        runSql(db, QStringLiteral("DELETE FROM documents WHERE collection = ? AND id = ?"), {collection, id});
        // The removed record's secret goes from the log as well, not only
        // from the table.
        if (local_secrets::holdsSecrets(collection)) eraseOldPages(db);
    };
    auto jobRun = onWorker(std::move(job));
    co_await jobRun;
    collectionChanged(collection);
}

// --- live queries ------------------------------------------------------------

void LocalBackend::collectionChanged(const QString& collection)
{
    for (const auto& query : std::as_const(liveQueries_)) {
        if (query && query->collection == collection) async::startDetached(refresh(query), "Running a live query");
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
    // The backend may be destroyed while a run waits for the store (the
    // process-wide backend can be replaced at any time): nothing of it is
    // touched after a resume unless it is still there.
    const async::CancelToken open = open_;
    query->running = true;
    do {
        query->pending = false;
        std::vector<StoredDocument> documents;
        QString failure;
        try {
            auto reading = whereEqualOnce(query->collection, query->field, query->value);
            documents = co_await reading;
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
        // A receiver of the signals above may have closed the backend too.
        if (open.cancelled()) {
            if (query) query->running = false;
            co_return;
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
    const async::CancelToken open = open_;
    std::optional<qint64> version;
    try {
        // Changes by other connections (other processes included) change this number.
        auto job = [](QSqlDatabase& db) {
            QSqlQuery q = runSql(db, QStringLiteral("PRAGMA data_version"));
            return q.next() ? q.value(0).toLongLong() : qint64(-1);
        };
        auto jobRun = onWorker(std::move(job));
        version = co_await jobRun;
    } catch (const std::exception&) {
        // Reported by the live queries' own next run; try again next time.
    }
    if (open.cancelled()) co_return;
    polling_ = false;
    if (!version || *version == dataVersion_) co_return;
    // The first reading also runs the queries again: another process may
    // have written between a live query's first run and now.
    dataVersion_ = *version;
    for (const auto& query : std::as_const(liveQueries_)) {
        if (query) async::startDetached(refresh(query), "Running a live query");
    }
}

} // namespace vantrel
