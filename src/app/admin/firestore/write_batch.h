#pragma once
// Writes collected and committed in one request, applied atomically.
#include <functional>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "admin/firestore/document_reference.h"
#include "admin/firestore/serializer.h"
#include "admin/firestore/write_result.h"

namespace vantrel {

// A document reference with its data already encoded, ready to become a write.
class DocumentSnapshot {
public:
    DocumentSnapshot(DocumentReference ref, nlohmann::ordered_json fields);
    static DocumentSnapshot fromObject(const DocumentReference& ref, const DocumentData& data);

    const DocumentReference& ref() const { return ref_; }
    const nlohmann::ordered_json& fields() const { return fields_; }

    // {"update": {"fields": ..., "name": ...}}
    nlohmann::ordered_json toWriteProto() const;

    bool operator==(const DocumentSnapshot& o) const { return ref_ == o.ref_ && fields_ == o.fields_; }
    bool operator!=(const DocumentSnapshot& o) const { return !(*this == o); }

private:
    DocumentReference ref_;
    nlohmann::ordered_json fields_;
};

class WriteBatch {
public:
    explicit WriteBatch(Firestore firestore);

    // Validates the data now; encodes it at commit time. With `lastUpdateTime`
    // (an RFC 3339 time the server gave) the write applies only while the
    // stored document still has that update time; otherwise the commit fails
    // with FAILED_PRECONDITION (or NOT_FOUND once the document is gone).
    WriteBatch& set(
        const DocumentReference& documentRef, DocumentData data, std::optional<QString> lastUpdateTime = std::nullopt);
    WriteBatch& delete_(const DocumentReference& documentRef);

    // One result per write, in order. The batch counts as committed from the
    // moment this is called, also when the request fails.
    QCoro::Task<std::vector<WriteResult>> commit();

    bool committed() const { return committed_; }
    size_t size() const { return operations_.size(); }

private:
    // A write as it was asked for, encoded at commit time.
    struct PendingWrite {
        DocumentReference document;
        std::optional<DocumentData> data; // none: a delete
        std::optional<QString> lastUpdateTime;

        nlohmann::ordered_json toWrite() const;
    };
    void verifyNotCommitted() const;

    Firestore firestore_;
    bool committed_ = false;
    std::vector<PendingWrite> operations_;
};

// The write results of a commit reply: "updateTime" of each element, or the
// reply's "commitTime" where it has none.
std::vector<WriteResult> decodeCommitReply(const std::optional<nlohmann::ordered_json>& reply);

} // namespace vantrel
