#include "firestore_model/query_filter.h"

#include "admin/firestore/collection_reference.h"
#include "firestore_model/display_text.h"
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

// One element of a typed list: the element's text as a value of `type`, or
// none (with the reason in `why`) when the text cannot be one.
std::optional<Json> typedElement(const QString& type, const Json& element, QString* why)
{
    QString text;
    if (element.is_string())
        text = QString::fromStdString(element.get<std::string>());
    else
        text = QString::fromStdString(element.dump());
    const std::string name = type.toStdString();
    if (name == "integerValue") {
        if (element.is_number_float()) {
            *why = QStringLiteral("%1 is not an integer").arg(text);
            return std::nullopt;
        }
        return Json{{name, text.trimmed().toStdString()}};
    }
    if (name == "doubleValue") {
        const std::optional<double> d
            = element.is_number() ? std::optional<double>(element.get<double>()) : MyValue::parseDoubleText(text);
        if (!d) {
            *why = QStringLiteral("%1 is not a number").arg(text);
            return std::nullopt;
        }
        return Json{{name, MyValue::doubleJson(*d)}};
    }
    if (name == "booleanValue") {
        if (element.is_boolean()) return Json{{name, element.get<bool>()}};
        const QString word = text.trimmed().toLower();
        if (word == QLatin1String("true") || word == QLatin1String("false"))
            return Json{{name, word == QLatin1String("true")}};
        *why = QStringLiteral("%1 is not true or false").arg(text);
        return std::nullopt;
    }
    return Json{{name, text.toStdString()}};
}

// The elements of a list the user typed: a JSON array, or values separated
// by commas (brackets around them are dropped).
Json listElements(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('['))) {
        const Json parsed = Json::parse(trimmed.toStdString(), nullptr, false);
        if (parsed.is_array()) return parsed;
    }
    QString inner = trimmed;
    if (inner.startsWith(QLatin1Char('['))) inner.remove(0, 1);
    if (inner.endsWith(QLatin1Char(']'))) inner.chop(1);
    Json out = Json::array();
    if (inner.trimmed().isEmpty()) return out;
    for (const QString& part : inner.split(QLatin1Char(','))) out.push_back(part.trimmed().toStdString());
    return out;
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

QStringList fieldOperators(const std::optional<QString>& type)
{
    if (!type) return {};
    if (*type == QLatin1String("booleanValue")) return {QStringLiteral("EQUAL"), QStringLiteral("NOT_EQUAL")};
    if (*type == QLatin1String("integerValue") || *type == QLatin1String("doubleValue"))
        return {QStringLiteral("LESS_THAN"), QStringLiteral("LESS_THAN_OR_EQUAL"), QStringLiteral("GREATER_THAN"),
            QStringLiteral("GREATER_THAN_OR_EQUAL"), QStringLiteral("EQUAL"), QStringLiteral("NOT_EQUAL"),
            QStringLiteral("IN"), QStringLiteral("NOT_IN")};
    if (*type == QLatin1String("referenceValue") || *type == QLatin1String("stringValue")
        || *type == QLatin1String("timestampValue"))
        return {QStringLiteral("EQUAL"), QStringLiteral("NOT_EQUAL"), QStringLiteral("IN"), QStringLiteral("NOT_IN")};
    return {};
}

bool isListOperator(const std::optional<QString>& op)
{
    return op && (*op == QLatin1String("IN") || *op == QLatin1String("NOT_IN"));
}

std::optional<QString> comparedType(const QueryFieldFilter& filter)
{
    if (filter.sample.is_object() && !filter.sample.empty()) return MyValue(filter.sample).type();
    if (!filter.value) return std::nullopt;
    const MyValue value(*filter.value);
    if (value.type() != QStringLiteral("arrayValue")) return value.type();
    const Json& values = (*filter.value)["arrayValue"].value("values", Json::array());
    if (values.empty()) return std::nullopt;
    return MyValue(values[0]).type();
}

QString applyValueText(QueryFieldFilter& filter, const QString& text)
{
    filter.text = text;
    const std::optional<QString> type = comparedType(filter);
    if (!type) return {};
    if (isListOperator(filter.op)) {
        Json values = Json::array();
        QStringList refused;
        for (const Json& element : listElements(text)) {
            QString why;
            if (std::optional<Json> value = typedElement(*type, element, &why))
                values.push_back(std::move(*value));
            else
                refused << why;
        }
        filter.value = Json{{"arrayValue", values.empty() ? Json::object() : Json{{"values", values}}}};
        QString line = QStringLiteral("Values: %1").arg(cellText(*filter.value));
        if (values.empty()) line = QStringLiteral("Values: none");
        if (!refused.isEmpty()) line += QStringLiteral(" (left out: %1)").arg(refused.join(QStringLiteral("; ")));
        return line;
    }
    // One value: start again from the sample's type when a list was compared before.
    Json base = filter.value && MyValue(*filter.value).type() == type ? *filter.value : filter.sample;
    if (!base.is_object() || base.empty()) base = Json{{type->toStdString(), nullptr}};
    if (*type == QLatin1String("booleanValue")) {
        const QString word = text.trimmed().toLower();
        if (word == QLatin1String("true") || word == QLatin1String("false")) {
            filter.value = Json{{"booleanValue", word == QLatin1String("true")}};
            return QStringLiteral("Value: %1").arg(word);
        }
        const Json kept = filter.sample.is_object() && !filter.sample.empty() ? filter.sample : base;
        filter.value = kept;
        return QStringLiteral("Not true or false: the sample's value %1 is compared").arg(MyValue(kept).text());
    }
    MyValue value(base);
    const bool taken = value.update(text);
    filter.value = value.json();
    if (!taken) return QStringLiteral("Not a number: the value %1 is compared").arg(value.text());
    if (const std::optional<QString> unary = filter.nanOperator())
        return QStringLiteral("Value: NaN, sent as %1 (an equality never matches NaN)").arg(*unary);
    return QStringLiteral("Value: %1").arg(value.text());
}

} // namespace vantrel
