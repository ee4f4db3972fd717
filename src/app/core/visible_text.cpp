#include "core/visible_text.h"

namespace vantrel {

bool isBidiControl(char16_t c)
{
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString visibleText(const QString& text)
{
    // Names almost never hold one: the common case costs a scan and no copy.
    qsizetype first = 0;
    while (first < text.size() && !isBidiControl(text.at(first).unicode())) ++first;
    if (first == text.size()) return text;

    QString out;
    out.reserve(text.size() + 8 * 2);
    out.append(QStringView(text).left(first));
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isBidiControl(c))
            out += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += QChar(c);
    }
    return out;
}

} // namespace vantrel
