#include "firestore_model/create_document_field_type.h"

namespace vantrel {

const std::vector<CreateDocumentFieldType>& allFieldTypes()
{
    static const std::vector<CreateDocumentFieldType> all
        = {CreateDocumentFieldType::STRING, CreateDocumentFieldType::NUMBER, CreateDocumentFieldType::BOOLEAN,
            CreateDocumentFieldType::MAP, CreateDocumentFieldType::ARRAY, CreateDocumentFieldType::NULL_VALUE,
            CreateDocumentFieldType::TIMESTAMP, CreateDocumentFieldType::GEOPOINT,
            CreateDocumentFieldType::REFERENCE, CreateDocumentFieldType::BYTES};
    return all;
}

QString fieldTypeName(CreateDocumentFieldType type)
{
    switch (type) {
    case CreateDocumentFieldType::STRING:
        return QStringLiteral("STRING");
    case CreateDocumentFieldType::NUMBER:
        return QStringLiteral("NUMBER");
    case CreateDocumentFieldType::BOOLEAN:
        return QStringLiteral("BOOLEAN");
    case CreateDocumentFieldType::MAP:
        return QStringLiteral("MAP");
    case CreateDocumentFieldType::ARRAY:
        return QStringLiteral("ARRAY");
    case CreateDocumentFieldType::NULL_VALUE:
        return QStringLiteral("NULL");
    case CreateDocumentFieldType::TIMESTAMP:
        return QStringLiteral("TIMESTAMP");
    case CreateDocumentFieldType::GEOPOINT:
        return QStringLiteral("GEOPOINT");
    case CreateDocumentFieldType::REFERENCE:
        return QStringLiteral("REFERENCE");
    case CreateDocumentFieldType::BYTES:
        return QStringLiteral("BYTES");
    }
    return {};
}

std::optional<CreateDocumentFieldType> fieldTypeFromName(const QString& name)
{
    for (CreateDocumentFieldType type : allFieldTypes())
        if (fieldTypeName(type) == name) return type;
    return std::nullopt;
}

} // namespace vantrel
