#pragma once
// The rows of a statement's result, every value as text (NULL is absent).
// A result keeps its values as one block of bytes, as the server sent them,
// shared by its rows; a value becomes a QString when it is asked for.
//
// A value of a binary column (BINARY, VARBINARY, BLOB) need not be UTF-8.
// Its text keeps every byte: what reads as UTF-8 is shown as such, and each
// other byte becomes one character of its own (U+DC80 + the byte's low
// seven bits, never produced by UTF-8). sqlBinaryBytes() gives the exact
// bytes back, so that a binary key read here addresses the same row when it
// is written into a statement.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sql/sql_value.h"

namespace vantrel {

// The column names of a result.
class SQLResultColumns {
public:
    explicit SQLResultColumns(QStringList names, std::vector<SQLValueKind> kinds = {});
    const QStringList& names() const { return names_; }
    // The kind of the column's values (TEXT when the result did not say).
    SQLValueKind kind(int index) const
    {
        return index >= 0 && size_t(index) < kinds_.size() ? kinds_[size_t(index)] : SQLValueKind::TEXT;
    }
    bool isBinary(int index) const { return kind(index) == SQLValueKind::BYTES; }
    // Index of the column, compared without regard to letter case; -1 if none.
    // Of several columns with the same name, the first one is found.
    int indexOf(const QString& name) const;

private:
    QStringList names_;
    std::vector<SQLValueKind> kinds_;
    QHash<QString, int> byFoldedName_;
};

// The values of a whole result, row after row.
class SQLResultData {
public:
    explicit SQLResultData(std::shared_ptr<const SQLResultColumns> columns);

    void reserve(std::size_t rows, qsizetype bytes);
    void appendNull();
    void appendValue(const char* utf8, qsizetype length);

    const std::shared_ptr<const SQLResultColumns>& columns() const { return columns_; }
    int columnCount() const { return static_cast<int>(columns_->names().size()); }
    std::size_t rowCount() const;
    std::optional<QString> cell(std::size_t row, int column) const;
    // The value's bytes as the server sent them.
    std::optional<QByteArray> cellBytes(std::size_t row, int column) const;
    // The same bytes without a copy, valid as long as the data are.
    std::optional<QByteArrayView> cellView(std::size_t row, int column) const;
    // The value with its column's kind.
    SQLValue value(std::size_t row, int column) const;

private:
    std::shared_ptr<const SQLResultColumns> columns_;
    QByteArray bytes_;
    // Cell i spans bytes ends_[i-1] .. ends_[i]; nulls_[i] marks NULL.
    std::vector<qsizetype> ends_;
    std::vector<bool> nulls_;
};

// Column name -> optional text, in the order of the result's columns.
using SQLRowMap = std::vector<std::pair<QString, std::optional<QString>>>;

class SQLRow {
public:
    // A row of no columns.
    SQLRow();
    SQLRow(std::shared_ptr<const SQLResultData> data, std::size_t row);

    // The value of the named column (letter case ignored); absent for NULL.
    // Throws std::runtime_error when the result has no such column.
    std::optional<QString> value(const QString& column) const;
    // The same, but a NULL is an error too.
    QString required(const QString& column) const;
    bool contains(const QString& column) const;

    int size() const { return data_->columnCount(); }
    std::optional<QString> at(int index) const { return data_->cell(row_, index); }
    // The value's bytes as the server sent them; absent for NULL.
    std::optional<QByteArray> bytes(const QString& column) const;
    bool isBinary(const QString& column) const;
    // The typed value of the named column (letter case ignored), or of the column at `index`.
    SQLValue typed(const QString& column) const;
    SQLValue typedAt(int index) const { return data_->value(row_, index); }
    const QStringList& columnNames() const { return data_->columns()->names(); }
    SQLRowMap toMap() const;

private:
    std::shared_ptr<const SQLResultData> data_;
    std::size_t row_;
};

// The text of a binary value, keeping every byte (see above).
QString sqlBinaryText(const char* bytes, qsizetype length);
// The bytes of such a text; for any other text its UTF-8.
QByteArray sqlBinaryBytes(const QString& text);

} // namespace vantrel
