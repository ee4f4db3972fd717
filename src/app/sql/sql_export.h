#pragma once
// A result written to a file: CSV (a header line of the column names, then
// one line per row) or JSON Lines (one object per row, the column names as
// keys). The same writer serves a result streamed from the server and the
// rows a console kept.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/sql_row.h"

namespace vantrel {

enum class SQLExportFormat : std::uint8_t { CSV, JSON_LINES };

struct SQLExportOptions {
    SQLExportFormat format = SQLExportFormat::CSV;
    // How CSV writes NULL: "\N", "NULL" or empty. A value whose text equals
    // it is written quoted (an empty text as ""), so the two stay apart.
    QByteArray nullMarker = "\\N";
};

// Appends rows in one format to a buffer.
//
// CSV: each value as its text, bytes as 0x and hex digits, BIT as b'…',
// geometry as WKT. JSON Lines: NULL as null; integers, BIT, YEAR, DOUBLE and
// DECIMAL as JSON numbers when a reader that reads numbers as doubles gets
// back the same digits, otherwise as strings of the server's text; bytes as
// base64 strings; geometry as WKT; JSON columns, dates, times and text as
// strings.
class SQLExportWriter {
public:
    SQLExportWriter(SQLExportOptions options, std::shared_ptr<const SQLResultColumns> columns);

    // The CSV header line; nothing for JSON Lines.
    void appendHeader(QByteArray& out) const;
    // Column `column` of the current row, the bytes as the server sent them;
    // `bytes` null for NULL. Columns come in order, from 0.
    void appendCell(QByteArray& out, int column, const char* bytes, qsizetype length) const;
    void endRow(QByteArray& out) const;

private:
    void appendJson(QByteArray& out, SQLValueKind kind, const char* bytes, qsizetype length) const;

    SQLExportOptions options_;
    std::shared_ptr<const SQLResultColumns> columns_;
    std::vector<QByteArray> jsonKeys_; // `"name":` of each column, names made unique
};

// Writes the rows of `chunks` (all of one result) to `path` through a
// QSaveFile: the file appears whole or not at all. Gives the rows written;
// throws std::runtime_error ("Cannot write <path>: <the system's reason>").
std::uint64_t sqlExportRows(const QString& path, const SQLExportOptions& options,
    const std::shared_ptr<const SQLResultColumns>& columns,
    const std::vector<std::shared_ptr<const SQLResultData>>& chunks);

// "Cannot write <path>: <reason>".
QString sqlCannotWrite(const QString& path, const QString& reason);

} // namespace vantrel
