#include "sql/sql_value.h"

#include <mysql.h>

#include <QLocale>
#include <QtEndian>

#include <charconv>
#include <cstring>

#include "sql/sql_records.h"
#include "sql/sql_row.h"

namespace vantrel {

namespace {

constexpr unsigned kBinaryCharset = 63;
constexpr qsizetype kPreviewBytes = 16;

// Reads WKB (either byte order) into WKT; fails on anything malformed.
class WkbReader {
public:
    WkbReader(const char* data, qsizetype size) : p_(reinterpret_cast<const unsigned char*>(data)), end_(p_ + size) { }

    bool geometry(QString& out, bool tagged = true)
    {
        if (++depth_ > 32) return false;
        unsigned char order = 0;
        if (!byte(order) || order > 1) return false;
        little_ = order == 1;
        std::uint32_t type = 0;
        if (!u32(type)) return false;
        static const char* const names[] = {nullptr, "POINT", "LINESTRING", "POLYGON", "MULTIPOINT", "MULTILINESTRING",
            "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
        if (type < 1 || type > 7) return false;
        if (tagged) out += QLatin1String(names[type]);
        bool ok = true;
        switch (type) {
        case 1:
            out += QLatin1Char('(');
            ok = point(out);
            out += QLatin1Char(')');
            break;
        case 2:
            ok = points(out);
            break;
        case 3:
            ok = rings(out);
            break;
        case 4:
        case 5:
        case 6: {
            std::uint32_t n = 0;
            if (!u32(n)) return false;
            out += QLatin1Char('(');
            for (std::uint32_t i = 0; i < n && ok; ++i) {
                if (i) out += QLatin1Char(',');
                QString part;
                ok = geometry(part, false);
                out += type == 4 ? QLatin1Char('(') + part + QLatin1Char(')') : part;
            }
            out += QLatin1Char(')');
            break;
        }
        case 7: {
            std::uint32_t n = 0;
            if (!u32(n)) return false;
            out += QLatin1Char('(');
            for (std::uint32_t i = 0; i < n && ok; ++i) {
                if (i) out += QLatin1Char(',');
                ok = geometry(out);
            }
            out += QLatin1Char(')');
            break;
        }
        }
        --depth_;
        return ok;
    }
    bool atEnd() const { return p_ == end_; }

private:
    bool byte(unsigned char& b)
    {
        if (p_ >= end_) return false;
        b = *p_++;
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        if (end_ - p_ < 4) return false;
        v = little_ ? qFromLittleEndian<std::uint32_t>(p_) : qFromBigEndian<std::uint32_t>(p_);
        p_ += 4;
        return true;
    }
    bool f64(double& v)
    {
        if (end_ - p_ < 8) return false;
        const std::uint64_t bits = little_ ? qFromLittleEndian<std::uint64_t>(p_) : qFromBigEndian<std::uint64_t>(p_);
        std::memcpy(&v, &bits, sizeof v);
        p_ += 8;
        return true;
    }
    // The shortest text that reads back as the same double.
    static void number(QString& out, double v)
    {
        char buffer[32];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        out += QLatin1String(buffer, r.ptr - buffer);
    }
    bool point(QString& out)
    {
        double x = 0;
        double y = 0;
        if (!f64(x) || !f64(y)) return false;
        number(out, x);
        out += QLatin1Char(' ');
        number(out, y);
        return true;
    }
    bool points(QString& out)
    {
        std::uint32_t n = 0;
        if (!u32(n) || std::uint64_t(n) * 16 > std::uint64_t(end_ - p_)) return false;
        out += QLatin1Char('(');
        for (std::uint32_t i = 0; i < n; ++i) {
            if (i) out += QLatin1Char(',');
            if (!point(out)) return false;
        }
        out += QLatin1Char(')');
        return true;
    }
    bool rings(QString& out)
    {
        std::uint32_t n = 0;
        if (!u32(n)) return false;
        out += QLatin1Char('(');
        for (std::uint32_t i = 0; i < n; ++i) {
            if (i) out += QLatin1Char(',');
            if (!points(out)) return false;
        }
        out += QLatin1Char(')');
        return true;
    }

    const unsigned char* p_;
    const unsigned char* end_;
    bool little_ = true;
    int depth_ = 0;
};

} // namespace

SQLValueKind sqlValueKindOfField(int type, unsigned flags, unsigned charsetnr, bool json)
{
    const bool isUnsigned = flags & UNSIGNED_FLAG;
    switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
        return isUnsigned ? SQLValueKind::UNSIGNED : SQLValueKind::SIGNED;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return SQLValueKind::DECIMAL;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return SQLValueKind::DOUBLE;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return SQLValueKind::DATE;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
        return SQLValueKind::TIME;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
        return SQLValueKind::DATETIME;
    case MYSQL_TYPE_YEAR:
        return SQLValueKind::YEAR;
    case MYSQL_TYPE_BIT:
        return SQLValueKind::BIT;
    case MYSQL_TYPE_JSON:
        return SQLValueKind::JSON;
    case MYSQL_TYPE_GEOMETRY:
        return SQLValueKind::SPATIAL;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
        if (charsetnr == kBinaryCharset && !(flags & (ENUM_FLAG | SET_FLAG))) return SQLValueKind::BYTES;
        return json ? SQLValueKind::JSON : SQLValueKind::TEXT;
    default:
        return SQLValueKind::TEXT;
    }
}

SQLValueKind sqlValueKindOf(const SQLColumn& column)
{
    const QString type = column.dataType.toLower();
    const QString full = column.columnType.toLower();
    if (column.binary) return SQLValueKind::BYTES;
    if (type == QLatin1String("tinyint") || type == QLatin1String("smallint") || type == QLatin1String("mediumint")
        || type == QLatin1String("int") || type == QLatin1String("integer") || type == QLatin1String("bigint"))
        return full.contains(QLatin1String("unsigned")) ? SQLValueKind::UNSIGNED : SQLValueKind::SIGNED;
    if (type == QLatin1String("decimal") || type == QLatin1String("numeric")) return SQLValueKind::DECIMAL;
    if (type == QLatin1String("float") || type == QLatin1String("double") || type == QLatin1String("real"))
        return SQLValueKind::DOUBLE;
    if (type == QLatin1String("date")) return SQLValueKind::DATE;
    if (type == QLatin1String("time")) return SQLValueKind::TIME;
    if (type == QLatin1String("datetime") || type == QLatin1String("timestamp")) return SQLValueKind::DATETIME;
    if (type == QLatin1String("year")) return SQLValueKind::YEAR;
    if (type == QLatin1String("bit")) return SQLValueKind::BIT;
    if (type == QLatin1String("json") || column.json) return SQLValueKind::JSON;
    static const QStringList spatial{QStringLiteral("geometry"), QStringLiteral("point"), QStringLiteral("linestring"),
        QStringLiteral("polygon"), QStringLiteral("multipoint"), QStringLiteral("multilinestring"),
        QStringLiteral("multipolygon"), QStringLiteral("geometrycollection"), QStringLiteral("geomcollection")};
    if (spatial.contains(type)) return SQLValueKind::SPATIAL;
    return SQLValueKind::TEXT;
}

// A text may carry bytes that are no UTF-8 as sqlBinaryText() writes them.
SQLValue::SQLValue(const QString& text) : null_(false), raw_(sqlBinaryBytes(text)) { }

SQLValue::SQLValue(const char* utf8) : null_(utf8 == nullptr), raw_(utf8) { }

SQLValue::SQLValue(const std::optional<QString>& text)
    : null_(!text), raw_(text ? sqlBinaryBytes(*text) : QByteArray())
{ }

SQLValue::SQLValue(SQLValueKind kind, QByteArray raw) : kind_(kind), null_(false), raw_(std::move(raw)) { }

SQLValue SQLValue::null(SQLValueKind kind)
{
    SQLValue value;
    value.kind_ = kind;
    return value;
}

SQLValue SQLValue::geometryText(const QString& wkt, std::uint32_t srid)
{
    SQLValue value(SQLValueKind::GEOMETRY_TEXT, wkt.toUtf8());
    value.srid_ = srid;
    return value;
}

std::optional<QString> SQLValue::text() const
{
    if (null_) return std::nullopt;
    switch (kind_) {
    case SQLValueKind::BYTES:
        // Every byte kept (sqlBinaryBytes() gives them back), as keys travel.
        return sqlBinaryText(raw_.constData(), raw_.size());
    case SQLValueKind::BIT:
    case SQLValueKind::SPATIAL:
        return editorText();
    default:
        return QString::fromUtf8(raw_);
    }
}

std::uint32_t SQLValue::srid() const
{
    if (kind_ == SQLValueKind::GEOMETRY_TEXT) return srid_;
    if (kind_ != SQLValueKind::SPATIAL || raw_.size() < 4) return 0;
    return qFromLittleEndian<std::uint32_t>(raw_.constData());
}

QString sqlHexPreview(const QByteArray& bytes)
{
    const QString count = bytes.size() == 1
        ? QStringLiteral("1 byte")
        : QStringLiteral("%1 bytes").arg(QLocale(QLocale::English).toString(qlonglong(bytes.size())));
    if (bytes.size() <= kPreviewBytes)
        return QStringLiteral("0x%1 (%2)").arg(QString::fromLatin1(bytes.toHex().toUpper()), count);
    return QStringLiteral("0x%1\u2026 (%2)").arg(QString::fromLatin1(bytes.left(kPreviewBytes).toHex().toUpper()), count);
}

std::optional<QString> sqlGeometryWkt(const QByteArray& internal)
{
    if (internal.size() < 4 + 5) return std::nullopt;
    WkbReader reader(internal.constData() + 4, internal.size() - 4);
    QString out;
    if (!reader.geometry(out) || !reader.atEnd()) return std::nullopt;
    return out;
}

QString sqlBitDigits(const QByteArray& raw)
{
    QString digits;
    for (const char c : raw) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool set = (static_cast<unsigned char>(c) >> bit) & 1;
            if (set || !digits.isEmpty()) digits += set ? QLatin1Char('1') : QLatin1Char('0');
        }
    }
    return digits.isEmpty() ? QStringLiteral("0") : digits;
}

std::optional<QByteArray> sqlBitBytes(const QString& digits, int bits)
{
    QString text = digits.trimmed();
    if (text.startsWith(QLatin1String("b'")) && text.endsWith(QLatin1Char('\''))) text = text.mid(2, text.size() - 3);
    if (text.isEmpty()) return std::nullopt;
    for (const QChar c : text)
        if (c != QLatin1Char('0') && c != QLatin1Char('1')) return std::nullopt;
    while (text.size() > 1 && text.front() == QLatin1Char('0')) text.remove(0, 1);
    if (text.size() > bits && !(text == QLatin1String("0"))) return std::nullopt;
    const int bytes = std::max(1, (bits + 7) / 8);
    QByteArray out(bytes, '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[text.size() - 1 - i] != QLatin1Char('1')) continue;
        out[bytes - 1 - i / 8] = char(static_cast<unsigned char>(out[bytes - 1 - i / 8]) | (1u << (i % 8)));
    }
    return out;
}

QString SQLValue::cellText() const
{
    if (null_) return QString();
    switch (kind_) {
    case SQLValueKind::BYTES:
        return sqlHexPreview(raw_);
    case SQLValueKind::BIT:
        return QStringLiteral("b'%1'").arg(sqlBitDigits(raw_));
    case SQLValueKind::SPATIAL: {
        const std::optional<QString> wkt = sqlGeometryWkt(raw_);
        return wkt ? *wkt : sqlHexPreview(raw_);
    }
    default: {
        QString text = QString::fromUtf8(raw_);
        return text.isNull() ? QStringLiteral("") : text;
    }
    }
}

QString SQLValue::editorText() const
{
    if (null_) return QStringLiteral("");
    switch (kind_) {
    case SQLValueKind::BYTES:
        return QString::fromLatin1(raw_.toHex(' ').toUpper());
    case SQLValueKind::BIT:
        return sqlBitDigits(raw_);
    case SQLValueKind::SPATIAL:
        return sqlGeometryWkt(raw_).value_or(QString());
    default: {
        QString text = QString::fromUtf8(raw_);
        return text.isNull() ? QStringLiteral("") : text;
    }
    }
}

void sqlAppendCsvField(QByteArray& out, const char* bytes, qsizetype length)
{
    bool quote = false;
    for (qsizetype i = 0; i < length && !quote; ++i) {
        const char c = bytes[i];
        quote = c == ',' || c == '"' || c == '\n' || c == '\r';
    }
    if (!quote) {
        out.append(bytes, length);
        return;
    }
    out.append('"');
    for (qsizetype i = 0; i < length; ++i) {
        if (bytes[i] == '"') out.append('"');
        out.append(bytes[i]);
    }
    out.append('"');
}

QByteArray SQLValue::csvField(const QByteArray& nullMarker) const
{
    if (null_) return nullMarker;
    QByteArray text;
    switch (kind_) {
    case SQLValueKind::BYTES:
        text = "0x" + raw_.toHex().toUpper();
        break;
    case SQLValueKind::BIT:
        text = "b'" + sqlBitDigits(raw_).toLatin1() + "'";
        break;
    case SQLValueKind::SPATIAL:
        text = sqlGeometryWkt(raw_).value_or(QString()).toUtf8();
        if (text.isEmpty()) text = "0x" + raw_.toHex().toUpper();
        break;
    default:
        text = raw_;
        break;
    }
    QByteArray out;
    // A text that reads as the NULL marker is quoted, so that the two stay apart.
    if (!nullMarker.isEmpty() && text == nullMarker) return '"' + text + '"';
    if (nullMarker.isEmpty() && text.isEmpty()) return QByteArrayLiteral("\"\"");
    sqlAppendCsvField(out, text.constData(), text.size());
    return out;
}

} // namespace vantrel
