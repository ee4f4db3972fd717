#include "admin/firestore/serializer.h"

#include "admin/client/admin_error.h"
#include "rest/rest_values.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

Json single(const char* member, Json value)
{
    Json out = Json::object();
    out[member] = std::move(value);
    return out;
}

} // namespace

Json Serializer::encodeValue(const DocumentValue& value) const
{
    using List = DocumentValue::List;
    using Map = DocumentValue::Map;
    return std::visit(
        [this, &value](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, QString>) {
                return single("stringValue", x.toStdString());
            } else if constexpr (std::is_same_v<T, qint64>) {
                return rest::integerValue(x);
            } else if constexpr (std::is_same_v<T, BigInteger>) {
                // The service keeps 64-bit integers: a larger one is refused
                // here rather than by the service, or rounded unasked.
                try {
                    return rest::integerValue(x.decimal);
                } catch (const rest::ValueError& e) {
                    throw ArgumentError(QStringLiteral("value"), QString::fromUtf8(e.what()), x.decimal);
                }
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no NaN or infinities; the interface takes them as texts.
                return rest::doubleValue(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                return single("booleanValue", x);
            } else if constexpr (std::is_same_v<T, QDateTime>) {
                return Timestamp::fromDate(x).toProto();
            } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return single("nullValue", "NULL_VALUE");
            } else if constexpr (
                std::is_same_v<T, Timestamp> || std::is_same_v<T, GeoPoint> || std::is_same_v<T, DocumentReference>) {
                return x.toProto();
            } else if constexpr (std::is_same_v<T, List>) {
                Json values = Json::array();
                for (const auto& item : x) values.push_back(encodeValue(item));
                return single("arrayValue", single("values", std::move(values)));
            } else if constexpr (std::is_same_v<T, Map>) {
                return single("mapValue", single("fields", encodeFields(x)));
            } else if constexpr (std::is_same_v<T, ReceivedValue>) {
                return x.json;
            } else {
                throw ArgumentError(QStringLiteral("value"),
                    QStringLiteral("Unsupported field value: ") + value.typeName(), value.toString());
            }
        },
        value.v);
}

Json Serializer::encodeFields(const DocumentData& map) const
{
    Json fields = Json::object();
    for (const auto& [key, value] : map) fields[key.toStdString()] = encodeValue(value);
    return fields;
}

void validateDocumentData(const DocumentData& data)
{
    validateUserInput(DocumentValue(data), std::nullopt);
}

void validateUserInput(const DocumentValue& value, const std::optional<FieldPath>& path)
{
    const QString documentName = QStringLiteral("Firestore document");
    if (path && path->segments().size() > 20)
        throw ArgumentError(documentName,
            QStringLiteral("Firestore objects may not contain more than 20 levels of nesting or "
                           "contain a cycle"),
            value.toString());
    const QString where
        = path ? QStringLiteral(" (found in field ") + path->formattedName() + QLatin1Char(')') : QString();

    if (const auto* list = std::get_if<DocumentValue::List>(&value.v)) {
        const FieldPath elementPath = path ? path->append(QStringLiteral("data")) : FieldPath({QStringLiteral("data")});
        for (const auto& item : *list) validateUserInput(item, elementPath);
        return;
    }
    if (const auto* map = std::get_if<DocumentValue::Map>(&value.v)) {
        // A key is one name, whatever it holds: "a.b" is not b inside a.
        for (const auto& [key, item] : *map) {
            validateFieldName(key);
            validateUserInput(item, path ? FieldPath(path->segments() + QStringList{key}) : FieldPath({key}));
        }
        return;
    }
    if (std::holds_alternative<FieldPath>(value.v))
        throw ArgumentError(documentName,
            QStringLiteral("Cannot use object of type \"FieldPath\" as a Firestore value") + where + QLatin1Char('.'),
            value.toString());
    if (std::holds_alternative<QByteArray>(value.v))
        throw ArgumentError(documentName,
            QStringLiteral("Unsupported value type: ") + value.typeName() + where + QLatin1Char('.'), value.toString());
    // null, booleans, integers, doubles, texts, date-times, Timestamp, GeoPoint
    // and DocumentReference pass.
}

} // namespace vantrel
