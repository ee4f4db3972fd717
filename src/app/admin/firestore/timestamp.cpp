/*
 * Converts instants between epoch seconds plus nanoseconds, QDateTime and RFC 3339 text, using its
 * own calendar arithmetic. The factories reduce their input to seconds and nanoseconds and end in
 * the constructor, which holds the one range check. Parsing and formatting share the two
 * civil-date helpers, which must stay exact inverses: fromString relies on the round trip to
 * detect impossible dates. Divisions that may see instants before 1970 round down, so the
 * remainder is never negative.
 */
#include "admin/firestore/timestamp.h"

#include <QRegularExpression>

#include "admin/client/admin_error.h"

namespace vantrel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // Years run from March here, which puts the leap day at the end of the year. 1970-01-01
    // therefore counts as year 1969, with doy 306.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
    // negative years and keeps yoe within 0 to 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the distance from 0000-03-01 to the epoch: for 1970-01-01 this is 4 * 146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + qint64(doe) - 719468;
}

void civilFromDays(qint64 z, qint64& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Leap days are taken out before dividing by 365. Day 0 has doe 135080, so (135080 - 92 + 3 -
    // 0) / 365 gives 369 in era 4, which is 1969 until the last step moves January into 1970.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    // C++ division truncates toward zero; this corrects it to round down, so -1 / 1000 gives -1
    // and not 0.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

} // namespace

Timestamp::Timestamp(qint64 seconds, int nanoseconds) : seconds_(seconds), nanoseconds_(nanoseconds)
{
    if (seconds < kMinSeconds || seconds > kMaxSeconds)
        throw ArgumentError::withInt(
            QStringLiteral("seconds"), QStringLiteral("must be between -62135596800 and 253402300799."), seconds);
    // Nanoseconds count forward even before 1970: half a second before the epoch is seconds -1,
    // nanoseconds 500000000.
    if (nanoseconds < 0 || nanoseconds > 999999999)
        throw ArgumentError::withInt(
            QStringLiteral("nanoseconds"), QStringLiteral("must be between 0 and 999999999."), nanoseconds);
}

Timestamp Timestamp::fromMillis(qint64 milliseconds)
{
    // For -1 ms this gives seconds -1 and a remainder of 999 ms, hence 999000000 nanoseconds.
    const qint64 seconds = floorDiv(milliseconds, 1000);
    return Timestamp(seconds, int((milliseconds - seconds * 1000) * 1000000));
}

Timestamp Timestamp::fromDate(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        throw ArgumentError(QStringLiteral("dateTime"), QStringLiteral("Invalid date-time"), QStringLiteral("null"));
    return fromMillis(dateTime.toMSecsSinceEpoch());
}

Timestamp Timestamp::fromString(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[Tt](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?([Zz]|[+-]\\d{2}:\\d{2})$"));
    const auto m = pattern.match(text);
    const auto fail = [&]() {
        return ArgumentError::withText(QStringLiteral("timestamp"), QStringLiteral("Invalid date format"), text);
    };
    if (!m.hasMatch()) throw fail();
    const qint64 year = m.captured(1).toLongLong();
    const unsigned month = m.captured(2).toUInt(), day = m.captured(3).toUInt();
    const int hour = m.captured(4).toInt(), minute = m.captured(5).toInt(), second = m.captured(6).toInt();
    // A coarse check that lets day 31 through for every month; the round trip below settles the
    // month's real length. Second 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) throw fail();
    // Reject dates that roll over (31 February).
    qint64 y2;
    unsigned m2, d2;
    // 2023-02-31 converts to the day number of 2023-03-03, so the month read back differs.
    const qint64 days = daysFromCivil(year, month, day);
    civilFromDays(days, y2, m2, d2);
    if (y2 != year || m2 != month || d2 != day) throw fail();
    qint64 seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    const QString zone = m.captured(8);
    // Six characters mean a numeric offset, not "Z". It is subtracted to reach UTC: 12:00:00+02:00
    // becomes 10:00:00.
    if (zone.size() == 6) {
        const int offset = zone.mid(1, 2).toInt() * 3600 + zone.mid(4, 2).toInt() * 60;
        seconds -= zone.at(0) == QLatin1Char('+') ? offset : -offset;
    }
    int nanos = 0;
    const QString fraction = m.captured(7);
    if (!fraction.isEmpty()) {
        nanos = fraction.toInt();
        // Scales by the digits left out: ".5" is read as 5 and multiplied by ten eight times,
        // giving 500000000.
        for (qsizetype i = fraction.size(); i < 9; ++i) nanos *= 10;
    }
    return Timestamp(seconds, nanos);
}

nlohmann::ordered_json Timestamp::toProto() const
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["timestampValue"] = toGoogleDateTime(seconds_, nanoseconds_).toStdString();
    return out;
}

QString Timestamp::toString() const
{
    return QStringLiteral("Timestamp(seconds=%1, nanoseconds=%2)").arg(seconds_).arg(nanoseconds_);
}

QDateTime Timestamp::toDateTime() const
{
    // Digits below a millisecond are dropped, so converting back through fromDate may give an
    // earlier instant.
    return QDateTime::fromMSecsSinceEpoch(seconds_ * 1000 + nanoseconds_ / 1000000, Qt::UTC);
}

QString toGoogleDateTime(qint64 seconds, int nanoseconds)
{
    // Rounding down keeps rest within 0 to 86399: second -1 is day -1 with rest 86399, printed as
    // 1969-12-31T23:59:59Z.
    const qint64 days = floorDiv(seconds, 86400);
    const qint64 rest = seconds - days * 86400;
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
        int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    QString out = QString::fromLatin1(buf, n);
    if (nanoseconds > 0) {
        // Leading zeros carry the magnitude: 1000 nanoseconds must print as .000001000.
        n = std::snprintf(buf, sizeof buf, ".%09d", nanoseconds);
        out += QString::fromLatin1(buf, n);
    }
    out += QLatin1Char('Z');
    return out;
}

} // namespace vantrel
