#include "firestore/my_string.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace vantrel {

QDateTime MyString::toDateTime(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch()) return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QString fraction = (m.captured(7) + QStringLiteral("000")).left(3);
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), fraction.toInt());
    if (!date.isValid() || !time.isValid()) return {};
    QDateTime dt(date, time, Qt::UTC);
    if (!m.captured(9).isEmpty()) {
        const int offset = (m.captured(10).toInt() * 60 + m.captured(11).toInt()) * 60;
        dt = dt.addSecs(m.captured(9) == QLatin1String("+") ? -offset : offset);
    }
    return dt;
}

} // namespace vantrel
