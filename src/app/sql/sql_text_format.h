#pragma once
// Reading a prepared statement's values as the text the server's text
// protocol would send for them.
#include <QString>
#include <vector>

#include <mysql.h>

namespace vantrel {

struct SQLFetchBuffer {
    std::vector<char> data;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
    double doubleValue = 0;
    float floatValue = 0;
};

// Sets up `bind` to receive a value of `field` into `buffer`.
void bindForText(const MYSQL_FIELD& field, MYSQL_BIND& bind, SQLFetchBuffer& buffer, unsigned long initialSize);
// The text of the value just fetched (not NULL, not longer than the buffer).
QString textOf(const MYSQL_FIELD& field, const MYSQL_BIND& bind, const SQLFetchBuffer& buffer);

} // namespace vantrel
