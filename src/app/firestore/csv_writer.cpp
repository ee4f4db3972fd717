#include "firestore/csv_writer.h"

#include <QIODevice>

namespace vantrel {

namespace {
constexpr qsizetype kFlushAt = 64 * 1024;
}

CsvWriter::CsvWriter(QIODevice* device) : device_(device)
{ }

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
    if (failed_) return false;
    if (!first_) buffer_ += "\r\n";
    first_ = false;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) buffer_ += ',';
        buffer_ += '"';
        QByteArray utf8 = fields[i].toUtf8();
        if (utf8.contains('"')) utf8.replace("\"", "\"\"");
        buffer_ += utf8;
        buffer_ += '"';
    }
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
