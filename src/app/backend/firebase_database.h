#pragma once
#include <QObject>
#include <QString>
#include <vector>

#include <QCoro/QCoroTask>

#include "backend/backend.h"
#include "core/creds.h"

namespace vantrel {

// The user's saved projects: the collection "firebase_creds" of the app's backend.
class FirebaseDatabase {
public:
    static constexpr const char* kCollection = "firebase_creds";

    FirebaseDatabase();
    explicit FirebaseDatabase(Backend* backend) : backend(backend) { }

    // Live query of the current user's records, owned by `parent`. Throws
    // BackendException when nobody is signed in.
    LiveQuery* fetchUserCreds(QObject* parent) const;
    QCoro::Task<std::vector<StoredDocument>> fetchCredsId(QString userId) const;
    // Saves a project record for the current user; gives the record's id.
    // The task fails with the backend's message when nothing was stored
    // (nobody signed in, the service unreachable or refusing, a locked
    // keyring).
    QCoro::Task<QString> addFirebaseAdminCreds(const FirebaseAdminCreds& creds) const;
    QCoro::Task<QString> addSQLCreds(const SQLCreds& creds) const;
    // Changes a saved project: its name and its secret together ("bytes"),
    // or only its name (the secret stays as stored, also one that cannot be
    // read now). Fail with the backend's message when nothing was stored.
    QCoro::Task<> updateFirebaseAdminCreds(QString id, QString name, FirebaseAdminCreds creds) const;
    QCoro::Task<> updateSQLCreds(QString id, SQLCreds creds) const;
    QCoro::Task<> renameCreds(QString id, QString name) const;
    // A new record with the same settings under another name; gives its id.
    QCoro::Task<QString> duplicateCreds(QString name, ProjectRef project) const;
    QCoro::Task<> deleteCreds(QString id) const;
    // Moves every record of `fromUserId` to `toUserId`; completes when every
    // update has been started.
    QCoro::Task<> mergeData(QString fromUserId, QString toUserId) const;

    Backend* backend;
};

} // namespace vantrel
