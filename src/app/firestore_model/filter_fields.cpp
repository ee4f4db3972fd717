#include "firestore_model/filter_fields.h"

#include <unordered_set>

namespace vantrel {

using Json = nlohmann::ordered_json;

namespace {

constexpr int kMaxDepth = 20;

struct Collector {
    std::vector<FilterFieldChoice>& out;
    std::unordered_set<QString> seen;
    int maxPaths;

    bool full() const { return int(out.size()) >= maxPaths; }

    void fields(const Json& fields, const QStringList& prefix, int depth)
    {
        if (!fields.is_object() || depth > kMaxDepth) return;
        for (const auto& [name, value] : fields.items()) {
            if (full()) return;
            QStringList segments = prefix;
            segments << QString::fromStdString(name);
            if (segments.back().isEmpty()) continue;
            const FieldPath path(segments);
            if (seen.insert(path.formattedName()).second) out.push_back({path, value});
            if (value.is_object() && value.contains("mapValue") && value["mapValue"].is_object())
                this->fields(value["mapValue"].value("fields", Json::object()), segments, depth + 1);
        }
    }
};

} // namespace

const FieldPath& documentIdField()
{
    static const FieldPath name({QStringLiteral("__name__")});
    return name;
}

bool isDocumentIdField(const FieldPath& path)
{
    return path == documentIdField();
}

std::vector<FilterFieldChoice> filterFieldChoices(const std::vector<RunQueryResponseElement>& documents, int maxPaths)
{
    std::vector<FilterFieldChoice> out;
    Json idSample = Json::object();
    for (const auto& element : documents)
        if (element.document && element.document->name) {
            idSample = Json{{"referenceValue", element.document->name->toStdString()}};
            break;
        }
    out.push_back({documentIdField(), idSample});
    Collector collector{out, {documentIdField().formattedName()}, maxPaths + 1};
    for (const auto& element : documents) {
        if (collector.full()) break;
        if (element.document && element.document->fields) collector.fields(*element.document->fields, {}, 1);
    }
    return out;
}

std::optional<ValueInputKind> sampleKind(const Json& sample)
{
    if (!sample.is_object() || sample.empty()) return std::nullopt;
    if (const auto array = sample.find("arrayValue"); array != sample.end()) {
        const Json values = array->is_object() ? array->value("values", Json::array()) : Json::array();
        if (!values.is_array() || values.empty()) return std::nullopt;
        return sampleKind(values[0]);
    }
    if (const std::optional<ValueInputText> text = valueInputText(sample)) return text->kind;
    return std::nullopt;
}

const std::vector<ValueInputKind>& filterValueKinds()
{
    static const std::vector<ValueInputKind> kinds{ValueInputKind::STRING, ValueInputKind::NUMBER,
        ValueInputKind::INTEGER, ValueInputKind::DOUBLE, ValueInputKind::BOOLEAN, ValueInputKind::NULL_VALUE,
        ValueInputKind::TIMESTAMP, ValueInputKind::GEOPOINT, ValueInputKind::REFERENCE, ValueInputKind::BYTES};
    return kinds;
}

QString valueKindLabel(ValueInputKind kind)
{
    switch (kind) {
    case ValueInputKind::STRING:
        return QStringLiteral("string");
    case ValueInputKind::NUMBER:
        return QStringLiteral("number");
    case ValueInputKind::INTEGER:
        return QStringLiteral("integer");
    case ValueInputKind::DOUBLE:
        return QStringLiteral("double");
    case ValueInputKind::BOOLEAN:
        return QStringLiteral("boolean");
    case ValueInputKind::NULL_VALUE:
        return QStringLiteral("null");
    case ValueInputKind::TIMESTAMP:
        return QStringLiteral("timestamp");
    case ValueInputKind::GEOPOINT:
        return QStringLiteral("geo point");
    case ValueInputKind::REFERENCE:
        return QStringLiteral("reference");
    case ValueInputKind::BYTES:
        return QStringLiteral("bytes");
    }
    return QStringLiteral("string");
}

} // namespace vantrel
