#pragma once
// The backend on a Firebase project, through Google's REST interfaces:
// accounts with Identity Toolkit v1 (the web API key), ID tokens renewed
// through the Secure Token service before they expire, documents in Cloud
// Firestore v1 read and written with the user's ID token. Live queries poll.
//
// Kept in the data folder (owner-only):
//   tokens/<slot>               refresh tokens, where no keyring keeps them
//   firebase/user.json          the signed-in user, so a restart stays signed in
//   firebase/pending-merge.json a guest's projects still to be moved
//   firebase/cache-<uid>.json   the last records seen, shown while offline
//   tokens/account-key-<uid>    the account's data key, where no keyring keeps it
//
// Saved projects' secrets are sealed here before they are sent, with the
// account's data key (account_key.h); the service holds them only as
// ciphertext, and the data key only wrapped by the account's password.
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "backend/backend.h"
#include "backend/firebase_rest_settings.h"
#include "backend/refresh_token_store.h"
#include "core/failure.h"
#include "core/task_slot.h"

namespace vantrel {

namespace rest {
class Client;
struct Response;
} // namespace rest

// The service could not be reached at all (no connection, refused, reset,
// timed out). Live queries fall back to the last records seen.
class ServiceUnreachable : public BackendException {
public:
    using BackendException::BackendException;
};

class FirebaseLiveQuery;

class FirebaseRestBackend : public Backend {
    Q_OBJECT
public:
    static constexpr int kDefaultPollIntervalMs = 3000;
    // The longest wait after failures: the list comes back within this of
    // the service's return.
    static constexpr int kMaxPollIntervalMs = 5000;

    // `tokens` null: refresh tokens in owner-only files of the data folder
    // (FirebaseHelper::init passes the keyring's store where there is one).
    FirebaseRestBackend(FirebaseRestSettings settings, QString dataDirectory,
        std::unique_ptr<RefreshTokenStore> tokens = nullptr, QObject* parent = nullptr);
    ~FirebaseRestBackend() override;

    const FirebaseRestSettings& settings() const { return settings_; }
    QString dataDirectory() const { return dataDirectory_; }
    // How far apart live queries ask for changes while all goes well; after
    // failures they wait twice as long each time, up to kMaxPollIntervalMs
    // (or the interval itself, when that is longer).
    void setPollInterval(int milliseconds) { pollIntervalMs_ = milliseconds; }
    int pollInterval() const { return pollIntervalMs_; }
    // False while the service cannot be reached.
    bool isOnline() const override { return online_; }

    // Checks the settings, restores the signed-in user of the last run and
    // finishes a guest's move that was cut short. Throws BackendException
    // saying what to fix when the settings are wrong (a refused API key
    // included), and when the service cannot be reached and nobody was signed
    // in. A signed-in user whose service is down stays signed in, offline.
    QCoro::Task<> open();

    // --- Backend ---
    std::optional<BackendUser> currentUser() const override;
    QCoro::Task<BackendUser> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<BackendUser> createUserWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<BackendUser> signInAnonymously() override;
    QCoro::Task<> signOut() override;
    QCoro::Task<> reloadUser() override;
    QCoro::Task<> sendEmailVerification() override;
    QCoro::Task<> sendPasswordResetEmail(QString email) override;
    QCoro::Task<> applyActionCode(QString code) override;
    QCoro::Task<> confirmPasswordReset(QString code, QString newPassword) override;
    // Changes the signed-in account's password; its data key is wrapped
    // again, so that every computer goes on reading the saved projects.
    QCoro::Task<> changePassword(QString currentPassword, QString newPassword) override;

    QString newDocumentId() override;
    QCoro::Task<QString> add(QString collection, nlohmann::ordered_json data) override;
    QCoro::Task<std::vector<StoredDocument>> whereEqualOnce(
        QString collection, QString field, nlohmann::ordered_json value) override;
    LiveQuery* whereEqualLive(
        QString collection, QString field, nlohmann::ordered_json value, QObject* parent) override;
    QCoro::Task<> update(QString collection, QString id, nlohmann::ordered_json fields) override;
    QCoro::Task<> remove(QString collection, QString id) override;

public:
    // One signed-in identity: its profile and tokens. Shared so that a
    // refresh during an await lands in the session it was made for.
    struct Session {
        BackendUser user;
        QString idToken;
        QString refreshToken;
        qint64 expiresAtMs = 0; // 0: unknown, refresh before use
        qint64 lifetimeMs = 0;
        bool ended = false; // the service refused it; being signed out
        // The key the account's saved projects are sealed with; none when it
        // is not on this computer (its keyring entry was removed).
        std::optional<QByteArray> dataKey;
    };
    // A document as a query found it, with the time it was last written.
    struct Found {
        StoredDocument document;
        QString updateTime;
    };

private:
    class SessionTokens;
    // One request through the app's REST chain (rest/rest_client.h), with
    // `session`'s ID token when one is given. An answer of any status, or no
    // answer at all, comes back; a reply past its limits throws.
    QCoro::Task<rest::Response> call(QByteArray method, QUrl url, QByteArray contentType, QByteArray payload,
        std::shared_ptr<Session> session = nullptr);

    QCoro::Task<nlohmann::ordered_json> identity(QString method, nlohmann::ordered_json body);
    QCoro::Task<QString> idTokenOf(std::shared_ptr<Session> session);
    QCoro::Task<> refresh(std::shared_ptr<Session> session);
    QCoro::Task<nlohmann::ordered_json> firestore(std::shared_ptr<Session> session, QByteArray method,
        QString pathAndQuery, std::optional<nlohmann::ordered_json> body);
    QCoro::Task<std::vector<Found>> query(
        std::shared_ptr<Session> session, QString collection, QString field, nlohmann::ordered_json value);
    // Gives the record to `owner`; with `bytes`, its secret changes with it
    // (sealed again under the new owner's key).
    QCoro::Task<> setOwner(std::shared_ptr<Session> session, QString collection, QString id, QString owner,
        std::optional<nlohmann::ordered_json> bytes = std::nullopt);
    // `password`: the account's, to unwrap its data key; empty for a guest.
    QCoro::Task<BackendUser> startSession(nlohmann::ordered_json reply, bool anonymous, QString password = {});
    QCoro::Task<> moveGuestRecords(std::shared_ptr<Session> guest, QString toUid, std::optional<QByteArray> toKey);

    // --- the account's data key (firebase_rest_backend_keys.cpp) ---
    // The data key of a new sign-in: a guest's is new; an account's is
    // unwrapped from its record with `password`, made (and wrapped) when it
    // has none, and made anew when the password no longer opens it.
    QCoro::Task<QByteArray> accountKeyAtSignIn(std::shared_ptr<Session> session, QString password);
    QCoro::Task<std::optional<nlohmann::ordered_json>> readAccountKeyRecord(std::shared_ptr<Session> session);
    // The account's key record (none yet: none) and the key it gives with
    // `password` (none when it does not open with it).
    struct AccountKey {
        std::optional<nlohmann::ordered_json> record;
        std::optional<QByteArray> key;
    };
    QCoro::Task<AccountKey> openAccountKey(std::shared_ptr<Session> session, QString password);
    QCoro::Task<> writeAccountKeyRecord(std::shared_ptr<Session> session, nlohmann::ordered_json wraps, bool mustBeNew);
    // The key derivation is slow on purpose: it runs on a worker thread.
    QCoro::Task<nlohmann::ordered_json> wrapOnWorker(QByteArray key, QString password, QString uid);
    QCoro::Task<std::optional<QByteArray>> unwrapOnWorker(nlohmann::ordered_json record, QString password, QString uid);
    // After a reset of the signed-in account's password: its key wrapped for
    // the new one.
    QCoro::Task<> keepKeyAfterReset(QString email, QString newPassword);
    // A password change in steps: the current password proven by a new
    // sign-in, with the account's key and its record (null: none yet) ...
    struct ProvenChange {
        std::shared_ptr<Session> session;
        nlohmann::ordered_json record;
    };
    QCoro::Task<ProvenChange> provenForChange(std::shared_ptr<Session> session, QString currentPassword);
    // ... then the change itself; refused, the record goes back to the wraps
    // of `before` and the refusal is thrown.
    QCoro::Task<nlohmann::ordered_json> changeWithWraps(
        std::shared_ptr<Session> fresh, QString newPassword, nlohmann::ordered_json before);
    QCoro::Task<std::optional<QByteArray>> loadDataKey(QString uid);
    QCoro::Task<> keepDataKey(QString uid, QByteArray key);
    QCoro::Task<> dropDataKey(QString uid);
    // Seals the secret of a record of `collection` about to be written by the
    // current user; throws when it has a secret and no key is at hand.
    void sealForWrite(const QString& collection, const QString& id, nlohmann::ordered_json& data) const;
    // Opens what the query found; records still in the clear are sealed in
    // the service, unless they changed since they were read.
    std::vector<StoredDocument> openFound(
        std::shared_ptr<Session> session, const QString& collection, std::vector<Found> found);
    QCoro::Task<> sealInService(std::shared_ptr<Session> session, QString collection, Found clear);
    QCoro::Task<> resumePendingMerge();

    std::shared_ptr<Session> sessionFrom(const nlohmann::ordered_json& reply, bool anonymous) const;
    // Becomes the current user; kept for the next run.
    QCoro::Task<> adopt(std::shared_ptr<Session> session);
    // Signed out; nothing kept, the offline copies of every account included.
    QCoro::Task<> forget();
    void removeOfflineCopies() const;
    // The service refused the session's sign-in: signed out, with `message`.
    QCoro::Task<> endSession(std::shared_ptr<Session> session, QString message);
    void saveUser();
    void setOnline(bool online);
    void collectionChanged(const QString& collection);
    // A live query's polling: rounds until none is asked for, then the
    // next one scheduled. Ends quietly when the backend closes.
    QCoro::Task<> run(QPointer<FirebaseLiveQuery> query);
    // One round: the records read, or the failure reported.
    QCoro::Task<> poll(QPointer<FirebaseLiveQuery> query);
    // The offline copy's key, read once.
    QCoro::Task<> readOfflineKey();
    void schedule(FirebaseLiveQuery* query);
    QString cachePath(const QString& uid) const;
    QCoro::Task<std::optional<std::vector<StoredDocument>>> cachedRecords(const FirebaseLiveQuery& query) const;
    void cacheRecords(const FirebaseLiveQuery& query, const std::vector<StoredDocument>& documents) const;
    QString stateFile(const QString& name) const;

    // Awaits `task` as the backend's work (see alive_).
    template <typename T> static QCoro::Task<T> whileOpen(async::CancelToken alive, QCoro::Task<T> task)
    {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            alive.throwIfCancelled();
        } else {
            T result = co_await task;
            alive.throwIfCancelled();
            co_return result;
        }
    }

    FirebaseRestSettings settings_;
    QString dataDirectory_;
    std::unique_ptr<RefreshTokenStore> tokens_;
    // The key of the offline copy (none: no keyring, the copy is clear);
    // until it has been had, no copy is written.
    std::optional<QByteArray> offlineKey_;
    bool offlineKeyRead_ = false;
    // The thread the offline copy is read, sealed and written on: a queue.
    std::unique_ptr<QThreadPool> cacheThread_;
    std::shared_ptr<Session> session_;
    // Guests whose records this run moved to an account: a query for their
    // records has nothing to find (and the rules would refuse it).
    QSet<QString> movedGuests_;
    QList<QPointer<FirebaseLiveQuery>> liveQueries_;
    std::shared_ptr<rest::Client> http_;
    // The backend's own work: every request carries this token, and every
    // other await goes through whileOpen(), so that once the backend is
    // closed its work ends at the await it was in (with Cancelled) and
    // nothing runs on in a backend that is gone. Last, to be cancelled first.
    async::TaskSlot lifetime_;
    const async::CancelToken alive_ = lifetime_.renew();
    int pollIntervalMs_ = kDefaultPollIntervalMs;
    bool online_ = true;
};

} // namespace vantrel
