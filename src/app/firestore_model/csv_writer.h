#pragma once
// Writes CSV records to a device as they come: every field between double
// quotes (inner quotes doubled) but the unquoted null markers, fields separated by ",", records by CRLF,
// no line end after the last record, UTF-8 without a byte-order mark.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <string_view>

class QIODevice;

namespace vantrel {

class CsvWriter {
public:
    explicit CsvWriter(QIODevice* device);
    ~CsvWriter();

    // False once a write to the device has failed.
    bool writeRecord(const QStringList& fields);
    // The same record field by field, without building a list:
    // beginRecord(), addField() for each field, endRecord().
    void beginRecord();
    void addField(QStringView field);
    // A field given in UTF-8.
    void addField(std::string_view utf8);
    // A field written as it is, without quotes: a null marker (\N, NULL or
    // nothing), which a quoted field of the same letters is not.
    void addUnquotedField(QStringView field);
    bool endRecord();
    // Writes what is buffered; false when a write failed.
    bool flush();

    static QString quoteField(const QString& field);

private:
    QIODevice* device_;
    QByteArray buffer_;
    bool first_ = true;
    bool firstField_ = true;
    bool failed_ = false;
};

} // namespace vantrel
