#pragma once
// The rows of a statement's result, every value as text (NULL is absent).
// A result keeps its values as one block of UTF-8 bytes shared by its rows;
// a value becomes a QString when it is asked for.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel {

// The column names of a result.
class SQLResultColumns {
public:
    explicit SQLResultColumns(QStringList names);
    const QStringList& names() const { return names_; }
    // Index of the column, compared without regard to letter case; -1 if none.
    // Of several columns with the same name, the first one is found.
    int indexOf(const QString& name) const;

private:
    QStringList names_;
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
    const QStringList& columnNames() const { return data_->columns()->names(); }
    SQLRowMap toMap() const;

private:
    std::shared_ptr<const SQLResultData> data_;
    std::size_t row_;
};

} // namespace vantrel
