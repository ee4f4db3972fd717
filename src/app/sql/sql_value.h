#pragma once
// One MySQL value with the kind of its column, and the one projection of it
// for each use: the grid's and the console's cell text, the editor's text,
// a CSV field. The value keeps the bytes the server sent (for a spatial
// column its internal form: the SRID, then WKB), so that what is not edited
// is written back exactly as it was read, and bytes never become text.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <ostream>

namespace vantrel {

struct SQLColumn;

enum class SQLValueKind : std::uint8_t {
    TEXT, // character data (also ENUM and SET values)
    SIGNED,
    UNSIGNED,
    DECIMAL, // exact, kept as the server's digits
    DOUBLE,
    DATE,
    TIME,
    DATETIME, // DATETIME and TIMESTAMP
    YEAR,
    BYTES, // BINARY, VARBINARY, BLOB, binary-collated text
    BIT,
    JSON,
    SPATIAL, // the server's internal form: 4-byte SRID (little-endian) + WKB
    GEOMETRY_TEXT, // a geometry typed as WKT, to be written with its SRID
};

// The kind of a result column, from what the client library reports of it.
SQLValueKind sqlValueKindOfField(int type, unsigned flags, unsigned charsetnr, bool json);
// The kind of a table column, from the catalogue.
SQLValueKind sqlValueKindOf(const SQLColumn& column);

class SQLValue {
public:
    // NULL.
    SQLValue() = default;
    SQLValue(std::nullopt_t) { }
    // Text (UTF-8 when written).
    SQLValue(const QString& text);
    SQLValue(const char* utf8);
    SQLValue(const std::optional<QString>& text);
    // A value of `kind` with the server's bytes.
    SQLValue(SQLValueKind kind, QByteArray raw);

    static SQLValue null(SQLValueKind kind);
    static SQLValue bytes(QByteArray bytes) { return SQLValue(SQLValueKind::BYTES, std::move(bytes)); }
    // A geometry given as WKT, to be written as ST_GeomFromText(wkt, srid).
    static SQLValue geometryText(const QString& wkt, std::uint32_t srid);

    SQLValueKind kind() const { return kind_; }
    bool isNull() const { return null_; }
    // The bytes as the server sent them (or as they are to be sent).
    const QByteArray& raw() const { return raw_; }
    // The value as text; none for NULL. BYTES give the byte-keeping text of
    // sqlBinaryText(), BIT its digits, SPATIAL its WKT.
    std::optional<QString> text() const;

    // The SRID of a spatial value.
    std::uint32_t srid() const;

    // The grid's, the console's and the clipboard's text; a null QString for NULL.
    QString cellText() const;
    // The text an editor starts from: for BYTES the hex digits, for BIT the
    // binary digits, for SPATIAL the WKT; empty for NULL.
    QString editorText() const;
    // One CSV field (quoted when it needs to be); NULL as `nullMarker` unquoted.
    QByteArray csvField(const QByteArray& nullMarker) const;

    // Same NULL-ness and the same bytes: the server would store the same.
    bool operator==(const SQLValue& other) const { return null_ == other.null_ && (null_ || raw_ == other.raw_); }

private:
    SQLValueKind kind_ = SQLValueKind::TEXT;
    bool null_ = true;
    QByteArray raw_;
    std::uint32_t srid_ = 0; // GEOMETRY_TEXT only
};

// For test failures: the kind's number and the bytes in hex.
inline void PrintTo(const SQLValue& value, std::ostream* out)
{
    if (value.isNull()) {
        *out << "NULL";
        return;
    }
    *out << "kind " << int(value.kind()) << " 0x" << value.raw().toHex().toStdString() << " \"" << value.raw().toStdString()
         << "\"";
}

// "0x0AFF (2 bytes)", with only the first bytes for a long value.
QString sqlHexPreview(const QByteArray& bytes);
// The WKT of a geometry in the server's internal form; none when it is not one.
std::optional<QString> sqlGeometryWkt(const QByteArray& internal);
// The binary digits of a BIT value without leading zeros ("0" for none set).
QString sqlBitDigits(const QByteArray& raw);
// The bytes of a BIT value of `bits` bits from binary digits; none when the
// text is not binary digits or holds more than `bits` of them.
std::optional<QByteArray> sqlBitBytes(const QString& digits, int bits);
// Appends one CSV field: quoted when it holds a comma, a quote or a line break.
void sqlAppendCsvField(QByteArray& out, const char* bytes, qsizetype length);

} // namespace vantrel
