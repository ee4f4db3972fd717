#pragma once
// A document of a database.
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "admin/firestore/firestore.h"
#include "admin/firestore/path.h"
#include "admin/firestore/write_result.h"

namespace vantrel {

class DocumentValue;
// A document's data: text keys in order.
using DocumentData = std::vector<std::pair<QString, DocumentValue>>;

class DocumentReference {
public:
    DocumentReference(Firestore firestore, QualifiedResourcePath path);

    const Firestore& firestore() const { return firestore_; }
    const QualifiedResourcePath& resourcePath() const { return path_; }

    QString id() const;
    QString path() const { return path_.relativeName(); }
    // Re-qualified with the project and database of its Firestore object.
    QString formattedName() const;
    // {"referenceValue": formattedName}
    nlohmann::ordered_json toProto() const;

    // The collections directly under this document (or under the root).
    // Once `cancel` is cancelled the request is aborted (Cancelled).
    QCoro::Task<std::vector<CollectionReference>> listCollections(async::CancelToken cancel = {}) const;
    // Writes exactly `data` through a one-write batch; with `lastUpdateTime`,
    // only while the stored document was last updated then (WriteBatch::set).
    QCoro::Task<WriteResult> set(DocumentData data, std::optional<QString> lastUpdateTime = std::nullopt) const;
    // Deletes the document through a one-write batch.
    QCoro::Task<WriteResult> delete_() const;

    bool operator==(const DocumentReference& o) const { return firestore_ == o.firestore_ && path_ == o.path_; }
    bool operator!=(const DocumentReference& o) const { return !(*this == o); }
    size_t hash() const { return qHashMulti(0, firestore_.identity(), path_.hash()); }

private:
    Firestore firestore_;
    QualifiedResourcePath path_;
};

} // namespace vantrel

template <> struct std::hash<vantrel::DocumentReference> {
    size_t operator()(const vantrel::DocumentReference& r) const noexcept { return r.hash(); }
};
