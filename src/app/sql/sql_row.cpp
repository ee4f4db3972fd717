#include "sql/sql_row.h"

#include <stdexcept>

namespace vantrel {

SQLResultColumns::SQLResultColumns(QStringList names) : names_(std::move(names))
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
    return QString::fromUtf8(bytes_.constData() + begin, ends_[i] - begin);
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
