#pragma once
// One field of the document form: key, kind, content as the inputs leave it,
// and the message of its last check. A field read from a stored document also
// remembers what it held, so that a field the user left alone is written back
// exactly as it was read (every digit of a timestamp or an integer, NaN,
// bytes, references).
#include <QDate>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "admin/firestore/timestamp.h"
#include "admin/firestore/value.h"
#include "firestore_model/create_document_field_type.h"
#include "firestore_model/value_input.h"

namespace vantrel {

class CreateDocument;

struct GeoTexts {
    QString latitude;
    QString longitude;
    bool operator==(const GeoTexts& o) const = default;
};

// The content by kind: STRING a text; NUMBER an integer, a double or an
// integer's decimal text (none after an invalid entry); BOOLEAN a bool;
// MAP / ARRAY the nested document; NULL none; TIMESTAMP microseconds since the
// epoch as decimal text, or an RFC 3339 text as received; GEOPOINT two texts;
// REFERENCE the document path as typed; BYTES the bytes (none after an
// invalid base64 entry).
using FieldContent = std::variant<std::monostate, QString, qint64, double, bool, std::shared_ptr<CreateDocument>,
    GeoTexts, QByteArray>;

// "Invalid Number" unless `text` is a floating-point number.
std::optional<QString> validateNumber(const QString& text);
// "Invalid GeoPoint format" / "Latitude must be between -90 and 90".
std::optional<QString> validateGeoPointLatitude(const QString& text);
// "Invalid GeoPoint format" / "Longitude must be between -180 and 180".
std::optional<QString> validateGeoPointLongitude(const QString& text);
// The instant of a TIMESTAMP content (microseconds text or RFC 3339 text);
// none when unreadable or outside 0001-01-01 to 9999-12-31.
std::optional<Timestamp> timestampOfContent(const QString& content);

class CreateDocumentField {
public:
    CreateDocumentField(
        QString key, CreateDocumentFieldType type, FieldContent value, CreateDocument* parent = nullptr);
    // A field of `type` with the content a type change gives it.
    static std::shared_ptr<CreateDocumentField> make(
        QString key, CreateDocumentFieldType type, CreateDocument* parent = nullptr);

    QString key;
    CreateDocumentFieldType type;
    FieldContent value;
    CreateDocument* parent; // the document whose `fields` hold this field
    // The message under the row; for a GEOPOINT also each coordinate's own,
    // shown under its box.
    std::optional<QString> error;
    std::optional<QString> latitudeError;
    std::optional<QString> longitudeError;

    // What the field held when it was read (edit mode): the value object,
    // and the kind and content the form gave it.
    struct Received {
        nlohmann::ordered_json json;
        CreateDocumentFieldType type;
        FieldContent content;
    };
    std::optional<Received> received;
    // NUMBER: the kind the user chose under the box (INTEGER or DOUBLE);
    // none while the typed text decides.
    std::optional<ValueInputKind> numberKind;
    // NUMBER and BYTES: the last text typed, which the content may not hold
    // (a number out of range, base64 that does not decode).
    QString typedText;
    // projects/P/databases/D: the database a REFERENCE points into.
    QString referenceDatabase;

    // The value to write, or none when the content cannot give one.
    std::optional<DocumentValue> parsedValue() const;
    // The text of the field's table cell (runs the nested checks of a map or list).
    QString displayValue();
    // Whether the field can be written; sets its messages (and those of its
    // nested fields) on the way.
    bool validateValues();
    // The checks of validateValues, giving the value to write.
    std::optional<DocumentValue> check();
    // The first message of this field or of a nested one ("key: message").
    std::optional<QString> message() const;
    // Clears the message and sets the content a type change gives.
    void resetValue();
    std::shared_ptr<CreateDocumentField> dup(CreateDocument* newParent) const;

    // A field read from the service and not changed since.
    bool leftAlone() const;
    bool isBytes() const { return type == CreateDocumentFieldType::BYTES; }
    qsizetype bytesLength() const;
    // NUMBER: "integer" or "double", the kind the value is written as.
    QString numberKindName() const;
    std::shared_ptr<CreateDocument> nested() const;
    // Whether the key input shows (not for list elements).
    bool hasKey() const;

    // The inputs.
    void setType(CreateDocumentFieldType newType);
    void setText(const QString& text);
    void setNumberText(const QString& text);
    // The switch under a NUMBER box: INTEGER or DOUBLE, or none for the text to decide.
    void setNumberKind(std::optional<ValueInputKind> kind);
    void setReference(const QString& text);
    void setBytesBase64(const QString& text);
    void setBytes(const QByteArray& bytes);
    void setBoolean(bool value);
    void setLatitude(const QString& text);
    void setLongitude(const QString& text);
    // The date picker: that day (local) at the moment's time of day, seconds
    // and fraction included.
    void setTimestampDate(const QDate& day);
    // The time picker: the moment's day at that time (local, to the second);
    // the fraction becomes `nanoseconds` when given, else it is kept.
    void setTimestampTime(const QTime& time, std::optional<int> nanoseconds = std::nullopt);
    // The instant of a TIMESTAMP field; none when unreadable.
    std::optional<Timestamp> timestamp() const;
    // The moment of a TIMESTAMP field, local time; invalid when unreadable.
    QDateTime moment() const;
    // The text the value input starts with (STRING, NUMBER, REFERENCE, BYTES as base64).
    QString inputText() const;
    GeoTexts geoTexts() const;

private:
    // parsedValue of the kinds that take more than a look at `value`.
    std::optional<DocumentValue> parsedNumber() const;
    std::optional<DocumentValue> parsedNested() const;
    std::optional<DocumentValue> parsedGeoPoint() const;
    std::optional<DocumentValue> parsedText() const;
};

} // namespace vantrel
