#include "backend/firebase_database.h"

#include <QPointer>

#include "backend/firebase_helper.h"
#include "core/async.h"

namespace vantrel {
namespace {

using json = nlohmann::ordered_json;

Backend* required(Backend* backend)
{
    if (!backend) throw BackendException("The app's backend has not been started.");
    return backend;
}

QString currentUid(Backend* backend)
{
    const auto user = required(backend)->currentUser();
    if (!user) throw BackendException("Nobody is signed in.");
    return user->uid;
}

} // namespace

FirebaseDatabase::FirebaseDatabase() : backend(FirebaseHelper::backend())
{ }

LiveQuery* FirebaseDatabase::fetchUserCreds(QObject* parent) const
{
    const QString uid = currentUid(backend);
    return backend->whereEqualLive(QLatin1String(kCollection), QStringLiteral("userId"), uid.toStdString(), parent);
}

QCoro::Task<std::vector<StoredDocument>> FirebaseDatabase::fetchCredsId(QString userId) const
{
    return required(backend)->whereEqualOnce(
        QLatin1String(kCollection), QStringLiteral("userId"), userId.toStdString());
}

void FirebaseDatabase::addFirebaseAdminCreds(const FirebaseAdminCreds& creds) const
{
    json record = json::object();
    record["name"] = creds.projectId.toStdString();
    record["userId"] = currentUid(backend).toStdString();
    record["bytes"] = creds.bytesAsJson();
    record["projectType"] = projectTypeName(ProjectType::FIREBASE).toStdString();
    async::startDetached(backend->add(QLatin1String(kCollection), std::move(record)), "Saving a Firebase project");
}

void FirebaseDatabase::addSQLCreds(const SQLCreds& creds) const
{
    json record = json::object();
    record["name"] = creds.name.toStdString();
    record["userId"] = currentUid(backend).toStdString();
    record["bytes"] = creds.toJSON();
    record["projectType"] = projectTypeName(ProjectType::SQL).toStdString();
    async::startDetached(backend->add(QLatin1String(kCollection), std::move(record)), "Saving a MySQL connection");
}

QCoro::Task<> FirebaseDatabase::mergeData(QString fromUserId, QString toUserId) const
{
    // Copied before the first suspension: this object may be a temporary.
    // The backend itself may be replaced while the records are read.
    const QPointer<Backend> store = required(backend);
    auto reading
        = store->whereEqualOnce(QLatin1String(kCollection), QStringLiteral("userId"), fromUserId.toStdString());
    const std::vector<StoredDocument> records = co_await reading;
    if (!store) throw BackendException("The backend was closed.");
    for (const StoredDocument& record : records) {
        json fields = json::object();
        fields["userId"] = toUserId.toStdString();
        async::startDetached(
            store->update(QLatin1String(kCollection), record.id, std::move(fields)), "Moving a saved project");
    }
}

} // namespace vantrel
