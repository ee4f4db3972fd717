#include "firestore/csv_writer.h"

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
    if (!firstField_) buffer_ += ',';
    firstField_ = false;
    buffer_ += '"';
    // ASCII goes straight into the buffer; the first other character sends
    // the rest of the field through the UTF-8 encoder.
    const char16_t* p = field.utf16();
    const qsizetype n = field.size();
    qsizetype i = 0;
    for (; i < n && p[i] < 0x80; ++i) {
        if (p[i] == u'"') buffer_ += '"';
        buffer_ += char(p[i]);
    }
    if (i < n) {
        const QByteArray rest = field.mid(i).toUtf8();
        for (char c : rest) {
            if (c == '"') buffer_ += '"';
            buffer_ += c;
        }
    }
    buffer_ += '"';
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
