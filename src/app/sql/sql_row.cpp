#include "sql/sql_row.h"

#include <stdexcept>

namespace vantrel {

SQLResultColumns::SQLResultColumns(QStringList names) : names_(std::move(names))
{
    // Of several columns with the same name, the first one is found.
    for (int i = names_.size() - 1; i >= 0; --i) byFoldedName_[names_[i].toCaseFolded()] = i;
}

int SQLResultColumns::indexOf(const QString& name) const
{
    return byFoldedName_.value(name.toCaseFolded(), -1);
}

SQLRow::SQLRow(std::shared_ptr<const SQLResultColumns> columns, std::vector<std::optional<QString>> values)
    : columns_(std::move(columns)), values_(std::move(values))
{
}

std::optional<QString> SQLRow::value(const QString& column) const
{
    const int index = columns_->indexOf(column);
    if (index < 0 || index >= static_cast<int>(values_.size())) {
        throw std::runtime_error("The result has no column " + column.toStdString());
    }
    return values_[index];
}

QString SQLRow::required(const QString& column) const
{
    auto v = value(column);
    if (!v) throw std::runtime_error("The column " + column.toStdString() + " holds NULL");
    return *v;
}

bool SQLRow::contains(const QString& column) const
{
    return columns_->indexOf(column) >= 0;
}

SQLRowMap SQLRow::toMap() const
{
    SQLRowMap map;
    map.reserve(values_.size());
    const QStringList& names = columns_->names();
    for (size_t i = 0; i < values_.size(); ++i) map.emplace_back(names[static_cast<int>(i)], values_[i]);
    return map;
}

} // namespace vantrel
