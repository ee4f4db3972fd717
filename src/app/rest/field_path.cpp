#include "rest/field_path.h"

namespace vantrel::rest {

bool isPlainSegment(const QString& segment)
{
    if (segment.isEmpty()) return false;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const char16_t c = segment[i].unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
    }
    return true;
}

QString quotedSegment(const QString& segment)
{
    if (isPlainSegment(segment)) return segment;
    QString escaped = segment;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('`'), QStringLiteral("\\`"));
    return QLatin1Char('`') + escaped + QLatin1Char('`');
}

QString fieldPathText(const QStringList& segments)
{
    QStringList parts;
    parts.reserve(segments.size());
    for (const QString& s : segments) parts.append(quotedSegment(s));
    return parts.join(QLatin1Char('.'));
}

} // namespace vantrel::rest
