#include "sql/sql_text_format.h"

namespace vantrel {

void bindForText(const MYSQL_FIELD& field, MYSQL_BIND& bind, SQLFetchBuffer& buffer, unsigned long initialSize)
{
    buffer.data.assign(initialSize, 0);
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = buffer.data.data();
    bind.buffer_length = initialSize;
    bind.length = &buffer.length;
    bind.is_null = &buffer.isNull;
    bind.error = &buffer.error;
}

QString textOf(const MYSQL_FIELD& field, const MYSQL_BIND& bind, const SQLFetchBuffer& buffer)
{
    return QString::fromUtf8(buffer.data.data(), static_cast<qsizetype>(buffer.length));
}

} // namespace vantrel
