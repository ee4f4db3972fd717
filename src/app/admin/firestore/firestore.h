#pragma once
// The Firestore face of the admin client for one database of a project.
#include <QString>
#include <memory>
#include <vector>

#include <QCoro/QCoroTask>

#include "admin/client/api_client.h"
#include "admin/client/firebase_admin_app.h"
#include "admin/firestore/write_result.h"
#include "core/db_helper.h"
#include "core/task_slot.h"

namespace vantrel {

struct BatchGetElement;

inline const QString kDefaultDatabaseId = QStringLiteral("(default)");

// One entry of a project's databases list.
struct DatabaseListing {
    QString id; // "(default)", "orders"
    QString type; // FIRESTORE_NATIVE or DATASTORE_MODE
    QString locationId;
};

// A database id the service accepts: "(default)", or 4 to 63 of [a-z0-9-],
// starting with a letter and ending with a letter or a digit.
bool isValidDatabaseId(const QString& databaseId);

class CollectionReference;
class DocumentReference;
class Serializer;
class WriteBatch;

// A cheap handle: copies share the same client, serializer and identity.
class Firestore : public DBHelper {
public:
    // ArgumentError for a database id that is not one (isValidDatabaseId).
    explicit Firestore(FirebaseAdminApp app, QString databaseId = kDefaultDatabaseId);

    const FirebaseAdminApp& app() const;
    QString projectId() const;
    QString databaseId() const;
    // projects/P/databases/D
    QString formattedDatabaseName() const;

    // Every database of the project (projects.databases.list), whatever
    // database this object reads; a key without the permission to list them
    // gets FirebaseFirestoreAdminException with serverError.status 403.
    QCoro::Task<std::vector<DatabaseListing>> listDatabases(async::CancelToken cancel = {}) const;

    // Argument errors for bad paths or the wrong kind of path.
    CollectionReference collection(const QString& collectionPath) const;
    DocumentReference doc(const QString& documentPath) const;
    WriteBatch batch() const;

    // The top-level collections.
    QCoro::Task<std::vector<CollectionReference>> listCollections(async::CancelToken cancel = {}) const;
    // The documents at these paths (relative to the database), read in one
    // documents:batchGet request; one answer per distinct path.
    QCoro::Task<std::vector<BatchGetElement>> getAll(std::vector<QString> documentPaths) const;
    // Which of these paths (relative to the database) hold a document, read
    // in one documents:batchGet that brings back names only.
    QCoro::Task<std::vector<QString>> existingDocuments(std::vector<QString> documentPaths) const;
    // Commits `writes` (a JSON array of Write objects of the REST interface,
    // applied atomically and in order) in one documents:commit request. The
    // writes are shared, not copied: a caller may keep them to send again.
    QCoro::Task<std::vector<WriteResult>> commitWrites(std::shared_ptr<const nlohmann::ordered_json> writes) const;

    // Created on first use and kept.
    std::shared_ptr<FirestoreHttpClient> client() const;
    const Serializer& serializer() const;

    // The same Firestore object (not merely the same project).
    bool operator==(const Firestore& other) const { return d_ == other.d_; }
    bool operator!=(const Firestore& other) const { return d_ != other.d_; }
    size_t identity() const { return std::hash<const void*>()(d_.get()); }

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

} // namespace vantrel
