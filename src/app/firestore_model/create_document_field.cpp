#include "firestore_model/create_document_field.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <cstring>
#include <exception>

#include "admin/firestore/geo_point.h"
#include "admin/firestore/timestamp.h"
#include "core/date_format.h"
#include "firestore_model/create_document.h"
#include "firestore_model/display_text.h"
#include "firestore_model/my_value.h"
#include "firestore_model/value_input.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

std::optional<double> readNumber(const QString& text)
{
    return MyValue::parseDoubleText(text);
}

bool isIntegerText(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
    return digits.match(text).hasMatch();
}

// Equal contents; a double compares by its bits so that NaN equals NaN.
bool sameContent(const FieldContent& a, const FieldContent& b)
{
    if (a.index() != b.index()) return false;
    if (const auto* d = std::get_if<double>(&a)) {
        const double e = std::get<double>(b);
        return std::memcmp(d, &e, sizeof(double)) == 0;
    }
    return a == b;
}

QString microsText(const QDateTime& moment)
{
    return QString::number(moment.toMSecsSinceEpoch() * 1000);
}

// The instant at local `day` and `time` (to the second) with `nanoseconds`
// as its fraction, as RFC 3339 text; an instant outside the range the
// service takes is kept as text and refused by the checks.
QString pickedText(const QDate& day, const QTime& time, int nanoseconds)
{
    const QTime whole(time.hour(), time.minute(), time.second());
    return toGoogleDateTime(QDateTime(day, whole).toSecsSinceEpoch(), nanoseconds);
}

const QString kTimestampRange = QStringLiteral("Timestamp must be between 0001-01-01 and 9999-12-31 (UTC)");

} // namespace

std::optional<Timestamp> timestampOfContent(const QString& content)
{
    try {
        if (isIntegerText(content)) {
            bool ok = false;
            const qint64 micros = content.toLongLong(&ok);
            if (!ok) return std::nullopt;
            qint64 seconds = micros / 1000000;
            qint64 rest = micros % 1000000;
            if (rest < 0) {
                rest += 1000000;
                --seconds;
            }
            return Timestamp(seconds, int(rest * 1000));
        }
        return Timestamp::fromString(content);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> validateNumber(const QString& text)
{
    if (!readNumber(text)) return QStringLiteral("Invalid Number");
    return std::nullopt;
}

std::optional<QString> validateGeoPointLatitude(const QString& text)
{
    return latitudeProblem(text);
}

std::optional<QString> validateGeoPointLongitude(const QString& text)
{
    return longitudeProblem(text);
}

CreateDocumentField::CreateDocumentField(QString k, CreateDocumentFieldType t, FieldContent v, CreateDocument* p)
    : key(std::move(k)), type(t), value(std::move(v)), parent(p)
{ }

std::shared_ptr<CreateDocumentField> CreateDocumentField::make(
    QString key, CreateDocumentFieldType type, CreateDocument* parent)
{
    auto field = std::make_shared<CreateDocumentField>(std::move(key), type, std::monostate(), parent);
    field->resetValue();
    return field;
}

void CreateDocumentField::resetValue()
{
    error.reset();
    latitudeError.reset();
    longitudeError.reset();
    switch (type) {
    case CreateDocumentFieldType::STRING:
        value = QString();
        break;
    case CreateDocumentFieldType::NUMBER:
        value = qint64(0);
        break;
    case CreateDocumentFieldType::BOOLEAN:
        value = true;
        break;
    case CreateDocumentFieldType::MAP:
        value = CreateDocument::mapFields();
        nested()->database = referenceDatabase;
        break;
    case CreateDocumentFieldType::ARRAY:
        value = CreateDocument::arrayFields();
        nested()->database = referenceDatabase;
        break;
    case CreateDocumentFieldType::NULL_VALUE:
        value = std::monostate();
        break;
    case CreateDocumentFieldType::TIMESTAMP:
        value = microsText(QDateTime::currentDateTime());
        break;
    case CreateDocumentFieldType::GEOPOINT:
        value = GeoTexts();
        break;
    case CreateDocumentFieldType::REFERENCE:
        value = QString();
        break;
    case CreateDocumentFieldType::BYTES:
        value = QByteArray();
        break;
    }
    numberKind.reset();
    typedText.clear();
}

std::shared_ptr<CreateDocument> CreateDocumentField::nested() const
{
    if (const auto* doc = std::get_if<std::shared_ptr<CreateDocument>>(&value)) return *doc;
    return nullptr;
}

bool CreateDocumentField::hasKey() const
{
    return !(parent && parent->type == CreateDocumentFieldType::ARRAY);
}

bool CreateDocumentField::leftAlone() const
{
    return received && type == received->type && type != CreateDocumentFieldType::MAP
        && type != CreateDocumentFieldType::ARRAY && sameContent(value, received->content);
}

qsizetype CreateDocumentField::bytesLength() const
{
    const QByteArray* bytes = std::get_if<QByteArray>(&value);
    return bytes ? bytes->size() : 0;
}

QString CreateDocumentField::numberKindName() const
{
    if (std::holds_alternative<double>(value)) return QStringLiteral("double");
    if (std::holds_alternative<std::monostate>(value))
        return numberKind.value_or(numberKindOf(typedText)) == ValueInputKind::DOUBLE ? QStringLiteral("double")
                                                                                      : QStringLiteral("integer");
    return QStringLiteral("integer");
}

std::optional<DocumentValue> CreateDocumentField::parsedValue() const
{
    if (leftAlone()) {
        try {
            return DocumentValue(ReceivedValue(received->json));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    switch (type) {
    case CreateDocumentFieldType::NUMBER:
        return parsedNumber();
    case CreateDocumentFieldType::BOOLEAN:
        if (const auto* b = std::get_if<bool>(&value)) return DocumentValue(*b);
        return std::nullopt;
    case CreateDocumentFieldType::MAP:
    case CreateDocumentFieldType::ARRAY:
        return parsedNested();
    case CreateDocumentFieldType::NULL_VALUE:
        return DocumentValue(nullptr);
    case CreateDocumentFieldType::GEOPOINT:
        return parsedGeoPoint();
    case CreateDocumentFieldType::STRING:
    case CreateDocumentFieldType::TIMESTAMP:
    case CreateDocumentFieldType::REFERENCE:
        return parsedText();
    case CreateDocumentFieldType::BYTES:
        if (const auto* bytes = std::get_if<QByteArray>(&value)) return DocumentValue(ReceivedValue(bytesValueOf(*bytes)));
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<DocumentValue> CreateDocumentField::parsedNumber() const
{
    if (const auto* i = std::get_if<qint64>(&value)) return DocumentValue(*i);
    if (const auto* d = std::get_if<double>(&value)) return DocumentValue(*d);
    if (const auto* t = std::get_if<QString>(&value)) {
        if (!isIntegerText(*t)) return std::nullopt;
        bool ok = false;
        const qint64 i = t->toLongLong(&ok);
        if (ok) return DocumentValue(i);
        return DocumentValue(BigInteger(*t));
    }
    return std::nullopt;
}

std::optional<DocumentValue> CreateDocumentField::parsedNested() const
{
    const auto doc = nested();
    if (!doc) return std::nullopt;
    if (type == CreateDocumentFieldType::MAP) {
        std::optional<DocumentData> map = doc->toJSON();
        if (!map) return std::nullopt;
        return DocumentValue::map(std::move(*map));
    }
    // An empty list read from the service and still empty is kept.
    if (doc->fields.empty() && received && received->type == CreateDocumentFieldType::ARRAY)
        return DocumentValue::list({});
    std::optional<DocumentValue::List> list = doc->toArray();
    if (!list) return std::nullopt;
    return DocumentValue::list(std::move(*list));
}

std::optional<DocumentValue> CreateDocumentField::parsedGeoPoint() const
{
    const GeoTexts geo = geoTexts();
    if (validateGeoPointLatitude(geo.latitude) || validateGeoPointLongitude(geo.longitude)) return std::nullopt;
    const std::optional<double> lat = readNumber(geo.latitude);
    const std::optional<double> lng = readNumber(geo.longitude);
    if (!lat || !lng) return std::nullopt;
    try {
        return DocumentValue(GeoPoint(*lat, *lng));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<DocumentValue> CreateDocumentField::parsedText() const
{
    const QString* text = std::get_if<QString>(&value);
    if (!text) return std::nullopt;
    if (type == CreateDocumentFieldType::TIMESTAMP) {
        const std::optional<Timestamp> t = timestampOfContent(*text);
        if (!t) return std::nullopt;
        return DocumentValue(*t);
    }
    if (type == CreateDocumentFieldType::REFERENCE) {
        ValueInput reference = parseValueInput(ValueInputKind::REFERENCE, *text, referenceDatabase);
        if (!reference) return std::nullopt;
        return DocumentValue(ReceivedValue(std::move(*reference.value)));
    }
    return DocumentValue(*text);
}

QString CreateDocumentField::displayValue()
{
    if (isBytes()) {
        if (!std::holds_alternative<QByteArray>(value)) return QStringLiteral("null");
        return QStringLiteral("Bytes (length %1)").arg(bytesLength());
    }
    switch (type) {
    case CreateDocumentFieldType::GEOPOINT: {
        const GeoTexts geo = geoTexts();
        return QStringLiteral("{lat: %1, long: %2}").arg(geo.latitude, geo.longitude);
    }
    case CreateDocumentFieldType::TIMESTAMP: {
        const QDateTime m = moment();
        return m.isValid() ? VantrelDateFormat::toCurrentFormat(m) : QStringLiteral("null");
    }
    default:
        break;
    }
    if (leftAlone() && received->json.contains("doubleValue")) {
        const Json& d = received->json["doubleValue"];
        if (d.is_number()) return displayDoubleText(d.get<double>());
        if (d.is_string()) return QString::fromStdString(d.get<std::string>());
    }
    const std::optional<DocumentValue> parsed = parsedValue();
    if (!parsed) return QStringLiteral("null");
    if (const auto* r = std::get_if<ReceivedValue>(&parsed->v)) {
        if (r->json.contains("referenceValue"))
            return QString::fromStdString(r->json["referenceValue"].get<std::string>());
        return inputText();
    }
    if (const auto* d = std::get_if<double>(&parsed->v)) return displayDoubleText(*d);
    return parsed->toString();
}

bool CreateDocumentField::validateValues()
{
    return check().has_value();
}

std::optional<DocumentValue> CreateDocumentField::check()
{
    // Every message is worked out again from the content, so that a fixed
    // field loses its message; a map or list checks its nested fields here.
    error.reset();
    latitudeError.reset();
    longitudeError.reset();
    const bool untouched = leftAlone();
    if (type == CreateDocumentFieldType::GEOPOINT && !untouched) {
        const GeoTexts geo = geoTexts();
        latitudeError = validateGeoPointLatitude(geo.latitude);
        longitudeError = validateGeoPointLongitude(geo.longitude);
    }
    std::optional<DocumentValue> value = parsedValue();
    if (key.isEmpty() && hasKey()) {
        error = QStringLiteral("Key is required");
        return std::nullopt;
    }
    if (value) return value;
    if (untouched) {
        error = QStringLiteral("Value is required");
        return std::nullopt;
    }
    switch (type) {
    case CreateDocumentFieldType::NUMBER:
        if (!std::holds_alternative<std::monostate>(this->value))
            error = QStringLiteral("Value is required");
        else if (typedText.isEmpty())
            error = QStringLiteral("Invalid Number");
        else
            error = parseValueInput(numberKind.value_or(ValueInputKind::NUMBER), typedText).error;
        break;
    case CreateDocumentFieldType::REFERENCE:
        error = parseValueInput(ValueInputKind::REFERENCE, inputText(), referenceDatabase).error;
        break;
    case CreateDocumentFieldType::BYTES:
        error = parseValueInput(ValueInputKind::BYTES, typedText).error;
        if (error->isEmpty()) error = QStringLiteral("Value is required");
        break;
    case CreateDocumentFieldType::GEOPOINT:
        error = latitudeError ? latitudeError : longitudeError;
        if (!error) error = QStringLiteral("Invalid GeoPoint format");
        break;
    case CreateDocumentFieldType::TIMESTAMP:
        error = kTimestampRange;
        break;
    default:
        error = QStringLiteral("Value is required");
        break;
    }
    return std::nullopt;
}

std::optional<QString> CreateDocumentField::message() const
{
    if (error) return error;
    if (latitudeError) return latitudeError;
    if (longitudeError) return longitudeError;
    const auto doc = nested();
    if (!doc) return std::nullopt;
    for (size_t i = 0; i < doc->fields.size(); ++i) {
        const auto& f = doc->fields[i];
        const std::optional<QString> inner = f->message();
        if (!inner) continue;
        if (!f->hasKey()) return QString::number(i) + QStringLiteral(": ") + *inner;
        return f->key.isEmpty() ? *inner : f->key + QStringLiteral(": ") + *inner;
    }
    return std::nullopt;
}

std::shared_ptr<CreateDocumentField> CreateDocumentField::dup(CreateDocument* newParent) const
{
    FieldContent content = value;
    if (const auto doc = nested()) content = doc->dup();
    auto copy = std::make_shared<CreateDocumentField>(key, type, std::move(content), newParent);
    copy->numberKind = numberKind;
    copy->typedText = typedText;
    copy->referenceDatabase = newParent ? newParent->database : referenceDatabase;
    if (const auto doc = copy->nested()) doc->database = copy->referenceDatabase;
    return copy;
}

void CreateDocumentField::setType(CreateDocumentFieldType newType)
{
    type = newType;
    resetValue();
}

void CreateDocumentField::setText(const QString& text)
{
    value = text;
}

// An integer literal is written as an integer (every digit kept), anything
// else as a double, unless the switch under the box says which.
void CreateDocumentField::setNumberText(const QString& text)
{
    typedText = text;
    const ValueInput input = parseValueInput(numberKind.value_or(ValueInputKind::NUMBER), text);
    if (!input) {
        error = input.error;
        value = std::monostate();
        return;
    }
    error.reset();
    if (input.value->contains("integerValue"))
        value = QString::fromStdString((*input.value)["integerValue"].get<std::string>());
    else
        value = *MyValue::doubleOf(*input.value);
}

void CreateDocumentField::setNumberKind(std::optional<ValueInputKind> kind)
{
    const QString text = std::holds_alternative<std::monostate>(value) ? typedText : inputText();
    numberKind = kind;
    setNumberText(text);
}

void CreateDocumentField::setReference(const QString& text)
{
    value = text;
    const ValueInput input = parseValueInput(ValueInputKind::REFERENCE, text, referenceDatabase);
    error = input ? std::nullopt : std::optional<QString>(input.error);
}

void CreateDocumentField::setBytesBase64(const QString& text)
{
    typedText = text;
    const ValueInput input = parseValueInput(ValueInputKind::BYTES, text);
    if (!input) {
        error = input.error;
        value = std::monostate();
        return;
    }
    error.reset();
    value = QByteArray::fromBase64(QByteArray::fromStdString((*input.value)["bytesValue"].get<std::string>()));
}

void CreateDocumentField::setBytes(const QByteArray& bytes)
{
    typedText.clear();
    error.reset();
    value = bytes;
}

void CreateDocumentField::setBoolean(bool b)
{
    value = b;
}

GeoTexts CreateDocumentField::geoTexts() const
{
    if (const auto* geo = std::get_if<GeoTexts>(&value)) return *geo;
    return {};
}

// The text stays as typed, wrong or not: the box and the value agree, and
// the coordinate's own message says what is wrong with it.
void CreateDocumentField::setLatitude(const QString& text)
{
    GeoTexts geo = geoTexts();
    latitudeError = validateGeoPointLatitude(text);
    geo.latitude = text;
    value = geo;
}

void CreateDocumentField::setLongitude(const QString& text)
{
    GeoTexts geo = geoTexts();
    longitudeError = validateGeoPointLongitude(text);
    geo.longitude = text;
    value = geo;
}

std::optional<Timestamp> CreateDocumentField::timestamp() const
{
    const QString* text = std::get_if<QString>(&value);
    if (!text) return std::nullopt;
    return timestampOfContent(*text);
}

QDateTime CreateDocumentField::moment() const
{
    const std::optional<Timestamp> t = timestamp();
    if (!t) return {};
    return QDateTime::fromMSecsSinceEpoch(t->seconds() * 1000 + t->nanoseconds() / 1000000);
}

void CreateDocumentField::setTimestampDate(const QDate& day)
{
    const std::optional<Timestamp> t = timestamp();
    const QDateTime m = t ? QDateTime::fromSecsSinceEpoch(t->seconds()) : QDateTime::currentDateTime();
    value = pickedText(day, m.time(), t ? t->nanoseconds() : 0);
    error = timestamp() ? std::nullopt : std::optional<QString>(kTimestampRange);
}

void CreateDocumentField::setTimestampTime(const QTime& time, std::optional<int> nanoseconds)
{
    const std::optional<Timestamp> t = timestamp();
    const QDateTime m = t ? QDateTime::fromSecsSinceEpoch(t->seconds()) : QDateTime::currentDateTime();
    value = pickedText(m.date(), time, nanoseconds.value_or(t ? t->nanoseconds() : 0));
    error = timestamp() ? std::nullopt : std::optional<QString>(kTimestampRange);
}

QString CreateDocumentField::inputText() const
{
    if (const auto* t = std::get_if<QString>(&value)) return *t;
    if (const auto* i = std::get_if<qint64>(&value)) return QString::number(*i);
    if (const auto* d = std::get_if<double>(&value)) return displayDoubleText(*d);
    if (const auto* b = std::get_if<QByteArray>(&value)) return QString::fromLatin1(b->toBase64());
    if (type == CreateDocumentFieldType::NUMBER || type == CreateDocumentFieldType::BYTES) return typedText;
    return {};
}

} // namespace vantrel
