#include "firestore_model/edit_document.h"

#include <cmath>

#include "firestore_model/display_text.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;
using Type = CreateDocumentFieldType;

QString text(const Json& j)
{
    if (j.is_string()) return QString::fromStdString(j.get<std::string>());
    return displayText(j);
}

double number(const Json& j)
{
    if (j.is_number()) return j.get<double>();
    const QString t = text(j);
    if (t == QLatin1String("NaN")) return std::nan("");
    if (t == QLatin1String("Infinity")) return HUGE_VAL;
    if (t == QLatin1String("-Infinity")) return -HUGE_VAL;
    return t.toDouble();
}

} // namespace

std::shared_ptr<CreateDocumentField> getEditDocument(
    const QString& name, CreateDocument* parent, const Json& value, const QString& database)
{
    auto field = std::make_shared<CreateDocumentField>(name, Type::STRING, QString(), parent);
    if (value.contains("integerValue")) {
        field->type = Type::NUMBER;
        field->value = text(value["integerValue"]);
    } else if (value.contains("arrayValue")) {
        auto nested = CreateDocument::arrayFields();
        nested->database = database;
        const Json& array = value["arrayValue"];
        if (array.is_object() && array.contains("values") && array["values"].is_array())
            for (const Json& element : array["values"])
                nested->fields.push_back(getEditDocument(QString(), nested.get(), element, database));
        field->type = Type::ARRAY;
        field->value = nested;
    } else if (value.contains("booleanValue")) {
        field->type = Type::BOOLEAN;
        field->value = value["booleanValue"].is_boolean() && value["booleanValue"].get<bool>();
    } else if (value.contains("geoPointValue")) {
        const Json& geo = value["geoPointValue"];
        field->type = Type::GEOPOINT;
        field->value = GeoTexts{text(geo.value("latitude", Json(0.0))), text(geo.value("longitude", Json(0.0)))};
    } else if (value.contains("mapValue")) {
        auto nested = CreateDocument::mapFields();
        nested->database = database;
        const Json& map = value["mapValue"];
        if (map.is_object() && map.contains("fields") && map["fields"].is_object())
            for (const auto& [key, entry] : map["fields"].items())
                nested->fields.push_back(getEditDocument(QString::fromStdString(key), nested.get(), entry, database));
        field->type = Type::MAP;
        field->value = nested;
    } else if (value.contains("nullValue")) {
        field->type = Type::NULL_VALUE;
        field->value = std::monostate();
    } else if (value.contains("referenceValue")) {
        field->type = Type::REFERENCE;
        const std::optional<ValueInputText> path = valueInputText(value, database);
        field->value = path ? path->text : text(value["referenceValue"]);
    } else if (value.contains("bytesValue") && value["bytesValue"].is_string()) {
        field->type = Type::BYTES;
        field->value = QByteArray::fromBase64(QByteArray::fromStdString(value["bytesValue"].get<std::string>()));
    } else if (value.contains("stringValue")) {
        field->value = text(value["stringValue"]);
    } else if (value.contains("timestampValue")) {
        field->type = Type::TIMESTAMP;
        field->value = text(value["timestampValue"]);
    } else if (value.contains("doubleValue")) {
        field->type = Type::NUMBER;
        field->value = number(value["doubleValue"]);
    } else {
        // A kind this version does not know: kept as received, shown read-only.
        field->value = std::monostate();
    }
    field->referenceDatabase = database;
    field->received = CreateDocumentField::Received{value, field->type, field->value};
    return field;
}

CreateCollection makeEditCollection(const QString& id, const Json& fields, const QString& database)
{
    CreateCollection collection;
    auto document = CreateDocument::make(id);
    document->database = database;
    collection.database = database;
    if (fields.is_object())
        for (const auto& [key, value] : fields.items())
            document->fields.push_back(getEditDocument(QString::fromStdString(key), document.get(), value, database));
    collection.documents.push_back(document);
    return collection;
}

} // namespace vantrel
