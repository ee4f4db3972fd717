#pragma once
// The Firestore face of the admin client for one project's default database.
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
class CollectionReference;
class DocumentReference;
class Serializer;
class WriteBatch;

// A cheap handle: copies share the same client, serializer and identity.
class Firestore : public DBHelper {
public:
    explicit Firestore(FirebaseAdminApp app);

    const FirebaseAdminApp& app() const;
    QString projectId() const;
    // projects/P/databases/(default)
    QString formattedDatabaseName() const;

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
