#pragma once
// What the document form edits: the collection written to and its documents,
// and the steps of "Save" that need no window: the checks before writing, the
// writes, and what is left (with the notice) afterwards.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "admin/firestore/collection_reference.h"
#include "firestore_model/create_document.h"

namespace vantrel {

class CreateCollection {
public:
    QString collectionId;
    std::vector<std::shared_ptr<CreateDocument>> documents;
    std::optional<QString> error;
    // projects/P/databases/D: where the references of its documents point.
    QString database;

    // Typing in "Collection Id": "Collection Id Missing!" while empty.
    void setCollectionId(const QString& text);
    // "Add Document": a document with a new identifier (which the user may
    // change) and no fields.
    std::shared_ptr<CreateDocument> addNewDocument();
    void removeDocument(const CreateDocument* document);
    bool contains(const CreateDocument* document) const;
    // The field keys of the documents' own fields, in order of first appearance.
    QStringList columnKeys() const;
    // "Add New Field": a copy of `field` appended to every document; false
    // (nothing added) while its key is empty.
    bool addFieldToAll(const CreateDocumentField& field);
    // "Remove" of a column: every field with that key, from every document.
    void removeColumn(const QString& key);

    enum class SaveStart { READY, COLLECTION_ID_MISSING, NO_DOCUMENTS };
    // Steps 1 and 2 of "Save".
    SaveStart beginSave();

    struct PendingWrite {
        std::shared_ptr<CreateDocument> document;
        DocumentData data;
    };
    // The documents that pass their checks, with their data; the others get
    // their fields' messages.
    std::vector<PendingWrite> checkedDocuments();

    struct WriteOutcome {
        std::shared_ptr<CreateDocument> document;
        std::optional<QString> failure; // in plain words (firestoreErrorText)
        // The stored document was changed or deleted after it was read:
        // nothing was written.
        bool changedElsewhere = false;
    };
    struct SaveSummary {
        bool complete = false; // every document saved
        QString message; // the notice
        // Ids of the documents written, and of those changed elsewhere since they were read.
        QStringList saved;
        QStringList changedElsewhere;
    };
    // Removes the saved documents and says how the save went.
    SaveSummary finishSave(const std::vector<WriteOutcome>& outcomes);
};

// Writes each document with `set` on `collection`, in order, one after the
// other; a failed write is reported in its outcome (in plain words), not
// thrown. A document with a stored update time is written only while the
// stored document still has it.
QCoro::Task<std::vector<CreateCollection::WriteOutcome>> writeDocuments(
    CollectionReference collection, std::vector<CreateCollection::PendingWrite> writes);

} // namespace vantrel
