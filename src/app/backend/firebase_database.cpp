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

// A coroutine of its own: a missing backend or user fails the task rather
// than the call, and the backend is asked before the first suspension, so
// saves reach the store in the order they were made.
// `readable`: fields kept beside the sealed "bytes" for the list to draw.
QCoro::Task<QString> addRecord(Backend* backend, QString name, json bytes, ProjectType type, json readable = {})
{
    json record = json::object();
    record["name"] = name.toStdString();
    record["userId"] = currentUid(backend).toStdString();
    record["bytes"] = std::move(bytes);
    record["projectType"] = projectTypeName(type).toStdString();
    if (readable.is_object()) record.update(readable);
    auto adding = backend->add(QLatin1String(FirebaseDatabase::kCollection), std::move(record));
    const QString id = co_await adding;
    co_return id;
}

QCoro::Task<> updateRecord(Backend* backend, QString id, json fields)
{
    currentUid(backend);
    auto updating = backend->update(QLatin1String(FirebaseDatabase::kCollection), std::move(id), std::move(fields));
    co_await updating;
}

json nameAndBytes(const QString& name, json bytes)
{
    json fields = json::object();
    fields["name"] = name.toStdString();
    fields["bytes"] = std::move(bytes);
    return fields;
}

// A MySQL project's host stays readable beside its sealed settings: a card
// whose settings cannot be opened still shows which server it is for.
json sqlReadable(const SQLCreds& creds)
{
    return json{{"host", creds.host.toStdString()}};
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

QCoro::Task<QString> FirebaseDatabase::addFirebaseAdminCreds(const FirebaseAdminCreds& creds) const
{
    return addRecord(backend, creds.projectId, creds.bytesAsJson(), ProjectType::FIREBASE);
}

QCoro::Task<QString> FirebaseDatabase::addSQLCreds(const SQLCreds& creds) const
{
    return addRecord(backend, creds.name, creds.toJSON(), ProjectType::SQL, sqlReadable(creds));
}

QCoro::Task<> FirebaseDatabase::updateFirebaseAdminCreds(QString id, QString name, FirebaseAdminCreds creds) const
{
    return updateRecord(backend, std::move(id), nameAndBytes(name, creds.bytesAsJson()));
}

QCoro::Task<> FirebaseDatabase::updateSQLCreds(QString id, SQLCreds creds) const
{
    json fields = nameAndBytes(creds.name, creds.toJSON());
    fields.update(sqlReadable(creds));
    return updateRecord(backend, std::move(id), std::move(fields));
}

QCoro::Task<> FirebaseDatabase::renameCreds(QString id, QString name) const
{
    json fields = json::object();
    fields["name"] = name.toStdString();
    return updateRecord(backend, std::move(id), std::move(fields));
}

QCoro::Task<QString> FirebaseDatabase::duplicateCreds(QString name, ProjectRef project) const
{
    Backend* const store = backend;
    if (auto* sql = std::get_if<SQLCreds>(&project)) {
        sql->name = name;
        auto adding = addRecord(store, name, sql->toJSON(), ProjectType::SQL, sqlReadable(*sql));
        co_return co_await adding;
    }
    if (const auto* firebase = std::get_if<FirebaseAdminCreds>(&project)) {
        auto adding = addRecord(store, name, firebase->bytesAsJson(), ProjectType::FIREBASE);
        co_return co_await adding;
    }
    throw BackendException("A project whose settings cannot be read cannot be duplicated.");
}

QCoro::Task<> FirebaseDatabase::deleteCreds(QString id) const
{
    Backend* const store = backend;
    currentUid(store);
    auto removing = store->remove(QLatin1String(kCollection), std::move(id));
    co_await removing;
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
