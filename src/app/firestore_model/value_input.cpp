#include "firestore_model/value_input.h"

#include <QRegularExpression>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "admin/client/admin_error.h"
#include "admin/firestore/geo_point.h"
#include "admin/firestore/path.h"
#include "admin/firestore/timestamp.h"
#include "core/double_text.h"
#include "firestore_model/my_value.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

ValueInput ok(Json value)
{
    return ValueInput{std::move(value), QString()};
}

ValueInput refused(QString message)
{
    return ValueInput{std::nullopt, std::move(message)};
}

Json single(const char* member, Json content)
{
    Json out = Json::object();
    out[member] = std::move(content);
    return out;
}

bool isIntegerLiteral(const QString& text)
{
    static const QRegularExpression literal(QStringLiteral("^[+-]?[0-9]+$"));
    return literal.match(text).hasMatch();
}

// Sign, digits, an optional point and an optional exponent: what C reads
// as a decimal floating-point number, without hex forms or names.
bool isDecimalLiteral(const QString& text)
{
    static const QRegularExpression literal(
        QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    return literal.match(text).hasMatch();
}

// The text without a leading "+", which from_chars does not take.
std::string unsigned_or_minus(const QString& text)
{
    std::string s = text.toStdString();
    if (!s.empty() && s.front() == '+') s.erase(0, 1);
    return s;
}

const QString kInvalidNumber = QStringLiteral("Invalid Number");
const QString kIntegerRange
    = QStringLiteral("Integer out of range: it must be between -9223372036854775808 and 9223372036854775807");

ValueInput integerInput(const QString& text)
{
    if (!isIntegerLiteral(text)) return refused(QStringLiteral("Not an integer: type digits with an optional sign"));
    const std::string s = unsigned_or_minus(text);
    qint64 i = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
    if (ec == std::errc::result_out_of_range) return refused(kIntegerRange);
    if (ec != std::errc() || end != s.data() + s.size()) return refused(kInvalidNumber);
    return ok(single("integerValue", std::to_string(i)));
}

// Whether a decimal literal that does not fit a double is too large (else
// too small): the power of ten of its first significant digit.
bool tooLarge(const std::string& s)
{
    const size_t e = s.find_first_of("eE");
    const std::string mantissa = s.substr(0, e);
    long long exponent = 0;
    if (e != std::string::npos) {
        std::string exp = s.substr(e + 1);
        if (!exp.empty() && exp.front() == '+') exp.erase(0, 1);
        const auto r = std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
        if (r.ec == std::errc::result_out_of_range) return exp.front() != '-';
    }
    const size_t point = mantissa.find('.');
    const std::string whole = mantissa.substr(0, point);
    const size_t firstWhole = whole.find_first_not_of("-0");
    if (firstWhole != std::string::npos) return (long long)(whole.size() - firstWhole) - 1 + exponent > 0;
    const std::string fraction = point == std::string::npos ? std::string() : mantissa.substr(point + 1);
    const size_t firstFraction = fraction.find_first_not_of('0');
    return -(long long)(firstFraction + 1) + exponent > 0;
}

ValueInput doubleInput(const QString& text)
{
    if (text == QLatin1String("NaN") || text == QLatin1String("Infinity") || text == QLatin1String("-Infinity"))
        return ok(single("doubleValue", MyValue::doubleJson(*MyValue::parseDoubleText(text))));
    if (!isDecimalLiteral(text)) return refused(kInvalidNumber);
    const std::string s = unsigned_or_minus(text);
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec == std::errc::result_out_of_range) {
        if (tooLarge(s))
            return refused(QStringLiteral("Number too large for a double (at most about 1.797e308; "
                                          "type Infinity for infinity)"));
        return refused(QStringLiteral("Number too small for a double (at least about 5e-324 apart from 0)"));
    }
    if (ec != std::errc() || end != s.data() + s.size()) return refused(kInvalidNumber);
    return ok(single("doubleValue", MyValue::doubleJson(d)));
}

ValueInput booleanInput(const QString& text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return ok(single("booleanValue", true));
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return ok(single("booleanValue", false));
    return refused(QStringLiteral("Type true or false"));
}

ValueInput timestampInput(const QString& text)
{
    try {
        return ok(Timestamp::fromString(text.trimmed()).toProto());
    } catch (const ArgumentError& e) {
        if (e.name == QLatin1String("timestamp"))
            return refused(
                QStringLiteral("Invalid timestamp: type a date-time such as 2024-03-04T17:06:07.123456Z (RFC 3339)"));
        return refused(QStringLiteral("Timestamp must be between 0001-01-01 and 9999-12-31 (UTC)"));
    }
}

std::optional<double> coordinate(const QString& text)
{
    const QString t = text.trimmed();
    if (!isDecimalLiteral(t)) return std::nullopt;
    const std::string s = unsigned_or_minus(t);
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return d;
}

const QString kDocumentsInfix = QStringLiteral("/documents/");

// The segments of a document path typed into a reference, or the message.
std::optional<QString> referenceSegments(const QString& text, const QString& database, QStringList& segments)
{
    const QString prefix = QStringLiteral("Invalid reference: ");
    if (database.isEmpty()) return prefix + QStringLiteral("no database to point into");
    QString path = text.trimmed();
    if (path.startsWith(QLatin1String("projects/"))) {
        // A full name; as a relative path it would have an odd number of
        // segments, so the two readings never both name a document.
        const QString own = database + kDocumentsInfix;
        if (path.startsWith(own)) {
            path = path.mid(own.size());
        } else {
            const qsizetype at = path.indexOf(kDocumentsInfix);
            const QString named = at < 0 ? QString() : path.left(at);
            static const QRegularExpression databaseName(QStringLiteral("^projects/[^/]+/databases/[^/]+$"));
            if (databaseName.match(named).hasMatch())
                return prefix + QStringLiteral("it points into another database (%1); this one is %2")
                                    .arg(named, database);
        }
    } else if (path.startsWith(QLatin1Char('/'))) {
        path = path.mid(1);
    }
    if (path.isEmpty()) return prefix + QStringLiteral("type a document path such as cities/SF");
    segments = path.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.isEmpty()) return prefix + QStringLiteral("a segment of the path is empty (\"//\" or a \"/\" at the end)");
        if (const std::optional<QString> problem = documentIdProblem(segment)) return prefix + *problem;
    }
    if (segments.size() % 2 != 0)
        return prefix
            + QStringLiteral("a document path has an even number of segments (collection/document), this one has %1")
                  .arg(segments.size());
    return std::nullopt;
}

ValueInput referenceInput(const QString& text, const QString& database)
{
    QStringList segments;
    if (const std::optional<QString> problem = referenceSegments(text, database, segments)) return refused(*problem);
    const QString name = database + kDocumentsInfix + segments.join(QLatin1Char('/'));
    if (name.toUtf8().size() > 6 * 1024)
        return refused(QStringLiteral("Invalid reference: a document name is at most 6 KiB long"));
    return ok(single("referenceValue", name.toStdString()));
}

ValueInput bytesInput(const QString& text)
{
    const QString trimmed = text.trimmed();
    const QString message = QStringLiteral("Invalid base64: only A-Z, a-z, 0-9, + and / (and = at the end)");
    for (const QChar c : trimmed)
        if (c.unicode() > 0x7f) return refused(message);
    const auto decoded
        = QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return refused(message);
    return ok(bytesValueOf(*decoded));
}

QString jsonText(const Json& j)
{
    if (j.is_string()) return QString::fromStdString(j.get<std::string>());
    return QString::fromStdString(j.dump());
}

// A double member of a value object (a number or one of the three names) as typed text.
std::optional<QString> doubleText(const Json& j)
{
    if (j.is_number()) return displayDoubleText(j.get<double>());
    if (j.is_string()) {
        const std::optional<double> d = MyValue::parseDoubleText(QString::fromStdString(j.get<std::string>()));
        if (d) return displayDoubleText(*d);
    }
    return std::nullopt;
}

} // namespace

ValueInput parseValueInput(ValueInputKind kind, const QString& text, const QString& database)
{
    switch (kind) {
    case ValueInputKind::STRING:
        return ok(single("stringValue", text.toStdString()));
    case ValueInputKind::NUMBER:
        return parseValueInput(numberKindOf(text), text, database);
    case ValueInputKind::INTEGER:
        return integerInput(text.trimmed());
    case ValueInputKind::DOUBLE:
        return doubleInput(text.trimmed());
    case ValueInputKind::BOOLEAN:
        return booleanInput(text);
    case ValueInputKind::NULL_VALUE:
        return ok(single("nullValue", nullptr));
    case ValueInputKind::TIMESTAMP:
        return timestampInput(text);
    case ValueInputKind::GEOPOINT: {
        const QStringList parts = text.split(QLatin1Char(','));
        if (parts.size() != 2)
            return refused(QStringLiteral("Invalid GeoPoint format: type latitude, longitude (37.77, -122.42)"));
        return parseGeoPointInput(parts[0], parts[1]);
    }
    case ValueInputKind::REFERENCE:
        return referenceInput(text, database);
    case ValueInputKind::BYTES:
        return bytesInput(text);
    }
    return refused(kInvalidNumber);
}

std::optional<QString> latitudeProblem(const QString& text)
{
    const std::optional<double> d = coordinate(text);
    if (!d) return QStringLiteral("Invalid GeoPoint format");
    if (*d < -90 || *d > 90) return QStringLiteral("Latitude must be between -90 and 90");
    return std::nullopt;
}

std::optional<QString> longitudeProblem(const QString& text)
{
    const std::optional<double> d = coordinate(text);
    if (!d) return QStringLiteral("Invalid GeoPoint format");
    if (*d < -180 || *d > 180) return QStringLiteral("Longitude must be between -180 and 180");
    return std::nullopt;
}

ValueInput parseGeoPointInput(const QString& latitude, const QString& longitude)
{
    if (const std::optional<QString> problem = latitudeProblem(latitude)) return refused(*problem);
    if (const std::optional<QString> problem = longitudeProblem(longitude)) return refused(*problem);
    return ok(GeoPoint(*coordinate(latitude), *coordinate(longitude)).toProto());
}

Json bytesValueOf(const QByteArray& bytes)
{
    return single("bytesValue", bytes.toBase64().toStdString());
}

ValueInputKind numberKindOf(const QString& text)
{
    return isIntegerLiteral(text.trimmed()) ? ValueInputKind::INTEGER : ValueInputKind::DOUBLE;
}

std::optional<ValueInputText> valueInputText(const Json& value, const QString& database)
{
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    const std::string& member = value.begin().key();
    const Json& content = value.begin().value();
    if (member == "stringValue" && content.is_string()) return ValueInputText{ValueInputKind::STRING, jsonText(content)};
    if (member == "integerValue" && (content.is_string() || content.is_number_integer()))
        return ValueInputText{ValueInputKind::INTEGER, jsonText(content)};
    if (member == "doubleValue") {
        const std::optional<QString> text = doubleText(content);
        if (text) return ValueInputText{ValueInputKind::DOUBLE, *text};
        return std::nullopt;
    }
    if (member == "booleanValue" && content.is_boolean())
        return ValueInputText{ValueInputKind::BOOLEAN, content.get<bool>() ? QStringLiteral("true") : QStringLiteral("false")};
    if (member == "nullValue") return ValueInputText{ValueInputKind::NULL_VALUE, QString()};
    if (member == "timestampValue" && content.is_string())
        return ValueInputText{ValueInputKind::TIMESTAMP, jsonText(content)};
    if (member == "geoPointValue" && content.is_object()) {
        // A zero coordinate may be left out.
        const std::optional<QString> lat = doubleText(content.value("latitude", Json(0.0)));
        const std::optional<QString> lng = doubleText(content.value("longitude", Json(0.0)));
        if (!lat || !lng) return std::nullopt;
        return ValueInputText{ValueInputKind::GEOPOINT, *lat + QStringLiteral(", ") + *lng};
    }
    if (member == "referenceValue" && content.is_string()) {
        const QString name = jsonText(content);
        const QString own = database + kDocumentsInfix;
        if (!database.isEmpty() && name.startsWith(own)) return ValueInputText{ValueInputKind::REFERENCE, name.mid(own.size())};
        return ValueInputText{ValueInputKind::REFERENCE, name};
    }
    if (member == "bytesValue" && content.is_string()) return ValueInputText{ValueInputKind::BYTES, jsonText(content)};
    return std::nullopt;
}

std::optional<QString> documentIdProblem(const QString& id)
{
    if (id.isEmpty()) return QStringLiteral("an id must not be empty");
    if (id.contains(QLatin1Char('/'))) return QStringLiteral("an id must not contain \"/\"");
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        return QStringLiteral("an id must not be \".\" or \"..\"");
    if (id.size() >= 4 && id.startsWith(QLatin1String("__")) && id.endsWith(QLatin1String("__")))
        return QStringLiteral("ids matching __.*__ are reserved (\"%1\")").arg(id);
    if (id.toUtf8().size() > 1500) return QStringLiteral("an id must not be longer than 1,500 bytes");
    return std::nullopt;
}

} // namespace vantrel
