#include "firestore_model/create_document.h"

#include <algorithm>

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
    fields.push_back(field);
    return field;
}

void CreateDocument::removeField(const CreateDocumentField* field)
{
    std::erase_if(fields, [field](const auto& f) { return f.get() == field; });
}

std::optional<DocumentData> CreateDocument::toJSON()
{
    DocumentData map;
    for (const auto& field : fields) {
        if (!field->validateValues()) return std::nullopt;
        DocumentValue value = *field->parsedValue();
        auto same = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == field->key; });
        if (same != map.end())
            same->second = std::move(value);
        else
            map.emplace_back(field->key, std::move(value));
    }
    return map;
}

std::optional<DocumentValue::List> CreateDocument::toArray()
{
    if (fields.empty()) return std::nullopt;
    DocumentValue::List list;
    for (const auto& field : fields) {
        if (!field->validateValues()) return std::nullopt;
        list.push_back(*field->parsedValue());
    }
    return list;
}

std::shared_ptr<CreateDocument> CreateDocument::dup() const
{
    auto copy = make(id, type);
    for (const auto& field : fields) copy->fields.push_back(field->dup(copy.get()));
    return copy;
}

} // namespace vantrel
