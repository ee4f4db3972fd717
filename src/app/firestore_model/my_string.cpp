#include "firestore_model/my_string.h"

#include <QStringView>

namespace vantrel {

namespace {

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// `count` ASCII digits at `at` as a number.
bool readDigits(QStringView s, qsizetype at, qsizetype count, int* out)
{
    if (at < 0 || at + count > s.size()) return false;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        if (!isDigit(s[i])) return false;
        value = value * 10 + (s[i].unicode() - u'0');
    }
    *out = value;
    return true;
}

} // namespace

// Read by hand rather than with a regular expression: a grid or JSON view of
// 10,000 documents reads tens of thousands of these.
// Accepted: YYYY-MM-DD[Tt ]HH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM).
QDateTime MyString::toDateTime(const QString& text)
{
    const QStringView s = QStringView(text).trimmed();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (s.size() < 20 || !readDigits(s, 0, 4, &year) || s[4] != u'-' || !readDigits(s, 5, 2, &month) || s[7] != u'-'
        || !readDigits(s, 8, 2, &day))
        return {};
    if (s[10] != u'T' && s[10] != u't' && s[10] != u' ') return {};
    if (!readDigits(s, 11, 2, &hour) || s[13] != u':' || !readDigits(s, 14, 2, &minute) || s[16] != u':'
        || !readDigits(s, 17, 2, &second))
        return {};
    qsizetype i = 19;
    int msec = 0;
    if (s[i] == u'.') {
        const qsizetype start = ++i;
        while (i < s.size() && isDigit(s[i])) ++i;
        if (i == start) return {};
        for (qsizetype k = start; k < start + 3; ++k) msec = msec * 10 + (k < i ? s[k].unicode() - u'0' : 0);
    }
    int offset = 0;
    if (i < s.size() && (s[i] == u'Z' || s[i] == u'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(s, i + 1, 2, &offsetHours) || i + 3 >= s.size() || s[i + 3] != u':'
            || !readDigits(s, i + 4, 2, &offsetMinutes))
            return {};
        offset = (offsetHours * 60 + offsetMinutes) * 60;
        if (s[i] == u'+') offset = -offset;
        i += 6;
    } else {
        return {};
    }
    if (i != s.size()) return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid()) return {};
    QDateTime dt(date, time, Qt::UTC);
    if (offset != 0) dt = dt.addSecs(offset);
    return dt;
}

} // namespace vantrel
