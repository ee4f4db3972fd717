#include "firestore_model/create_document.h"

#include <algorithm>
#include <unordered_map>

#include <QHash>

#include "core/unique_id.h"

namespace vantrel {

CreateDocument::CreateDocument(QString i, std::optional<CreateDocumentFieldType> t) : id(std::move(i)), type(t)
{ }

std::shared_ptr<CreateDocument> CreateDocument::make(QString id, std::optional<CreateDocumentFieldType> type)
{
    return std::make_shared<CreateDocument>(std::move(id), type);
}

std::shared_ptr<CreateDocument> CreateDocument::mapFields()
{
    return make(QStringLiteral("Map Fields"), CreateDocumentFieldType::MAP);
}

std::shared_ptr<CreateDocument> CreateDocument::arrayFields()
{
    return make(QStringLiteral("Array Fields"), CreateDocumentFieldType::ARRAY);
}

void CreateDocument::appendField(std::shared_ptr<CreateDocumentField> field)
{
    field->parent = this;
    fields.push_back(std::move(field));
}

std::shared_ptr<CreateDocumentField> CreateDocument::addField()
{
    auto field = CreateDocumentField::make(QString(), CreateDocumentFieldType::STRING, this);
    field->referenceDatabase = database;
    fields.push_back(field);
    // The new row is shown, however many rows are hidden.
    shownFields = std::max(shownFields, fields.size());
    return field;
}

void CreateDocument::setId(const QString& text)
{
    id = text;
    idError.reset();
    if (!text.isEmpty())
        if (std::optional<QString> problem = documentIdProblem(text)) idError = QStringLiteral("Invalid id: ") + *problem;
}

std::optional<QString> CreateDocument::checkedId()
{
    if (!idEditable) return id;
    if (id.isEmpty()) return uniqueFirestoreId();
    setId(id);
    if (idError) return std::nullopt;
    return id;
}

void CreateDocument::removeField(const CreateDocumentField* field)
{
    std::erase_if(fields, [field](const auto& f) { return f.get() == field; });
}

std::optional<DocumentData> CreateDocument::toJSON()
{
    DocumentData map;
    bool valid = true;
    for (const auto& field : fields) {
        std::optional<DocumentValue> value = field->check();
        if (!value) {
            valid = false;
            continue;
        }
        map.emplace_back(field->key, std::move(*value));
    }
    // A later field of the same key would replace the earlier one's value
    // without a word: both are refused instead.
    QHash<QString, int> uses;
    uses.reserve(qsizetype(fields.size()));
    for (const auto& field : fields) ++uses[field->key];
    for (const auto& field : fields) {
        if (field->key.isEmpty() || field->error) continue;
        if (uses.value(field->key) > 1) {
            field->error = QStringLiteral("Duplicate key");
            valid = false;
        }
    }
    if (!valid) return std::nullopt;
    return map;
}

std::optional<DocumentValue::List> CreateDocument::toArray()
{
    if (fields.empty()) return std::nullopt;
    DocumentValue::List list;
    bool valid = true;
    for (const auto& field : fields) {
        std::optional<DocumentValue> value = field->check();
        if (value)
            list.push_back(std::move(*value));
        else
            valid = false;
    }
    if (!valid) return std::nullopt;
    return list;
}

namespace {

struct Shown {
    bool error = false;
    bool latitude = false;
    bool longitude = false;
};

void collectShown(const CreateDocument& document, std::unordered_map<CreateDocumentField*, Shown>& shown)
{
    for (const auto& field : document.fields) {
        shown[field.get()]
            = {field->error.has_value(), field->latitudeError.has_value(), field->longitudeError.has_value()};
        if (const auto nested = field->nested()) collectShown(*nested, shown);
    }
}

} // namespace

void CreateDocument::recheckShown()
{
    std::unordered_map<CreateDocumentField*, Shown> shown;
    collectShown(*this, shown);
    if (std::none_of(shown.begin(), shown.end(),
            [](const auto& entry) { return entry.second.error || entry.second.latitude || entry.second.longitude; }))
        return;
    if (type == CreateDocumentFieldType::ARRAY)
        toArray();
    else
        toJSON();
    for (const auto& [field, before] : shown) {
        if (!before.error) field->error.reset();
        if (!before.latitude) field->latitudeError.reset();
        if (!before.longitude) field->longitudeError.reset();
    }
}

std::shared_ptr<CreateDocument> CreateDocument::dup() const
{
    auto copy = make(id, type);
    copy->database = database;
    copy->idEditable = idEditable;
    for (const auto& field : fields) copy->fields.push_back(field->dup(copy.get()));
    return copy;
}

} // namespace vantrel
