#pragma once
// Reading the RFC 3339 texts of Firestore timestamps.
#include <QDateTime>
#include <QString>

namespace vantrel {

struct MyString {
    // "2024-03-04T17:06:07.123456Z" (any fraction length, or an offset) as a
    // UTC date-time at millisecond precision; invalid when it is not one.
    static QDateTime toDateTime(const QString& text);
};

} // namespace vantrel
