#include "firestore_model/query_filter.h"

#include "admin/firestore/collection_reference.h"
#include "firestore_model/display_text.h"
#include "firestore_model/filter_fields.h"
#include "firestore_model/firestore_value.h"
#include "firestore_model/my_value.h"

namespace vantrel {

using Json = nlohmann::ordered_json;

namespace {

Json fieldReference(const FieldPath& path)
{
    return Json{{"fieldPath", path.formattedName().toStdString()}};
}

std::optional<QString> textMember(const Json& json, const char* name)
{
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<FieldPath> fieldPathOf(const Json& json)
{
    if (!json.is_object() || !json.contains("field")) return std::nullopt;
    const std::optional<QString> text = textMember(json["field"], "fieldPath");
    if (!text) return std::nullopt;
    try {
        return FieldPath::fromDotSeparatedString(*text);
    } catch (const std::exception&) {
        return std::nullopt; // not a path: the builder shows no field chosen
    }
}

// The elements of a list the user typed, as texts: a JSON array (texts,
// numbers and booleans as written), or values separated by ";" when the
// text holds one (geo points hold commas), else by "," (brackets around them
// are dropped).
QStringList listElements(const QString& text)
{
    const QString trimmed = text.trimmed();
    QStringList out;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const Json parsed = Json::parse(trimmed.toStdString(), nullptr, false);
        if (parsed.is_array()) {
            for (const Json& element : parsed)
                out << QString::fromStdString(element.is_string() ? element.get<std::string>() : element.dump());
            return out;
        }
    }
    QString inner = trimmed;
    if (inner.startsWith(QLatin1Char('['))) inner.remove(0, 1);
    if (inner.endsWith(QLatin1Char(']'))) inner.chop(1);
    if (inner.trimmed().isEmpty()) return out;
    const QChar separator = inner.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(',');
    for (const QString& part : inner.split(separator)) out << part.trimmed();
    return out;
}

// One typed value of the filter's kind; a bare id on __name__ names a
// document of the collection queried.
ValueInput readValue(const QueryFieldFilter& filter, ValueInputKind kind, QString text, const FilterValueContext& context)
{
    if (kind == ValueInputKind::REFERENCE && filter.field && isDocumentIdField(*filter.field)
        && !context.collectionPath.isEmpty() && !text.trimmed().contains(QLatin1Char('/')))
        text = context.collectionPath + QLatin1Char('/') + text.trimmed();
    // Typed values are read without the blanks around them, texts excepted.
    if (kind != ValueInputKind::STRING) text = text.trimmed();
    return parseValueInput(kind, text, context.database);
}

} // namespace

Json QueryFilter::toJson() const
{
    Json out = Json::object();
    if (compositeFilter) {
        Json c = Json::object();
        if (compositeFilter->filters) {
            Json list = Json::array();
            for (const QueryFilterPtr& f : *compositeFilter->filters) list.push_back(f ? f->toJson() : Json::object());
            c["filters"] = std::move(list);
        }
        if (compositeFilter->op) c["op"] = compositeFilter->op->toStdString();
        out["compositeFilter"] = std::move(c);
    }
    if (fieldFilter && fieldFilter->field && !unaryFilter) {
        if (const std::optional<QString> op = fieldFilter->nanOperator()) {
            out["unaryFilter"] = Json{{"field", fieldReference(*fieldFilter->field)}, {"op", op->toStdString()}};
            return out;
        }
    }
    if (fieldFilter) {
        Json f = Json::object();
        if (fieldFilter->field) f["field"] = fieldReference(*fieldFilter->field);
        if (fieldFilter->op) f["op"] = fieldFilter->op->toStdString();
        if (fieldFilter->value) f["value"] = *fieldFilter->value;
        out["fieldFilter"] = std::move(f);
    }
    if (unaryFilter) {
        Json u = Json::object();
        if (unaryFilter->field) u["field"] = fieldReference(*unaryFilter->field);
        if (unaryFilter->op) u["op"] = unaryFilter->op->toStdString();
        out["unaryFilter"] = std::move(u);
    }
    return out;
}

QueryFilterPtr QueryFilter::fromJson(const Json& json)
{
    auto filter = std::make_shared<QueryFilter>();
    if (!json.is_object()) return filter;
    if (const auto it = json.find("compositeFilter"); it != json.end() && it->is_object()) {
        filter->compositeFilter = std::make_shared<QueryCompositeFilter>();
        filter->compositeFilter->op = textMember(*it, "op");
        if (const auto list = it->find("filters"); list != it->end() && list->is_array()) {
            std::vector<QueryFilterPtr> nested;
            for (const Json& f : *list) nested.push_back(fromJson(f));
            filter->compositeFilter->filters = std::move(nested);
        }
    }
    if (const auto it = json.find("fieldFilter"); it != json.end() && it->is_object()) {
        filter->fieldFilter = std::make_shared<QueryFieldFilter>();
        filter->fieldFilter->field = fieldPathOf(*it);
        filter->fieldFilter->op = textMember(*it, "op");
        if (it->contains("value")) filter->fieldFilter->value = (*it)["value"];
    }
    if (const auto it = json.find("unaryFilter"); it != json.end() && it->is_object()) {
        filter->unaryFilter = std::make_shared<QueryUnaryFilter>();
        filter->unaryFilter->field = fieldPathOf(*it);
        filter->unaryFilter->op = textMember(*it, "op");
    }
    return filter;
}

std::optional<QString> QueryFieldFilter::nanOperator() const
{
    if (!op || !value) return std::nullopt;
    return nanUnaryOperator(*op, *value);
}

QStringList fieldOperators(const std::optional<FieldPath>& field)
{
    QStringList ops{QStringLiteral("EQUAL"), QStringLiteral("NOT_EQUAL"), QStringLiteral("LESS_THAN"),
        QStringLiteral("LESS_THAN_OR_EQUAL"), QStringLiteral("GREATER_THAN"), QStringLiteral("GREATER_THAN_OR_EQUAL"),
        QStringLiteral("IN"), QStringLiteral("NOT_IN")};
    if (!field || !isDocumentIdField(*field)) ops << QStringLiteral("ARRAY_CONTAINS") << QStringLiteral("ARRAY_CONTAINS_ANY");
    return ops;
}

bool isListOperator(const std::optional<QString>& op)
{
    return op
        && (*op == QLatin1String("IN") || *op == QLatin1String("NOT_IN") || *op == QLatin1String("ARRAY_CONTAINS_ANY"));
}

ValueInputKind valueKind(const QueryFieldFilter& filter)
{
    if (filter.kind) return *filter.kind;
    if (filter.field && isDocumentIdField(*filter.field)) return ValueInputKind::REFERENCE;
    if (const std::optional<ValueInputKind> kind = sampleKind(filter.sample)) return *kind;
    if (filter.value)
        if (const std::optional<ValueInputKind> kind = sampleKind(*filter.value)) return *kind;
    return ValueInputKind::STRING;
}

QString applyValueText(QueryFieldFilter& filter, const QString& text, const FilterValueContext& context)
{
    filter.text = text;
    const ValueInputKind kind = valueKind(filter);
    if (isListOperator(filter.op)) {
        Json values = Json::array();
        QStringList refused;
        for (const QString& element : listElements(text)) {
            const ValueInput input = readValue(filter, kind, element, context);
            if (input)
                values.push_back(*input.value);
            else
                refused << QStringLiteral("%1 (%2)").arg(element, input.error);
        }
        if (values.empty()) {
            filter.value.reset();
            QString line = QStringLiteral("Values: none");
            if (!refused.isEmpty()) line += QStringLiteral(" (left out: %1)").arg(refused.join(QStringLiteral("; ")));
            return line;
        }
        filter.value = Json{{"arrayValue", Json{{"values", values}}}};
        QString line = QStringLiteral("Values: %1").arg(cellText(*filter.value));
        if (!refused.isEmpty()) line += QStringLiteral(" (left out: %1)").arg(refused.join(QStringLiteral("; ")));
        return line;
    }
    const ValueInput input = readValue(filter, kind, text, context);
    if (!input) {
        filter.value.reset();
        return QStringLiteral("Not a %1: %2").arg(valueKindLabel(kind), input.error);
    }
    filter.value = *input.value;
    if (const std::optional<QString> unary = filter.nanOperator())
        return QStringLiteral("Value: NaN, sent as %1 (an equality never matches NaN)").arg(*unary);
    return QStringLiteral("Value: %1 (%2)").arg(cellText(*filter.value), valueKindLabel(kind));
}

} // namespace vantrel
