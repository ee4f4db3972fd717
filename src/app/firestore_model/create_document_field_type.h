#pragma once
// The kinds of value a field of the document form can hold, in the order the
// type drop-down offers them.
#include <QString>
#include <optional>
#include <vector>

namespace vantrel {

// NULL is the C library's macro, so that kind is spelled NULL_VALUE here; its
// name, as shown and chosen, is still "NULL".
enum class CreateDocumentFieldType {
    STRING,
    NUMBER,
    BOOLEAN,
    MAP,
    ARRAY,
    NULL_VALUE,
    TIMESTAMP,
    GEOPOINT,
    REFERENCE,
    BYTES
};

const std::vector<CreateDocumentFieldType>& allFieldTypes();
QString fieldTypeName(CreateDocumentFieldType type);
std::optional<CreateDocumentFieldType> fieldTypeFromName(const QString& name);

} // namespace vantrel
