#pragma once
// One row of a statement's result, every value as text (NULL is absent).
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel {

// The column names of a result, shared by all of its rows.
class SQLResultColumns {
public:
    explicit SQLResultColumns(QStringList names);
    const QStringList& names() const { return names_; }
    // Index of the column, compared without regard to letter case; -1 if none.
    int indexOf(const QString& name) const;

private:
    QStringList names_;
    QHash<QString, int> byFoldedName_;
};

// Column name -> optional text, in the order of the result's columns.
using SQLRowMap = std::vector<std::pair<QString, std::optional<QString>>>;

class SQLRow {
public:
    SQLRow(std::shared_ptr<const SQLResultColumns> columns, std::vector<std::optional<QString>> values);

    // The value of the named column (letter case ignored); absent for NULL.
    // Throws std::runtime_error when the result has no such column.
    std::optional<QString> value(const QString& column) const;
    // The same, but a NULL is an error too.
    QString required(const QString& column) const;
    bool contains(const QString& column) const;

    int size() const { return static_cast<int>(values_.size()); }
    const std::optional<QString>& at(int index) const { return values_.at(index); }
    const QStringList& columnNames() const { return columns_->names(); }
    SQLRowMap toMap() const;

private:
    std::shared_ptr<const SQLResultColumns> columns_;
    std::vector<std::optional<QString>> values_;
};

} // namespace vantrel
