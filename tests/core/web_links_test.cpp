#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "core/web_links.h"
#include "support/qstring_printer.h"

namespace {

using vantrel::linkedHtml;
using vantrel::webLinks;

TEST(WebLinks, WholeAddressesWithoutTheSentencesPunctuation)
{
    struct Case {
        QString text;
        QStringList links;
    };
    const QString index = QStringLiteral("https://console.firebase.google.com/v1/r/project/p/firestore/"
                                         "indexes?create_composite=ClBwcm9qZWN0cy9wL2RhdGFiYXNlcy8oZGVmYXVsdCkv+/x_Y");
    const Case cases[] = {
        {QStringLiteral("no address here"), {}},
        {QStringLiteral("Create it here: ") + index, {index}},
        {QStringLiteral("(see ") + index + QStringLiteral(")."), {index}},
        {QStringLiteral("two: http://a.example/x, and https://b.example/y;"),
            {QStringLiteral("http://a.example/x"), QStringLiteral("https://b.example/y")}},
        {QStringLiteral("just https:// alone"), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(webLinks(c.text), c.links) << c.text.toStdString();
}

TEST(WebLinks, RichTextEscapesTheMessageAndLinksTheAddress)
{
    const QString html = linkedHtml(QStringLiteral("a <b> & c\nhttps://x.example/?a=1&b=2."));
    EXPECT_EQ(html,
        QStringLiteral("a &lt;b&gt; &amp; c<br><a href=\"https://x.example/?a=1&amp;b=2\" style=\"color: inherit;\">"
                       "https://x.example/?a=1&amp;b=2</a>."));
}

TEST(WebLinks, ALongRunIsDrawnBreakableAndLinkedExactly)
{
    const QString run = QStringLiteral("A").repeated(50);
    const QString url = QStringLiteral("https://x.example/i?c=") + run;
    const QString html = linkedHtml(url);
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"") + url + QStringLiteral("\""))) << html.toStdString();
    const QString shown = QStringLiteral("https://x.example/i?c=") + QStringLiteral("A").repeated(24) + QChar(0x200B)
        + QStringLiteral("A").repeated(24) + QChar(0x200B) + QStringLiteral("AA");
    EXPECT_TRUE(html.contains(QStringLiteral(">") + shown + QStringLiteral("</a>"))) << html.toStdString();
}

} // namespace
