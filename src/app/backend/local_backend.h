#pragma once
// The embedded default backend: accounts and documents in one SQLite file of
// the user's data folder. All SQLite work runs on one worker thread that owns
// the connection; password hashing runs on Qt's global thread pool; results,
// signals and live-query snapshots arrive on the thread that owns the object
// (the UI thread).
//
// Layout of the data folder (owner-only):
//   vantrel.sqlite (+ -wal, -shm)   accounts, session, documents
//   outbox/                         e-mails the backend would send, one text file each
//
// The secret parts of saved projects (a key file's bytes, a MySQL connection
// with its password) are sealed in the file with a data key kept in the
// system keyring when there is one (see local_secrets.h); without a keyring
// they stay in the clear in the owner-only file. Clear records are sealed on
// first use once a keyring is there, and stay readable while it refuses. A
// sealed record whose key entry is gone from the keyring is listed marked so
// (to be entered again or deleted) and new secrets go under a new key; while
// the keyring is missing or locked, reading sealed records is an error naming
// what to do. A sealed record is never rewritten or dropped for want of its key.
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <optional>

#include "backend/backend.h"
#include "core/task_slot.h"

class QSqlDatabase;

namespace vantrel {

class LocalLiveQuery;
struct LocalStore;

class LocalBackend : public Backend {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "vantrel.sqlite";
    static constexpr const char* kOutboxFolder = "outbox";
    static constexpr int kDefaultBusyTimeoutMs = 5000;
    static constexpr int kDefaultPollIntervalMs = 400;
    // How long a verification or reset code can be used.
    static constexpr int kActionCodeLifetimeSecs = 3600;

    explicit LocalBackend(QString dataDirectory, QObject* parent = nullptr);
    ~LocalBackend() override;

    QString dataDirectory() const { return dataDirectory_; }
    QString databasePath() const;
    QString outboxDirectory() const;

    // How long a statement waits for another connection's lock before it
    // fails. Set before open().
    void setBusyTimeout(int milliseconds);
    // How often live queries look for changes made by other processes.
    void setPollInterval(int milliseconds);

    enum class SecretsMode { Unknown, Keyring, File };
    // Where saved projects' secrets went the last time one was written or
    // read: sealed with a key in the system keyring, or in the clear in the
    // owner-only file. Unknown before the first time.
    SecretsMode secretsMode() const { return secretsMode_; }

    // Keeps this data folder's new secrets in the clear in the owner-only
    // file from now on, even when a keyring is there (the user's choice when
    // no keyring is set up), remembered in the file. Records sealed before
    // stay sealed and are read with their key.
    QCoro::Task<> keepSecretsInFile();
    QCoro::Task<bool> secretsKeptInFile();

    // Creates the folder and the file when missing, checks the file and loads
    // the stored signed-in user. Throws BackendException with a message for the
    // user (naming the file and what to do) when the store cannot be used.
    // Operations called before open() open the store themselves.
    QCoro::Task<> open();

    // --- Backend ---
    std::optional<BackendUser> currentUser() const override { return user_; }
    QCoro::Task<BackendUser> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<BackendUser> createUserWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<BackendUser> signInAnonymously() override;
    QCoro::Task<> signOut() override;
    QCoro::Task<> reloadUser() override;
    QCoro::Task<> sendEmailVerification() override;
    QCoro::Task<> sendPasswordResetEmail(QString email) override;
    QCoro::Task<> applyActionCode(QString code) override;
    QCoro::Task<> confirmPasswordReset(QString code, QString newPassword) override;
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword) override;

    QString newDocumentId() override;
    QCoro::Task<QString> add(QString collection, nlohmann::ordered_json data) override;
    QCoro::Task<std::vector<StoredDocument>> whereEqualOnce(
        QString collection, QString field, nlohmann::ordered_json value) override;
    LiveQuery* whereEqualLive(
        QString collection, QString field, nlohmann::ordered_json value, QObject* parent) override;
    QCoro::Task<> update(QString collection, QString id, nlohmann::ordered_json fields) override;
    QCoro::Task<> remove(QString collection, QString id) override;

private:
    // Runs `work` on the store's thread. Every await of these throws
    // BackendException "The backend was closed." when the backend was
    // destroyed meanwhile, so a member coroutine never resumes into a
    // destroyed object; work not started by then is not run.
    template <typename F> auto onWorker(F work) -> QCoro::Task<std::invoke_result_t<F, QSqlDatabase&>>;
    // Runs `work` (password hashing) on Qt's global thread pool.
    template <typename F> auto inBackground(F work) -> QCoro::Task<std::invoke_result_t<F>>;
    template <typename R> static QCoro::Task<R> awaitWorker(async::CancelToken open, QCoro::Task<R> running);
    // Throws "The backend was closed." once `open` (a copy of open_ taken
    // while the backend lived) is cancelled.
    static void throwIfClosed(const async::CancelToken& open);
    QCoro::Task<BackendUser> startSession(BackendUser user);
    void setUser(std::optional<BackendUser> user);
    void collectionChanged(const QString& collection);
    QCoro::Task<> refresh(QPointer<LocalLiveQuery> query);
    QCoro::Task<> poll();
    // The data key of this store's secrets: from the keyring, made and put
    // there on first use. None when there is no keyring (throws then if
    // `required`, because sealed records exist), and, when only reading, when
    // the store's entry has gone from the keyring (removed, or the keyring
    // reset). To write (`forWriting`) after the entry went, a new key is made
    // under a new entry; the old entry's name is kept, so that the records
    // sealed with it stay as they are and open again if the entry comes back.
    // Throws BackendException when the keyring refuses.
    QCoro::Task<std::optional<QByteArray>> dataKey(bool required, bool forWriting);
    // The key under the keyring entry `name`; `settled` false when dataKey
    // goes on to make a new one.
    struct KeyLookup {
        bool settled = false;
        std::optional<QByteArray> key;
    };
    QCoro::Task<KeyLookup> keyFromKeyring(QString name, bool required, bool forWriting);
    // A new data key put in the keyring and recorded in place of `previous`.
    QCoro::Task<std::optional<QByteArray>> newDataKey(QString previous, bool required, bool forWriting);
    // The key to open what whereEqualOnce read with; none while the keyring
    // refuses and no record is sealed.
    QCoro::Task<std::optional<QByteArray>> keyToRead(bool anySealed);
    struct FoundDocuments;
    // Opens the sealed records found (with the current or an earlier key)
    // and notes the clear ones to seal: their ids and stored texts.
    QCoro::Task<FoundDocuments> openSecrets(
        QString collection, FoundDocuments found, std::optional<QByteArray> key, bool keepClear);
    QCoro::Task<> sealClearRecords(QString collection, std::vector<std::pair<QString, QString>> clear, QByteArray key);
    // The keys of the entries this store used before its current one that
    // are still in the keyring, and whether any of them is gone.
    struct EarlierKeys {
        std::vector<QByteArray> keys;
        bool anyGone = false;
    };
    QCoro::Task<EarlierKeys> earlierKeys();
    void setSecretsMode(SecretsMode mode);

    QString dataDirectory_;
    std::shared_ptr<LocalStore> store_;
    QThreadPool worker_;
    QTimer pollTimer_;
    bool polling_ = false;
    qint64 dataVersion_ = -1;
    QList<QPointer<LocalLiveQuery>> liveQueries_;
    std::optional<BackendUser> user_;
    std::optional<QByteArray> dataKey_;
    std::optional<bool> secretsInFile_;
    SecretsMode secretsMode_ = SecretsMode::Unknown;
    // Cancelled as the backend goes (last declared, so first to go).
    async::TaskSlot lifetime_;
    const async::CancelToken open_ = lifetime_.renew();
};

} // namespace vantrel
