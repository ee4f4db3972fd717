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
    const int hour = t.hour() % 12;
    return QStringLiteral("%1:%2 %3").arg(hour == 0 ? 12 : hour).arg(two(t.minute()), marker(t.hour()));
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
    // Built by hand: grids format this for every row, and a chain of arg()
    // calls costs several times as much.
    const QDate d = dt.date();
    const QTime t = dt.time();
    const int h12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    QString out;
    out.reserve(32);
    out += QLatin1String(kMonths[d.month() - 1]);
    out += QLatin1Char(' ');
    out += QString::number(d.day());
    out += QLatin1String(", ");
    out += QString::number(d.year());
    out += QLatin1Char(' ');
    out += QString::number(h12);
    auto twoDigits = [&out](int v) {
        out += QLatin1Char(':');
        out += QLatin1Char(char('0' + v / 10));
        out += QLatin1Char(char('0' + v % 10));
    };
    twoDigits(t.minute());
    twoDigits(t.second());
    out += QChar(0x202F);
    out += marker(t.hour());
    return out;
}

QDateTime VantrelDateFormat::beginningOfDay(const QDateTime& dt)
{
    return QDateTime(dt.date(), QTime(0, 0, 0, 0), Qt::LocalTime);
}

} // namespace vantrel
