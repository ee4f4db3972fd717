#include "sql/sql_row.h"

#include <stdexcept>

namespace vantrel {

namespace {

constexpr char16_t kEscapedByte = 0xDC00;

// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or 0.
int utf8SequenceLength(const unsigned char* p, qsizetype left)
{
    const unsigned char c = p[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

} // namespace

QString sqlBinaryText(const char* bytes, qsizetype length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    QString text;
    text.reserve(length);
    qsizetype i = 0;
    while (i < length) {
        const int n = utf8SequenceLength(p + i, length - i);
        if (n == 0) {
            text += QChar(char16_t(kEscapedByte + p[i]));
            ++i;
        } else {
            text += QString::fromUtf8(bytes + i, n);
            i += n;
        }
    }
    return text;
}

QByteArray sqlBinaryBytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype plain = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A low surrogate that no high one precedes stands for one byte.
        const bool pairedLow = i > 0 && QChar::isHighSurrogate(text[i - 1].unicode());
        if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF && !pairedLow) {
            bytes += QStringView(text).mid(plain, i - plain).toUtf8();
            bytes += char(c - kEscapedByte);
            plain = i + 1;
        }
    }
    bytes += QStringView(text).mid(plain).toUtf8();
    return bytes;
}

SQLResultColumns::SQLResultColumns(QStringList names, std::vector<SQLValueKind> kinds)
    : names_(std::move(names)), kinds_(std::move(kinds))
{
    for (int i = static_cast<int>(names_.size()) - 1; i >= 0; --i) byFoldedName_[names_[i].toCaseFolded()] = i;
}

int SQLResultColumns::indexOf(const QString& name) const
{
    return byFoldedName_.value(name.toCaseFolded(), -1);
}

SQLResultData::SQLResultData(std::shared_ptr<const SQLResultColumns> columns) : columns_(std::move(columns))
{ }

void SQLResultData::reserve(std::size_t rows, qsizetype bytes)
{
    const std::size_t cells = rows * static_cast<std::size_t>(columnCount());
    ends_.reserve(cells);
    nulls_.reserve(cells);
    bytes_.reserve(bytes);
}

void SQLResultData::appendNull()
{
    ends_.push_back(bytes_.size());
    nulls_.push_back(true);
}

void SQLResultData::appendValue(const char* utf8, qsizetype length)
{
    bytes_.append(utf8, length);
    ends_.push_back(bytes_.size());
    nulls_.push_back(false);
}

std::size_t SQLResultData::rowCount() const
{
    const int n = columnCount();
    return n == 0 ? 0 : ends_.size() / static_cast<std::size_t>(n);
}

std::optional<QString> SQLResultData::cell(std::size_t row, int column) const
{
    const int n = columnCount();
    if (column < 0 || column >= n) throw std::out_of_range("No such column in the result");
    const std::size_t i = row * static_cast<std::size_t>(n) + static_cast<std::size_t>(column);
    if (nulls_.at(i)) return std::nullopt;
    const qsizetype begin = i == 0 ? 0 : ends_[i - 1];
    if (columns_->isBinary(column)) return sqlBinaryText(bytes_.constData() + begin, ends_[i] - begin);
    return QString::fromUtf8(bytes_.constData() + begin, ends_[i] - begin);
}

std::optional<QByteArray> SQLResultData::cellBytes(std::size_t row, int column) const
{
    const std::optional<QByteArrayView> view = cellView(row, column);
    if (!view) return std::nullopt;
    return view->toByteArray();
}

std::optional<QByteArrayView> SQLResultData::cellView(std::size_t row, int column) const
{
    const int n = columnCount();
    if (column < 0 || column >= n) throw std::out_of_range("No such column in the result");
    const std::size_t i = row * static_cast<std::size_t>(n) + static_cast<std::size_t>(column);
    if (nulls_.at(i)) return std::nullopt;
    const qsizetype begin = i == 0 ? 0 : ends_[i - 1];
    return QByteArrayView(bytes_.constData() + begin, ends_[i] - begin);
}

SQLValue SQLResultData::value(std::size_t row, int column) const
{
    const std::optional<QByteArray> bytes = cellBytes(row, column);
    const SQLValueKind kind = columns_->kind(column);
    if (!bytes) return SQLValue::null(kind);
    return SQLValue(kind, *bytes);
}

SQLRow::SQLRow() : data_(std::make_shared<SQLResultData>(std::make_shared<SQLResultColumns>(QStringList()))), row_(0)
{ }

SQLRow::SQLRow(std::shared_ptr<const SQLResultData> data, std::size_t row) : data_(std::move(data)), row_(row)
{ }

std::optional<QString> SQLRow::value(const QString& column) const
{
    const int index = data_->columns()->indexOf(column);
    if (index < 0) throw std::runtime_error("The result has no column " + column.toStdString());
    return at(index);
}

QString SQLRow::required(const QString& column) const
{
    auto v = value(column);
    if (!v) throw std::runtime_error("The column " + column.toStdString() + " holds NULL");
    return *v;
}

std::optional<QByteArray> SQLRow::bytes(const QString& column) const
{
    const int index = data_->columns()->indexOf(column);
    if (index < 0) throw std::runtime_error("The result has no column " + column.toStdString());
    return data_->cellBytes(row_, index);
}

bool SQLRow::isBinary(const QString& column) const
{
    return data_->columns()->isBinary(data_->columns()->indexOf(column));
}

SQLValue SQLRow::typed(const QString& column) const
{
    const int index = data_->columns()->indexOf(column);
    if (index < 0) throw std::runtime_error("The result has no column " + column.toStdString());
    return data_->value(row_, index);
}

bool SQLRow::contains(const QString& column) const
{
    return data_->columns()->indexOf(column) >= 0;
}

SQLRowMap SQLRow::toMap() const
{
    SQLRowMap map;
    const QStringList& names = columnNames();
    map.reserve(static_cast<std::size_t>(names.size()));
    for (int i = 0; i < names.size(); ++i) map.emplace_back(names[i], at(i));
    return map;
}

} // namespace vantrel
