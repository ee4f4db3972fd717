#pragma once
// Date and time texts used across the app. All use English (United States)
// names and format the date-time in the time zone it carries, unconverted.
#include <QDateTime>
#include <QString>

namespace vantrel {

struct VantrelDateFormat {
    // "EEE, M/d/y": Mon, 3/4/2024
    static QString toDateFormat(const QDateTime& dt);
    // "h:mm a": hour of the half-day 1..12, so 12:05 is "12:05 PM" and 0:05 "12:05 AM"
    static QString toTimeFormat(const QDateTime& dt);
    // "y-MM-dd HH:mm:ss": 2024-03-04 17:06:07
    static QString toSQLFormat(const QDateTime& dt);
    // "MMMM d, y h:mm:ss\u202Fa": March 4, 2024 5:06:07 PM (narrow no-break space)
    static QString toCurrentFormat(const QDateTime& dt);
    // Same day at 00:00:00.000, local time.
    static QDateTime beginningOfDay(const QDateTime& dt);
};

} // namespace vantrel
