#include "firestore_model/firestore_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "admin/firestore/timestamp.h"
#include "core/double_text.h"
#include "core/labelled_json.h"

namespace vantrel {

using Json = nlohmann::ordered_json;
using Kind = FirestoreValueKind;

namespace {

// The base64 shown in a cell before it is cut with "…".
constexpr qsizetype kCellBase64 = 24;

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// "yyyy-MM-ddTHH:mm:ss[.fraction]Z" with digits where digits go: the form
// the service sends, shown as it is without parsing it.
bool isCanonicalUtc(std::string_view t)
{
    const size_t n = t.size();
    if (n < 20 || t[n - 1] != 'Z') return false;
    static constexpr char shape[] = "dddd-dd-ddTdd:dd:dd";
    for (size_t i = 0; i < 19; ++i) {
        const char c = t[i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    if (n == 20) return true;
    if (t[19] != '.' || n < 22 || n > 30) return false;
    for (size_t i = 20; i + 1 < n; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return t.compare(5, 2, "13") < 0 && t.compare(8, 2, "32") < 0 && t.compare(11, 2, "24") < 0
        && t.compare(14, 2, "60") < 0 && t.compare(17, 2, "60") < 0;
}

const Json* memberOf(const Json& json, const char* name)
{
    if (!json.is_object()) return nullptr;
    const auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
}

Kind kindOfMember(std::string_view name, const Json& v)
{
    if (name.size() < 8 || name.substr(name.size() - 5) != "Value") return Kind::invalid;
    const std::string_view kind = name.substr(0, name.size() - 5);
    if (kind == "string") return v.is_string() ? Kind::string : Kind::invalid;
    if (kind == "integer") return v.is_string() || v.is_number_integer() ? Kind::integer : Kind::invalid;
    if (kind == "double") return v.is_number() || v.is_string() ? Kind::double_ : Kind::invalid;
    if (kind == "timestamp") return v.is_string() ? Kind::timestamp : Kind::invalid;
    if (kind == "boolean") return v.is_boolean() ? Kind::boolean : Kind::invalid;
    if (kind == "map") return v.is_object() ? Kind::map : Kind::invalid;
    if (kind == "array") return v.is_object() ? Kind::array : Kind::invalid;
    if (kind == "null") return Kind::null;
    if (kind == "reference") return v.is_string() ? Kind::reference : Kind::invalid;
    if (kind == "geoPoint") return v.is_object() ? Kind::geoPoint : Kind::invalid;
    if (kind == "bytes") return v.is_string() ? Kind::bytes : Kind::invalid;
    return Kind::invalid;
}

QString quoted(const QString& text)
{
    // JSON's escapes, so that a nested text reads back as the same text.
    return qs(Json(text.toStdString()).dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString degrees(double value, char positive, char negative)
{
    QString number = displayDoubleText(std::fabs(value));
    if (number.endsWith(QLatin1String(".0"))) number.chop(2);
    return number + QStringLiteral("° ") + QLatin1Char(std::signbit(value) ? negative : positive);
}

QString geoText(const FirestoreValue& v)
{
    return QStringLiteral("[%1, %2]").arg(degrees(v.latitude(), 'N', 'S'), degrees(v.longitude(), 'E', 'W'));
}

QString documentPathOfName(const QString& name)
{
    static const QString marker = QStringLiteral("/documents/");
    const qsizetype at = name.indexOf(marker);
    return at < 0 ? name : name.mid(at + marker.size());
}

enum class TextUse { cell, detail };

QString valueText(const Json& rest, TextUse use, bool nested);

// "[a, b]" / "{k: v}" of the elements' texts, nested texts quoted.
QString compositeText(const FirestoreValue& v, TextUse use)
{
    if (v.kind() == Kind::array) {
        QString out = QStringLiteral("[");
        if (const Json* elements = v.elements()) {
            bool first = true;
            for (const Json& element : *elements) {
                if (!first) out += QStringLiteral(", ");
                first = false;
                out += valueText(element, use, true);
            }
        }
        return out + QLatin1Char(']');
    }
    QString out = QStringLiteral("{");
    if (const Json* fields = v.fields()) {
        bool first = true;
        for (const auto& [name, field] : fields->items()) {
            if (!first) out += QStringLiteral(", ");
            first = false;
            out += qs(name) + QStringLiteral(": ") + valueText(field, use, true);
        }
    }
    return out + QLatin1Char('}');
}

QString valueText(const Json& rest, TextUse use, bool nested)
{
    const FirestoreValue v(rest);
    switch (v.kind()) {
    case Kind::null:
        return QStringLiteral("null");
    case Kind::boolean:
        return v.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::integer:
        return v.integerText();
    case Kind::double_:
        return displayDoubleText(v.number());
    case Kind::timestamp:
        return v.timestamp();
    case Kind::string:
        return nested ? quoted(v.text()) : v.text();
    case Kind::bytes: {
        const QString base64 = v.text();
        const QString shown = use == TextUse::cell && base64.size() > kCellBase64
            ? base64.left(kCellBase64) + QStringLiteral("…")
            : base64;
        return QStringLiteral("bytes (%1) %2").arg(v.bytes().size()).arg(shown);
    }
    case Kind::reference:
        return use == TextUse::cell ? documentPathOfName(v.text()) : v.text();
    case Kind::geoPoint:
        return geoText(v);
    case Kind::array:
    case Kind::map:
        return compositeText(v, use);
    case Kind::invalid:
        break;
    }
    return qs(rest.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

FirestoreValue::FirestoreValue(const Json& rest) : rest_(&rest)
{
    if (!rest.is_object()) return;
    // A value has one member; the first of a known kind counts.
    for (auto it = rest.begin(); it != rest.end(); ++it) {
        const Kind kind = kindOfMember(it.key(), it.value());
        if (kind == Kind::invalid) continue;
        kind_ = kind;
        member_ = &it.value();
        return;
    }
}

bool FirestoreValue::boolean() const
{
    return kind_ == Kind::boolean && member_->get<bool>();
}

std::optional<qint64> FirestoreValue::integer() const
{
    if (kind_ != Kind::integer) return std::nullopt;
    if (member_->is_number_integer()) return integerOfNumber(*member_);
    const std::string& s = member_->get_ref<const std::string&>();
    qint64 n = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, n);
    if (ec != std::errc() || ptr != end || s.empty()) return std::nullopt;
    return n;
}

QString FirestoreValue::integerText() const
{
    if (kind_ != Kind::integer) return QString();
    if (const std::optional<qint64> n = integer()) return QString::number(*n);
    return member_->is_string() ? qs(member_->get_ref<const std::string&>()) : qs(member_->dump());
}

double FirestoreValue::number() const
{
    if (kind_ == Kind::double_) return readDouble(*member_).value_or(std::numeric_limits<double>::quiet_NaN());
    if (const std::optional<qint64> n = integer()) return double(*n);
    return 0.0;
}

QString FirestoreValue::timestamp() const
{
    if (kind_ != Kind::timestamp) return QString();
    const std::string& text = member_->get_ref<const std::string&>();
    if (isCanonicalUtc(text)) return qs(text);
    const QString sent = qs(text);
    return utcTimestampText(sent).value_or(sent);
}

QString FirestoreValue::text() const
{
    if (kind_ != Kind::string && kind_ != Kind::reference && kind_ != Kind::bytes && kind_ != Kind::timestamp)
        return QString();
    return qs(member_->get_ref<const std::string&>());
}

QByteArray FirestoreValue::bytes() const
{
    if (kind_ != Kind::bytes) return QByteArray();
    const std::string& s = member_->get_ref<const std::string&>();
    // The service sends standard base64; URL-safe letters are read as well.
    return QByteArray::fromBase64(QByteArray::fromRawData(s.data(), qsizetype(s.size())),
        QByteArray::AbortOnBase64DecodingErrors | QByteArray::Base64Encoding);
}

double FirestoreValue::latitude() const
{
    const Json* lat = kind_ == Kind::geoPoint ? memberOf(*member_, "latitude") : nullptr;
    return lat ? readDouble(*lat).value_or(0.0) : 0.0;
}

double FirestoreValue::longitude() const
{
    const Json* lng = kind_ == Kind::geoPoint ? memberOf(*member_, "longitude") : nullptr;
    return lng ? readDouble(*lng).value_or(0.0) : 0.0;
}

const Json* FirestoreValue::elements() const
{
    const Json* values = kind_ == Kind::array ? memberOf(*member_, "values") : nullptr;
    return values && values->is_array() && !values->empty() ? values : nullptr;
}

const Json* FirestoreValue::fields() const
{
    const Json* fields = kind_ == Kind::map ? memberOf(*member_, "fields") : nullptr;
    return fields && fields->is_object() && !fields->empty() ? fields : nullptr;
}

Json FirestoreValue::makeNull()
{
    return Json{{"nullValue", "NULL_VALUE"}};
}

Json FirestoreValue::makeBoolean(bool value)
{
    return Json{{"booleanValue", value}};
}

Json FirestoreValue::makeInteger(qint64 value)
{
    return Json{{"integerValue", std::to_string(value)}};
}

Json FirestoreValue::makeDouble(double value)
{
    return Json{{"doubleValue", doubleJson(value)}};
}

Json FirestoreValue::makeTimestamp(const QString& rfc3339)
{
    return Json{{"timestampValue", rfc3339.toStdString()}};
}

Json FirestoreValue::makeString(const QString& value)
{
    return Json{{"stringValue", value.toStdString()}};
}

Json FirestoreValue::makeBytes(const QByteArray& value)
{
    return Json{{"bytesValue", value.toBase64().toStdString()}};
}

Json FirestoreValue::makeReference(const QString& resourceName)
{
    return Json{{"referenceValue", resourceName.toStdString()}};
}

Json FirestoreValue::makeGeoPoint(double latitude, double longitude)
{
    Json point = Json::object();
    point["latitude"] = doubleJson(latitude);
    point["longitude"] = doubleJson(longitude);
    return Json{{"geoPointValue", std::move(point)}};
}

Json FirestoreValue::doubleJson(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

std::optional<double> FirestoreValue::readDouble(const Json& json)
{
    if (json.is_number()) return json.get<double>();
    if (!json.is_string()) return std::nullopt;
    const std::string& s = json.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    double d = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, d);
    if (ec != std::errc() || ptr != end || s.empty()) return std::nullopt;
    return d;
}

std::optional<qint64> FirestoreValue::integerOfNumber(const Json& number)
{
    if (number.is_number_unsigned()) {
        const auto n = number.get<quint64>();
        if (n > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(n);
    }
    if (number.is_number_integer()) return number.get<qint64>();
    return std::nullopt;
}

std::optional<QString> FirestoreValue::utcTimestampText(const QString& rfc3339)
{
    // What the service sends: "yyyy-MM-ddTHH:mm:ss[.fraction]Z", kept as it is.
    const qsizetype n = rfc3339.size();
    if (n >= 20 && n <= 30 && rfc3339.back() == QLatin1Char('Z')) {
        char ascii[32];
        bool plain = true;
        for (qsizetype i = 0; i < n && plain; ++i) {
            plain = rfc3339.at(i).unicode() < 0x80;
            ascii[i] = char(rfc3339.at(i).unicode());
        }
        if (plain && isCanonicalUtc(std::string_view(ascii, size_t(n)))) return rfc3339;
    }
    const bool utc = n >= 20 && (rfc3339.back() == QLatin1Char('Z') || rfc3339.back() == QLatin1Char('z'));
    Timestamp parsed(0, 0);
    try {
        parsed = Timestamp::fromString(rfc3339);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const qsizetype dot = rfc3339.indexOf(QLatin1Char('.'), 19);
    QString fraction;
    if (dot == 19) {
        qsizetype end = dot + 1;
        while (end < n && rfc3339.at(end).isDigit()) ++end;
        fraction = rfc3339.mid(dot, end - dot);
    }
    if (utc) {
        QString out = rfc3339;
        out[10] = QLatin1Char('T');
        out[n - 1] = QLatin1Char('Z');
        return out;
    }
    // An offset: the same instant in UTC, the fraction as written.
    QString out = toGoogleDateTime(parsed.seconds(), 0);
    out.chop(1);
    return out + fraction + QLatin1Char('Z');
}

QString cellText(const Json& rest)
{
    // The kinds a grid is full of, without the general walk.
    if (rest.is_object() && rest.size() == 1) {
        const auto it = rest.begin();
        const std::string& name = it.key();
        const Json& v = it.value();
        if (name == "stringValue" && v.is_string()) return qs(v.get_ref<const std::string&>());
        if (name == "booleanValue" && v.is_boolean())
            return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        if (name == "doubleValue" && v.is_number_float()) return displayDoubleText(v.get<double>());
    }
    return valueText(rest, TextUse::cell, false);
}

QString detailText(const Json& rest)
{
    return valueText(rest, TextUse::detail, false);
}

std::optional<QString> kindLabel(const Json& rest)
{
    const FirestoreValue v(rest);
    switch (v.kind()) {
    case Kind::timestamp:
        return QStringLiteral("Timestamp");
    case Kind::geoPoint:
        return QStringLiteral("GeoPoint");
    case Kind::reference:
        return QStringLiteral("Reference");
    case Kind::bytes:
        return QStringLiteral("Bytes (%1)").arg(v.bytes().size());
    default:
        return std::nullopt;
    }
}

std::optional<QString> csvField(const Json& rest)
{
    std::string out;
    if (!appendCsvField(rest, out)) return std::nullopt;
    return qs(out);
}

namespace {

void appendJsonString(std::string_view text, std::string& out)
{
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendJsonDouble(double d, std::string& out)
{
    if (std::isfinite(d))
        out += displayDoubleText(d).toStdString();
    else
        appendJsonString(FirestoreValue::doubleJson(d).get_ref<const std::string&>(), out);
}

} // namespace

void appendPlainJson(const Json& rest, std::string& out)
{
    const FirestoreValue v(rest);
    const Json* m = v.member();
    switch (v.kind()) {
    case Kind::null:
        out += "null";
        return;
    case Kind::boolean:
        out += v.boolean() ? "true" : "false";
        return;
    case Kind::integer:
        if (const std::optional<qint64> n = v.integer()) {
            char digits[24];
            out.append(digits, std::to_chars(digits, digits + sizeof digits, *n).ptr);
        } else {
            appendJsonString(v.integerText().toStdString(), out);
        }
        return;
    case Kind::double_:
        appendJsonDouble(v.number(), out);
        return;
    case Kind::timestamp:
        if (const std::string& sent = m->get_ref<const std::string&>(); isCanonicalUtc(sent))
            appendJsonString(sent, out);
        else
            appendJsonString(v.timestamp().toStdString(), out);
        return;
    case Kind::string:
    case Kind::reference:
    case Kind::bytes:
        appendJsonString(m->get_ref<const std::string&>(), out);
        return;
    case Kind::geoPoint:
        out += "{\"latitude\":";
        appendJsonDouble(v.latitude(), out);
        out += ",\"longitude\":";
        appendJsonDouble(v.longitude(), out);
        out += '}';
        return;
    case Kind::array: {
        out += '[';
        bool first = true;
        if (const Json* elements = v.elements()) {
            for (const Json& element : *elements) {
                if (!first) out += ',';
                first = false;
                appendPlainJson(element, out);
            }
        }
        out += ']';
        return;
    }
    case Kind::map: {
        out += '{';
        bool first = true;
        if (const Json* fields = v.fields()) {
            for (const auto& [name, field] : fields->items()) {
                if (!first) out += ',';
                first = false;
                appendJsonString(name, out);
                out += ':';
                appendPlainJson(field, out);
            }
        }
        out += '}';
        return;
    }
    case Kind::invalid:
        break;
    }
    out += rest.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool appendCsvField(const Json& rest, std::string& out)
{
    const FirestoreValue v(rest);
    const Json* m = v.member();
    switch (v.kind()) {
    case Kind::null:
        return false;
    case Kind::string:
    case Kind::reference:
    case Kind::bytes:
        out += m->get_ref<const std::string&>();
        return true;
    case Kind::boolean:
        out += v.boolean() ? "true" : "false";
        return true;
    case Kind::integer:
        if (const std::optional<qint64> n = v.integer()) {
            char digits[24];
            out.append(digits, std::to_chars(digits, digits + sizeof digits, *n).ptr);
        } else {
            out += v.integerText().toStdString();
        }
        return true;
    case Kind::timestamp:
        if (const std::string& sent = m->get_ref<const std::string&>(); isCanonicalUtc(sent))
            out += sent;
        else
            out += v.timestamp().toStdString();
        return true;
    case Kind::geoPoint:
    case Kind::array:
    case Kind::map:
        appendPlainJson(rest, out);
        return true;
    default:
        out += valueText(rest, TextUse::detail, false).toStdString();
        return true;
    }
}

Json plainJson(const Json& rest)
{
    const FirestoreValue v(rest);
    switch (v.kind()) {
    case Kind::null:
        return Json();
    case Kind::boolean:
        return v.boolean();
    case Kind::integer:
        if (const std::optional<qint64> n = v.integer()) return *n;
        return v.integerText().toStdString();
    case Kind::double_:
        return FirestoreValue::doubleJson(v.number());
    case Kind::timestamp:
        return v.timestamp().toStdString();
    case Kind::string:
    case Kind::reference:
    case Kind::bytes:
        return v.text().toStdString();
    case Kind::geoPoint: {
        Json point = Json::object();
        point["latitude"] = FirestoreValue::doubleJson(v.latitude());
        point["longitude"] = FirestoreValue::doubleJson(v.longitude());
        return point;
    }
    case Kind::array: {
        Json out = Json::array();
        if (const Json* elements = v.elements())
            for (const Json& element : *elements) out.push_back(plainJson(element));
        return out;
    }
    case Kind::map: {
        Json out = Json::object();
        if (const Json* fields = v.fields()) {
            auto& members = out.get_ref<Json::object_t&>();
            members.reserve(fields->size());
            for (const auto& [name, field] : fields->items()) members.Container::emplace_back(name, plainJson(field));
        }
        return out;
    }
    case Kind::invalid:
        break;
    }
    return rest;
}

Json viewFields(const Json* fields)
{
    Json out = Json::object();
    if (!fields || !fields->is_object()) return out;
    // The names are those of one object, so each is new: appending skips the
    // ordered map's search of the names before it.
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(fields->size());
    for (const auto& [name, field] : fields->items()) members.Container::emplace_back(name, viewJson(field));
    return out;
}

Json viewJson(const Json& rest)
{
    const FirestoreValue v(rest);
    switch (v.kind()) {
    case Kind::double_:
        // The tree draws doubles itself, NaN and the infinities included.
        return v.number();
    case Kind::timestamp:
        if (const std::string& sent = v.member()->get_ref<const std::string&>(); isCanonicalUtc(sent))
            return labelledLeaf("Timestamp", sent);
        [[fallthrough]];
    case Kind::geoPoint:
    case Kind::reference:
    case Kind::bytes:
        return labelledLeaf(*kindLabel(rest), v.kind() == Kind::bytes ? v.text() : detailText(rest));
    case Kind::array: {
        Json out = Json::array();
        if (const Json* elements = v.elements())
            for (const Json& element : *elements) out.push_back(viewJson(element));
        return out;
    }
    case Kind::map:
        return viewFields(v.fields());
    case Kind::null:
        return Json();
    case Kind::boolean:
        return v.boolean();
    case Kind::string:
        return *v.member();
    case Kind::integer:
        if (const std::optional<qint64> n = v.integer()) return *n;
        [[fallthrough]];
    default:
        return plainJson(rest);
    }
}

} // namespace vantrel
