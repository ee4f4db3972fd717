#include "sql/sql_export.h"
#include "core/save_file.h"

#include <QSaveFile>
#include <QSet>
#include <QUtf8StringView>
#include <cstring>
#include <stdexcept>

namespace vantrel {

namespace {

// The largest integer every double holds exactly, and each below it.
constexpr std::uint64_t kExactInDouble = std::uint64_t(1) << 53;
// Decimal digits a double keeps exactly through text and back.
constexpr int kDoubleDigits = 15;

void appendJsonString(QByteArray& out, const char* bytes, qsizetype length)
{
    static const char hex[] = "0123456789abcdef";
    bool ascii = true;
    const qsizetype start = out.size();
    out.append('"');
    for (qsizetype i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 0xF]);
            } else {
                ascii = ascii && c < 0x80;
                out.append(char(c));
            }
        }
    }
    out.append('"');
    // A JSON text is UTF-8: a value that is not keeps its characters as the
    // text shows them, the undecodable ones as U+FFFD.
    if (!ascii && !QUtf8StringView(bytes, length).isValidUtf8()) {
        out.truncate(start);
        const QByteArray valid = QString::fromUtf8(bytes, length).toUtf8();
        appendJsonString(out, valid.constData(), valid.size());
    }
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(const char* s, qsizetype n)
{
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    if (i < n && s[i] == '-') ++i;
    if (i < n && s[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == n;
}

// A DECIMAL's text as a JSON number (leading zeros dropped) when it has no
// more significant digits than a double keeps; none otherwise.
std::optional<QByteArray> decimalAsJson(const char* s, qsizetype n)
{
    qsizetype i = 0;
    QByteArray number;
    if (i < n && s[i] == '-') {
        number.append('-');
        ++i;
    }
    while (i + 1 < n && s[i] == '0' && s[i + 1] != '.') ++i;
    int significant = 0;
    bool leading = true;
    const qsizetype from = i;
    for (; i < n; ++i) {
        const char c = s[i];
        if (c == '.') continue;
        if (c < '0' || c > '9') return std::nullopt;
        if (c != '0') leading = false;
        if (!leading) ++significant;
    }
    number.append(s + from, n - from);
    if (significant > kDoubleDigits || !isJsonNumber(number.constData(), number.size())) return std::nullopt;
    return number;
}

} // namespace

QString sqlCannotWrite(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot write %1: %2").arg(path, reason);
}

SQLExportWriter::SQLExportWriter(SQLExportOptions options, std::shared_ptr<const SQLResultColumns> columns)
    : options_(std::move(options)), columns_(std::move(columns))
{
    if (options_.format != SQLExportFormat::JSON_LINES) return;
    // Two columns of one name ("SELECT 1 a, 2 a") would give one key twice.
    QSet<QString> used;
    for (const QString& name : columns_->names()) {
        QString key = name;
        for (int n = 2; used.contains(key); ++n) key = QStringLiteral("%1 (%2)").arg(name).arg(n);
        used.insert(key);
        QByteArray quoted;
        const QByteArray utf8 = key.toUtf8();
        appendJsonString(quoted, utf8.constData(), utf8.size());
        jsonKeys_.push_back(quoted + ':');
    }
}

void SQLExportWriter::appendHeader(QByteArray& out) const
{
    if (options_.format != SQLExportFormat::CSV) return;
    const QStringList& names = columns_->names();
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) out.append(',');
        const QByteArray name = names[i].toUtf8();
        sqlAppendCsvField(out, name.constData(), name.size());
    }
    out.append('\n');
}

void SQLExportWriter::appendCell(QByteArray& out, int column, const char* bytes, qsizetype length) const
{
    const SQLValueKind kind = columns_->kind(column);
    if (options_.format == SQLExportFormat::JSON_LINES) {
        out.append(column == 0 ? '{' : ',');
        out.append(jsonKeys_[std::size_t(column)]);
        appendJson(out, kind, bytes, length);
        return;
    }
    if (column > 0) out.append(',');
    const QByteArray& marker = options_.nullMarker;
    if (!bytes) {
        out.append(marker);
    } else if (kind == SQLValueKind::BYTES || kind == SQLValueKind::BIT || kind == SQLValueKind::SPATIAL || length == 0
        || (length == marker.size() && std::memcmp(bytes, marker.constData(), size_t(length)) == 0)) {
        // Bytes as hex, geometry as WKT; a text that reads as the NULL marker quoted.
        out.append(SQLValue(kind, QByteArray(bytes, length)).csvField(marker));
    } else {
        sqlAppendCsvField(out, bytes, length);
    }
}

void SQLExportWriter::endRow(QByteArray& out) const
{
    if (options_.format == SQLExportFormat::JSON_LINES) out.append(columns_->names().isEmpty() ? "{}" : "}");
    out.append('\n');
}

void SQLExportWriter::appendJson(QByteArray& out, SQLValueKind kind, const char* bytes, qsizetype length) const
{
    if (!bytes) {
        out.append("null");
        return;
    }
    switch (kind) {
    case SQLValueKind::SIGNED:
    case SQLValueKind::UNSIGNED:
    case SQLValueKind::YEAR: {
        const QByteArray text(bytes, length);
        bool ok = false;
        if (kind == SQLValueKind::UNSIGNED) {
            const qulonglong value = text.toULongLong(&ok);
            if (ok && value <= kExactInDouble) {
                out.append(QByteArray::number(value));
                return;
            }
        } else {
            const qlonglong value = text.toLongLong(&ok);
            if (ok && value <= qlonglong(kExactInDouble) && value >= -qlonglong(kExactInDouble)) {
                out.append(QByteArray::number(value));
                return;
            }
        }
        break;
    }
    case SQLValueKind::DECIMAL:
        if (const std::optional<QByteArray> number = decimalAsJson(bytes, length)) {
            out.append(*number);
            return;
        }
        break;
    case SQLValueKind::DOUBLE:
        // The server writes a double with the fewest digits that read back as it.
        if (isJsonNumber(bytes, length)) {
            out.append(bytes, length);
            return;
        }
        break;
    case SQLValueKind::BIT: {
        std::uint64_t value = 0;
        for (qsizetype i = 0; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        if (value <= kExactInDouble) {
            out.append(QByteArray::number(value));
        } else {
            const QByteArray digits = QByteArray::number(value);
            appendJsonString(out, digits.constData(), digits.size());
        }
        return;
    }
    case SQLValueKind::BYTES: {
        const QByteArray base64 = QByteArray(bytes, length).toBase64();
        appendJsonString(out, base64.constData(), base64.size());
        return;
    }
    case SQLValueKind::SPATIAL: {
        const std::optional<QString> wkt = sqlGeometryWkt(QByteArray(bytes, length));
        const QByteArray text = wkt ? wkt->toUtf8() : QByteArray(bytes, length).toBase64();
        appendJsonString(out, text.constData(), text.size());
        return;
    }
    default:
        break;
    }
    appendJsonString(out, bytes, length);
}

std::uint64_t sqlExportRows(const QString& path, const SQLExportOptions& options,
    const std::shared_ptr<const SQLResultColumns>& columns,
    const std::vector<std::shared_ptr<const SQLResultData>>& chunks)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(sqlCannotWrite(path, file.errorString()).toStdString());
    const SQLExportWriter writer(options, columns);
    QByteArray buffer;
    constexpr qsizetype kFlushAt = 1 << 20;
    writer.appendHeader(buffer);
    std::uint64_t written = 0;
    bool failed = false;
    const int n = int(columns->names().size());
    for (const auto& chunk : chunks) {
        for (std::size_t row = 0; row < chunk->rowCount() && !failed; ++row) {
            for (int c = 0; c < n; ++c) {
                const std::optional<QByteArrayView> cell = chunk->cellView(row, c);
                writer.appendCell(buffer, c, cell ? cell->data() : nullptr, cell ? cell->size() : 0);
            }
            writer.endRow(buffer);
            ++written;
            if (buffer.size() >= kFlushAt) {
                failed = file.write(buffer) != buffer.size();
                buffer.clear();
            }
        }
    }
    if (!failed) failed = file.write(buffer) != buffer.size() || !commitWhole(file);
    if (failed) throw std::runtime_error(sqlCannotWrite(path, writeFailureReason(file)).toStdString());
    return written;
}

} // namespace vantrel
