#pragma once
// What a person types for a value of a chosen kind, read into the service's
// REST value object ({"integerValue": "42"}), and the text an existing value
// is edited as. The document form and the filter builder both read typed
// values here, so that a text means the same value in both.
#include <QByteArray>
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantrel {

// The kinds a value can be typed as. NUMBER decides by the text: an integer
// literal is an INTEGER, a decimal point, an exponent or NaN / Infinity /
// -Infinity make a DOUBLE. Maps and arrays are not typed as one text.
enum class ValueInputKind { STRING, NUMBER, INTEGER, DOUBLE, BOOLEAN, NULL_VALUE, TIMESTAMP, GEOPOINT, REFERENCE, BYTES };

// A value object, or the message that says why the text gives none.
struct ValueInput {
    std::optional<nlohmann::ordered_json> value;
    QString error;
    explicit operator bool() const { return value.has_value(); }
};

// Reads `text` as a value of `kind`:
// - STRING: the text as it is (nothing trimmed).
// - INTEGER: an optional sign and digits, exact over the whole 64-bit range.
// - DOUBLE: a number in the C locale (sign, digits, point, exponent), or NaN,
//   Infinity and -Infinity as the grid shows them.
// - NUMBER: INTEGER or DOUBLE, as numberKindOf says.
// - BOOLEAN: true or false (any letter case).
// - NULL_VALUE: the text is ignored.
// - TIMESTAMP: RFC 3339 (2024-03-04T17:06:07.123456Z, or an offset such as
//   +02:00), up to nine fraction digits, between 0001-01-01 and 9999-12-31 UTC;
//   written in UTC.
// - GEOPOINT: "latitude, longitude".
// - REFERENCE: a document path of `database` ("cities/SF", "/cities/SF", or
//   the full name projects/P/databases/D/documents/cities/SF), written as the
//   full name.
// - BYTES: standard base64 (padding optional).
// `database` is projects/P/databases/D; without it a reference is refused.
ValueInput parseValueInput(ValueInputKind kind, const QString& text, const QString& database = {});

// A geo point from its two coordinates, each checked on its own.
ValueInput parseGeoPointInput(const QString& latitude, const QString& longitude);
// The message of one coordinate, or none when it is valid.
std::optional<QString> latitudeProblem(const QString& text);
std::optional<QString> longitudeProblem(const QString& text);

// Bytes as they are (a file's content), as a value object.
nlohmann::ordered_json bytesValueOf(const QByteArray& bytes);

// INTEGER for an integer literal, DOUBLE for anything else.
ValueInputKind numberKindOf(const QString& text);

// An existing value as the kind and text parseValueInput reads back to the
// same value (a reference of another database gives its full name, which
// parseValueInput refuses). None for maps, arrays and what is not a value.
struct ValueInputText {
    ValueInputKind kind;
    QString text;
};
std::optional<ValueInputText> valueInputText(const nlohmann::ordered_json& value, const QString& database = {});

// Why `id` cannot be a document (or collection) id; none when it can: empty,
// holds "/", is "." or "..", matches __.*__, or is longer than 1,500 bytes.
std::optional<QString> documentIdProblem(const QString& id);

} // namespace vantrel
