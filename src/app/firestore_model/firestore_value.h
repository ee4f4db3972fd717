#pragma once
// The one typed model of a Firestore value as the REST interface sends it
// ({"integerValue": "42"}, {"bytesValue": "AAE="}, ...), and the one form of
// it for each use: the grid cell, the detailed text (details, JSON tree), the
// CSV field and the plain JSON. Nothing else turns a value into text.
//
// A FirestoreValue is a view: it reads the kind once and refers to the JSON
// it was made from, which must outlive it. Values are exact: integers over
// the whole int64 range, doubles with -0.0, NaN and the infinities, and
// timestamps with the fraction the service sent.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel {

enum class FirestoreValueKind {
    invalid, // not a value object, or one of no known kind
    null,
    boolean,
    integer,
    double_,
    timestamp,
    string,
    bytes,
    reference,
    geoPoint,
    array,
    map,
};

class FirestoreValue {
public:
    using Json = nlohmann::ordered_json;

    explicit FirestoreValue(const Json& rest);
    // A view of a temporary would outlive it.
    explicit FirestoreValue(Json&& rest) = delete;

    FirestoreValueKind kind() const { return kind_; }
    const Json& rest() const { return *rest_; }
    // The content of the kind's member ("42" of {"integerValue": "42"}); nullptr when invalid.
    const Json* member() const { return member_; }

    bool boolean() const;
    // The integer; none when the text the service sent is not one in int64.
    std::optional<qint64> integer() const;
    // The integer's text as sent (exact even when integer() gives none).
    QString integerText() const;
    double number() const;
    // RFC 3339 in UTC ("...Z"), with the fraction digits as sent; a text
    // that is no timestamp comes back unchanged.
    QString timestamp() const;
    // The text of a string, the full resource name of a reference, the
    // base64 text of bytes.
    QString text() const;
    QByteArray bytes() const;
    double latitude() const;
    double longitude() const;
    // The elements of an array, the fields of a map; nullptr when there are none.
    const Json* elements() const;
    const Json* fields() const;

    // The value's REST members for a new value of each kind.
    static Json makeNull();
    static Json makeBoolean(bool value);
    static Json makeInteger(qint64 value);
    static Json makeDouble(double value);
    static Json makeTimestamp(const QString& rfc3339);
    static Json makeString(const QString& value);
    static Json makeBytes(const QByteArray& value);
    static Json makeReference(const QString& resourceName);
    static Json makeGeoPoint(double latitude, double longitude);

    // A double as the service takes it: a JSON number, or the texts "NaN",
    // "Infinity" and "-Infinity" (JSON has no number for them).
    static Json doubleJson(double value);
    // A double as the service sends it (a number or one of those texts).
    static std::optional<double> readDouble(const Json& json);
    // The integer a JSON number is in Firestore: none for an unsigned one
    // above INT64_MAX (Firestore integers are signed 64-bit).
    static std::optional<qint64> integerOfNumber(const Json& number);
    // An RFC 3339 text in UTC with its fraction as written; none when it is
    // not a date-time.
    static std::optional<QString> utcTimestampText(const QString& rfc3339);

private:
    const Json* rest_;
    const Json* member_ = nullptr;
    FirestoreValueKind kind_ = FirestoreValueKind::invalid;
};

// The grid cell: texts as they are, numbers exact, timestamps in RFC 3339 UTC,
// bytes as "bytes (N) " and the start of their base64, references as the
// document path, geo points as "[48.85° N, 2.35° E]", arrays and maps in
// brackets and braces with nested texts quoted ("[]", "{}" when empty),
// null as "null".
QString cellText(const nlohmann::ordered_json& rest);
// The detailed text (the details and the JSON tree): like the cell, but
// bytes in full base64 with their length and references by full resource name.
QString detailText(const nlohmann::ordered_json& rest);
// A label for the kinds JSON has no form of ("Timestamp", "GeoPoint",
// "Reference", "Bytes (12)"); none for the others.
std::optional<QString> kindLabel(const nlohmann::ordered_json& rest);

// The CSV field: none for null (the writer puts the chosen marker), texts as
// they are, numbers exact, booleans true/false, timestamps in RFC 3339 UTC,
// bytes base64, references by full resource name, geo points, arrays and
// maps as compact JSON of their plain values.
std::optional<QString> csvField(const nlohmann::ordered_json& rest);
// The same in UTF-8, appended to `out`; false (nothing appended) for null.
bool appendCsvField(const nlohmann::ordered_json& rest, std::string& out);

// The plain JSON of a value: null, booleans, integers, doubles (NaN and the
// infinities as the service's texts), texts; timestamps, references and bytes
// (base64) as texts; geo points as {"latitude", "longitude"}; arrays and maps.
nlohmann::ordered_json plainJson(const nlohmann::ordered_json& rest);
// The compact text of plainJson, appended to `out` (doubles in their
// display form, which is valid JSON for every finite one).
void appendPlainJson(const nlohmann::ordered_json& rest, std::string& out);
// The JSON the tree viewer shows: plain JSON, but with the kinds JSON lacks
// (timestamps, references, bytes, geo points) as labelled leaves
// (core/labelled_json.h), so that none of them reads as a text or a map.
nlohmann::ordered_json viewJson(const nlohmann::ordered_json& rest);
// viewJson of each field of a map's "fields" object ({} for none).
nlohmann::ordered_json viewFields(const nlohmann::ordered_json* fields);

} // namespace vantrel
