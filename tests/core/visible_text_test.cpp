#include <gtest/gtest.h>

#include <QString>

#include "core/visible_text.h"

namespace {

using vantrel::visibleText;

TEST(VisibleText, BidiControlsDrawnAsMarksAndNothingElseChanged)
{
    struct Case {
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("plain-id_42"), QStringLiteral("plain-id_42")},
        {QStringLiteral("uni\u202ERTL"), QStringLiteral("uni<U+202E>RTL")},
        // Every control of the set, and the neighbours of each range kept.
        {QStringLiteral("\u200E\u200F\u061C"), QStringLiteral("<U+200E><U+200F><U+061C>")},
        {QStringLiteral("\u202A\u202B\u202C\u202D\u202E"), QStringLiteral("<U+202A><U+202B><U+202C><U+202D><U+202E>")},
        {QStringLiteral("\u2066\u2067\u2068\u2069"), QStringLiteral("<U+2066><U+2067><U+2068><U+2069>")},
        {QStringLiteral("\u200D\u2029\u202F\u2065\u206A\u061B"),
            QStringLiteral("\u200D\u2029\u202F\u2065\u206A\u061B")},
        // Right-to-left letters and characters outside the BMP are text, not controls.
        {QStringLiteral("\u05D0\u05D1 \U0001F600 x"), QStringLiteral("\u05D0\u05D1 \U0001F600 x")},
        {QStringLiteral("a\u2067\U0001F600\u2069b"), QStringLiteral("a<U+2067>\U0001F600<U+2069>b")},
        // A name ending in a control, and one beginning with it.
        {QStringLiteral("\u202Eab\u200F"), QStringLiteral("<U+202E>ab<U+200F>")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visibleText(c.text), c.shown) << c.text.toStdString();
        // What is shown holds no control any more.
        for (const QChar ch : visibleText(c.text)) EXPECT_FALSE(vantrel::isBidiControl(ch.unicode()));
    }
}

} // namespace
