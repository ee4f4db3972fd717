#include "firestore_model/csv_writer.h"

#include <QIODevice>

namespace vantrel {

namespace {
constexpr qsizetype kFlushAt = 64 * 1024;
}

CsvWriter::CsvWriter(QIODevice* device) : device_(device)
{
    buffer_.reserve(kFlushAt + 4096);
}

CsvWriter::~CsvWriter()
{
    flush();
}

QString CsvWriter::quoteField(const QString& field)
{
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool CsvWriter::writeRecord(const QStringList& fields)
{
    beginRecord();
    for (const QString& f : fields) addField(f);
    return endRecord();
}

void CsvWriter::beginRecord()
{
    if (!first_) buffer_ += "\r\n";
    first_ = false;
    firstField_ = true;
}

void CsvWriter::addField(QStringView field)
{
    // ASCII is written straight into the buffer, with room made for it
    // once (a comma, the quotes, every character doubled); the first other
    // character sends the rest of the field through the UTF-8 encoder.
    const char16_t* p = field.utf16();
    const qsizetype n = field.size();
    const qsizetype start = buffer_.size();
    buffer_.resize(start + 3 + 2 * n);
    char* const begin = buffer_.data();
    char* out = begin + start;
    if (!firstField_) *out++ = ',';
    firstField_ = false;
    *out++ = '"';
    qsizetype i = 0;
    for (; i < n && p[i] < 0x80; ++i) {
        if (p[i] == u'"') *out++ = '"';
        *out++ = char(p[i]);
    }
    buffer_.resize(out - begin);
    if (i < n) {
        const QByteArray rest = field.mid(i).toUtf8();
        qsizetype from = 0;
        for (qsizetype k = 0; k < rest.size(); ++k) {
            if (rest[k] != '"') continue;
            buffer_.append(rest.constData() + from, k + 1 - from);
            buffer_ += '"';
            from = k + 1;
        }
        buffer_.append(rest.constData() + from, rest.size() - from);
    }
    buffer_ += '"';
}

void CsvWriter::addField(std::string_view utf8)
{
    const qsizetype start = buffer_.size();
    buffer_.resize(start + 3 + 2 * qsizetype(utf8.size()));
    char* const begin = buffer_.data();
    char* out = begin + start;
    if (!firstField_) *out++ = ',';
    firstField_ = false;
    *out++ = '"';
    for (const char c : utf8) {
        if (c == '"') *out++ = '"';
        *out++ = c;
    }
    *out++ = '"';
    buffer_.resize(out - begin);
}

void CsvWriter::addUnquotedField(QStringView field)
{
    if (!firstField_) buffer_ += ',';
    firstField_ = false;
    buffer_ += field.toUtf8();
}

bool CsvWriter::endRecord()
{
    if (failed_) return false;
    if (buffer_.size() >= kFlushAt) return flush();
    return true;
}

bool CsvWriter::flush()
{
    if (failed_) return false;
    if (buffer_.isEmpty()) return true;
    if (device_->write(buffer_) != buffer_.size()) failed_ = true;
    buffer_.clear();
    return !failed_;
}

} // namespace vantrel
