#include "firestore_model/create_collection.h"

#include <algorithm>
#include <exception>

#include "admin/firestore/document_reference.h"
#include "core/unique_id.h"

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
    for (const auto& document : documents)
        for (const auto& field : document->fields)
            if (!keys.contains(field->key)) keys.append(field->key);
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
        if (data) writes.push_back({document, std::move(*data)});
    }
    return writes;
}

CreateCollection::SaveSummary CreateCollection::finishSave(const std::vector<WriteOutcome>& outcomes)
{
    const size_t before = documents.size();
    QStringList failures;
    for (const auto& outcome : outcomes) {
        if (outcome.failure) {
            if (!failures.contains(*outcome.failure)) failures.append(*outcome.failure);
            continue;
        }
        removeDocument(outcome.document.get());
    }
    const size_t saved = before - documents.size();
    SaveSummary summary;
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

QCoro::Task<std::vector<CreateCollection::WriteOutcome>> writeDocuments(
    CollectionReference collection, std::vector<CreateCollection::PendingWrite> writes)
{
    std::vector<CreateCollection::WriteOutcome> outcomes;
    for (auto& write : writes) {
        CreateCollection::WriteOutcome outcome{write.document, std::nullopt};
        try {
            const DocumentReference reference = collection.doc(write.document->id);
            auto pending = reference.set(std::move(write.data));
            co_await pending;
        } catch (const std::exception& e) {
            outcome.failure = QString::fromUtf8(e.what());
        }
        outcomes.push_back(std::move(outcome));
    }
    co_return outcomes;
}

} // namespace vantrel
