#include "core/web_links.h"

#include <QRegularExpression>

namespace vantrel {

namespace {

struct Span {
    qsizetype start;
    qsizetype length;
};

std::vector<Span> linkSpans(const QString& text)
{
    static const QRegularExpression link(QStringLiteral("https?://[^\\s<>\"]+"));
    std::vector<Span> out;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString found = m.captured(0);
        while (!found.isEmpty() && QStringLiteral(".,;:)").contains(found.back())) found.chop(1);
        // "https://" alone is no address.
        if (found.size() <= found.indexOf(QStringLiteral("://")) + 3) continue;
        out.push_back(Span{m.capturedStart(0), found.size()});
    }
    return out;
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

// An address as drawn: a zero-width space after every 24 characters of a run
// that offers no place to break (the base64 of an index link), so that a
// label wraps it instead of cutting it at its edge. The link itself, and
// "Copy link", keep the address exact.
QString breakable(const QString& url)
{
    constexpr int kRun = 24;
    QString out;
    int run = 0;
    for (const QChar c : url) {
        out += c;
        run = c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('+') ? run + 1 : 0;
        if (run >= kRun) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

} // namespace

QStringList webLinks(const QString& text)
{
    QStringList out;
    for (const Span& s : linkSpans(text)) out << text.mid(s.start, s.length);
    return out;
}

QString linkedHtml(const QString& text)
{
    QString html;
    qsizetype at = 0;
    for (const Span& s : linkSpans(text)) {
        html += escaped(text.mid(at, s.start - at));
        const QString url = text.mid(s.start, s.length);
        html += QStringLiteral("<a href=\"%1\" style=\"color: inherit;\">%2</a>")
                    .arg(url.toHtmlEscaped(), breakable(url).toHtmlEscaped());
        at = s.start + s.length;
    }
    html += escaped(text.mid(at));
    return html;
}

} // namespace vantrel
