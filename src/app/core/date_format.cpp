#include "core/date_format.h"

namespace vantrel {
namespace {

const char* const kShortWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September",
    "October", "November", "December"};

QString two(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}
QString marker(int hour)
{
    return hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
}

} // namespace

QString VantrelDateFormat::toDateFormat(const QDateTime& dt)
{
    const QDate d = dt.date();
    return QStringLiteral("%1, %2/%3/%4")
        .arg(QLatin1String(kShortWeekdays[d.dayOfWeek() - 1]))
        .arg(d.month())
        .arg(d.day())
        .arg(d.year());
}

QString VantrelDateFormat::toTimeFormat(const QDateTime& dt)
{
    const QTime t = dt.time();
    return QStringLiteral("%1:%2 %3").arg(t.hour() % 12).arg(two(t.minute()), marker(t.hour()));
}

QString VantrelDateFormat::toSQLFormat(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(d.year())
        .arg(two(d.month()), two(d.day()), two(t.hour()), two(t.minute()), two(t.second()));
}

QString VantrelDateFormat::toCurrentFormat(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    const int h12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1 %2, %3 %4:%5:%6\u202F%7")
        .arg(QLatin1String(kMonths[d.month() - 1]))
        .arg(d.day())
        .arg(d.year())
        .arg(h12)
        .arg(two(t.minute()), two(t.second()), marker(t.hour()));
}

QDateTime VantrelDateFormat::beginningOfDay(const QDateTime& dt)
{
    return QDateTime(dt.date(), QTime(0, 0, 0, 0), Qt::LocalTime);
}

} // namespace vantrel
