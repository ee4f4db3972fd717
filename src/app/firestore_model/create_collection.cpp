#include "firestore_model/create_collection.h"

#include <QSet>
#include <algorithm>
#include <exception>

#include "admin/client/admin_error.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "admin/firestore/firestore.h"
#include "admin/firestore/serializer.h"
#include "core/unique_id.h"
#include "firestore_model/firestore_error_text.h"
#include "firestore_model/read_again.h"

namespace vantrel {

void CreateCollection::setCollectionId(const QString& text)
{
    collectionId = text;
    if (text.isEmpty())
        error = QStringLiteral("Collection Id Missing!");
    else
        error.reset();
}

std::shared_ptr<CreateDocument> CreateCollection::addNewDocument()
{
    auto document = CreateDocument::make(uniqueFirestoreId());
    document->database = database;
    document->idEditable = true;
    documents.push_back(document);
    return document;
}

void CreateCollection::removeDocument(const CreateDocument* document)
{
    std::erase_if(documents, [document](const auto& d) { return d.get() == document; });
}

bool CreateCollection::contains(const CreateDocument* document) const
{
    return std::any_of(documents.begin(), documents.end(), [document](const auto& d) { return d.get() == document; });
}

QStringList CreateCollection::columnKeys() const
{
    QStringList keys;
    QSet<QString> seen;
    for (const auto& document : documents)
        for (const auto& field : document->fields)
            if (!seen.contains(field->key)) {
                seen.insert(field->key);
                keys.append(field->key);
            }
    return keys;
}

bool CreateCollection::addFieldToAll(const CreateDocumentField& field)
{
    if (field.key.isEmpty()) return false;
    for (const auto& document : documents) document->appendField(field.dup(document.get()));
    return true;
}

void CreateCollection::removeColumn(const QString& key)
{
    for (const auto& document : documents)
        std::erase_if(document->fields, [&key](const auto& f) { return f->key == key; });
}

CreateCollection::SaveStart CreateCollection::beginSave()
{
    if (collectionId.isEmpty()) {
        error = QStringLiteral("Collection Id Missing!");
        return SaveStart::COLLECTION_ID_MISSING;
    }
    error.reset();
    if (documents.empty()) return SaveStart::NO_DOCUMENTS;
    return SaveStart::READY;
}

std::vector<CreateCollection::PendingWrite> CreateCollection::checkedDocuments()
{
    std::vector<PendingWrite> writes;
    for (const auto& document : documents) {
        std::optional<DocumentData> data = document->toJSON();
        const std::optional<QString> id = document->checkedId();
        if (!data || !id) continue;
        document->id = *id;
        writes.push_back({document, std::move(*data)});
    }
    return writes;
}

CreateCollection::SaveSummary CreateCollection::finishSave(const std::vector<WriteOutcome>& outcomes)
{
    const size_t before = documents.size();
    QStringList failures;
    SaveSummary summary;
    for (const auto& outcome : outcomes) {
        if (outcome.failure) {
            if (!failures.contains(*outcome.failure)) failures.append(*outcome.failure);
            if (outcome.changedElsewhere) summary.changedElsewhere.append(outcome.document->id);
            continue;
        }
        summary.saved.append(outcome.document->id);
        removeDocument(outcome.document.get());
    }
    const size_t saved = before - documents.size();
    if (documents.empty()) {
        summary.complete = true;
        summary.message = QStringLiteral("All docs saved successfully");
        return summary;
    }
    if (saved > 0)
        summary.message = QStringLiteral("%1 docs saved out of %2. ").arg(saved).arg(saved + documents.size());
    summary.message += QStringLiteral("Please resolve issues and try again");
    // A refused write names its reason in the service's own words.
    if (!failures.isEmpty()) summary.message += QLatin1Char('\n') + failures.join(QLatin1Char('\n'));
    return summary;
}

namespace {

enum class ReadBack { saved, notSaved, unknown };

// After a write whose outcome is unknown (no answer, or a server fault), what
// the service holds now tells: the document holds exactly what was written and
// was updated since it was read, so it was saved; or it is still the one read
// (or absent where it was new), so nothing was written. Anything else, or a
// read that fails too, leaves the outcome unknown.
QCoro::Task<ReadBack> readBack(
    Firestore db, QString path, nlohmann::ordered_json written, std::optional<QString> storedUpdateTime)
{
    const QString name = db.doc(path).formattedName();
    auto reading = readAgain(db, {path});
    const auto found = co_await reading;
    if (!found) co_return ReadBack::unknown;
    const auto it = found->find(name);
    if (it == found->end()) co_return ReadBack::notSaved;
    if (storedUpdateTime && it->second.updateTime == storedUpdateTime) co_return ReadBack::notSaved;
    co_return holdsFields(it->second, written) ? ReadBack::saved : ReadBack::unknown;
}

} // namespace

QCoro::Task<std::vector<CreateCollection::WriteOutcome>> writeDocuments(
    CollectionReference collection, std::vector<CreateCollection::PendingWrite> writes)
{
    std::vector<CreateCollection::WriteOutcome> outcomes;
    for (auto& write : writes) {
        CreateCollection::WriteOutcome outcome{write.document, std::nullopt};
        const std::optional<QString> storedUpdateTime = write.document->storedUpdateTime;
        const DocumentReference reference = collection.doc(write.document->id);
        const nlohmann::ordered_json written = collection.firestore().serializer().encodeFields(write.data);
        // Why the outcome is unknown, when it is.
        std::optional<QString> unanswered;
        try {
            auto pending = reference.set(std::move(write.data), storedUpdateTime);
            co_await pending;
        } catch (const FirebaseFirestoreAdminException& e) {
            // The precondition failed: the stored document is not the one read.
            const int status = e.serverError.status;
            const bool gone = status == 404;
            const bool changed = status == 400 && e.serverError.statusName() == QLatin1String("FAILED_PRECONDITION");
            if (storedUpdateTime && (gone || changed)) {
                outcome.changedElsewhere = true;
                outcome.failure
                    = (gone ? QStringLiteral("The document \"%1\" was deleted elsewhere after it was opened")
                            : QStringLiteral("The document \"%1\" was changed elsewhere after it was opened"))
                          .arg(write.document->id)
                    + QStringLiteral(
                        ", so nothing was written. Reload it to see what is stored, then make your change again.");
            } else if (status >= 500) {
                // A fault of the service may come after the write was applied.
                unanswered = firestoreErrorText(e);
            } else {
                outcome.failure = firestoreErrorText(e);
            }
        } catch (const NetworkError& e) {
            // The request may have reached the service before its answer was lost.
            unanswered = e.message;
        } catch (const std::exception& e) {
            outcome.failure = firestoreErrorText(e);
        }
        if (unanswered) {
            auto checking = readBack(collection.firestore(), reference.path(), written, storedUpdateTime);
            const ReadBack found = co_await checking;
            if (found == ReadBack::notSaved) {
                outcome.failure = QStringLiteral("No answer came for the write of \"%1\" (%2). It was read again: "
                                                 "it was not saved. Make your change again.")
                                      .arg(write.document->id, *unanswered);
            } else if (found == ReadBack::unknown) {
                outcome.failure = QStringLiteral("No answer came for the write of \"%1\" (%2), so it may or may not "
                                                 "have been saved. Reload the collection to see what is stored.")
                                      .arg(write.document->id, *unanswered);
            }
        }
        outcomes.push_back(std::move(outcome));
    }
    co_return outcomes;
}

} // namespace vantrel
