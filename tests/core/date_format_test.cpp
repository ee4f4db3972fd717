#include <gtest/gtest.h>

#include "core/date_format.h"

using vantrel::VantrelDateFormat;

namespace {

QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms = 0, Qt::TimeSpec spec = Qt::LocalTime)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), spec);
}

struct FormatCase {
    const char* name;
    QDateTime value;
    QString (*format)(const QDateTime&);
    QString expected;
};

TEST(VantrelDateFormat, FormatsWithUsEnglishPatterns)
{
    const QDateTime example = at(2024, 3, 4, 17, 6, 7);
    const FormatCase cases[] = {
        {"date", example, &VantrelDateFormat::toDateFormat, QStringLiteral("Mon, 3/4/2024")},
        {"time", example, &VantrelDateFormat::toTimeFormat, QStringLiteral("5:06 PM")},
        {"sql", example, &VantrelDateFormat::toSQLFormat, QStringLiteral("2024-03-04 17:06:07")},
        {"current", example, &VantrelDateFormat::toCurrentFormat, QStringLiteral("March 4, 2024 5:06:07\u202FPM")},
        // K is the hour of the half-day 0..11; h is 1..12.
        {"time noon", at(2024, 3, 4, 12, 0, 0), &VantrelDateFormat::toTimeFormat, QStringLiteral("12:00 PM")},
        {"time after noon", at(2024, 3, 4, 12, 5, 0), &VantrelDateFormat::toTimeFormat, QStringLiteral("12:05 PM")},
        {"time midnight", at(2024, 3, 4, 0, 0, 0), &VantrelDateFormat::toTimeFormat, QStringLiteral("12:00 AM")},
        {"time after midnight", at(2024, 3, 4, 0, 5, 0), &VantrelDateFormat::toTimeFormat, QStringLiteral("12:05 AM")},
        {"time before noon", at(2024, 3, 4, 11, 59, 0), &VantrelDateFormat::toTimeFormat, QStringLiteral("11:59 AM")},
        {"current midnight", at(2024, 3, 4, 0, 5, 9), &VantrelDateFormat::toCurrentFormat,
            QStringLiteral("March 4, 2024 12:05:09\u202FAM")},
        {"current noon", at(2024, 12, 31, 12, 0, 0), &VantrelDateFormat::toCurrentFormat,
            QStringLiteral("December 31, 2024 12:00:00\u202FPM")},
        {"sql pads to two digits", at(987, 1, 2, 3, 4, 5), &VantrelDateFormat::toSQLFormat,
            QStringLiteral("987-01-02 03:04:05")},
        {"date of a Sunday", at(2023, 12, 31, 23, 0, 0), &VantrelDateFormat::toDateFormat,
            QStringLiteral("Sun, 12/31/2023")},
        // A UTC value is formatted in UTC, unconverted.
        {"utc unconverted", at(2024, 3, 4, 23, 30, 0, 0, Qt::UTC), &VantrelDateFormat::toSQLFormat,
            QStringLiteral("2024-03-04 23:30:00")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.format(c.value), c.expected) << c.name;
}

TEST(VantrelDateFormat, BeginningOfDayIsLocalMidnightOfTheSameDay)
{
    for (const QDateTime& value :
        {at(2024, 3, 4, 23, 59, 59, 999), at(2024, 3, 4, 0, 0, 0), at(2024, 3, 4, 23, 59, 59, 999, Qt::UTC)}) {
        const QDateTime start = VantrelDateFormat::beginningOfDay(value);
        EXPECT_EQ(start.date(), QDate(2024, 3, 4));
        EXPECT_EQ(start.time(), QTime(0, 0, 0, 0));
        EXPECT_EQ(start.timeSpec(), Qt::LocalTime);
    }
}

} // namespace
