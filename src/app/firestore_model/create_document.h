#pragma once
// A document of the form, or the nested document that holds the entries of
// a map field ("Map Fields") or the elements of a list field ("Array Fields").
// Always held by shared_ptr: its fields point back at it, and the form's
// table and side panel address documents by identity.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "admin/firestore/value.h"
#include "firestore_model/create_document_field.h"

namespace vantrel {

class CreateDocument {
public:
    CreateDocument(QString id, std::optional<CreateDocumentFieldType> type = std::nullopt);
    CreateDocument(const CreateDocument&) = delete;
    CreateDocument& operator=(const CreateDocument&) = delete;

    static std::shared_ptr<CreateDocument> make(QString id, std::optional<CreateDocumentFieldType> type = std::nullopt);
    static std::shared_ptr<CreateDocument> mapFields();
    static std::shared_ptr<CreateDocument> arrayFields();

    QString id;
    std::vector<std::shared_ptr<CreateDocumentField>> fields;
    std::optional<CreateDocumentFieldType> type;
    // A stored document being edited: the update time it had when it was
    // read. Saving writes only while the stored document still has it, so a
    // change made elsewhere in between is never overwritten.
    std::optional<QString> storedUpdateTime;
    // projects/P/databases/D, where the references of its fields point; the
    // fields and nested documents made here take it on.
    QString database;
    // A new document of the collection: its id as typed, empty for one made
    // when saving; idError says why a typed id cannot be one.
    bool idEditable = false;
    std::optional<QString> idError;
    // How many field rows its card shows; the rest stay as they are, written
    // back untouched, until "Show more".
    size_t shownFields = kShownFieldsStep;
    static constexpr size_t kShownFieldsStep = 100;

    // Typing the id of a new document.
    void setId(const QString& text);
    // The id to write: a typed one, or a new one for an empty box. None (and
    // idError set) when the typed id cannot be a document id.
    std::optional<QString> checkedId();

    // Appends `field` and makes this document its parent.
    void appendField(std::shared_ptr<CreateDocumentField> field);
    // "Add field": key empty, STRING, empty text.
    std::shared_ptr<CreateDocumentField> addField();
    void removeField(const CreateDocumentField* field);

    // Key to written value, field by field; none when a field fails its
    // check. Every field is checked, so each shows its own message; two
    // fields with one key both get "Duplicate key" (a map holds each key once).
    std::optional<DocumentData> toJSON();
    // The written values in order; none when an element fails its check and
    // none when there are no fields.
    std::optional<DocumentValue::List> toArray();
    // Checks again the fields (nested ones included) that show a message, so
    // that a fixed field's message goes and a changed one is brought up to
    // date; fields without a message keep none until the next save.
    void recheckShown();
    std::shared_ptr<CreateDocument> dup() const;
};

} // namespace vantrel
