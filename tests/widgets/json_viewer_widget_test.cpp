#include "support/qstring_printer.h"
#include "support/test_support.h"
#include "widgets/json_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace vantrel;
using ojson = nlohmann::ordered_json;

namespace {

ojson fixture()
{
    QFile f(QStringLiteral(VANTREL_SOURCE_DIR "/tests/widgets/fixtures/every_kind.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return ojson::parse(f.readAll().toStdString());
}

QModelIndex findRow(const JsonViewer& v, const QString& text)
{
    for (QModelIndex i = v.model()->index(0, 0); i.isValid(); i = v.indexBelow(i))
        if (JsonViewer::nodeRow(i) == text) return i;
    return {};
}

int visibleRowCount(const JsonViewer& v)
{
    int n = 0;
    for (QModelIndex i = v.model()->index(0, 0); i.isValid(); i = v.indexBelow(i)) ++n;
    return n;
}

void show(JsonViewer& v)
{
    v.resize(700, 820);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
}

} // namespace

TEST(JsonViewerWidget, ArrowClicksExpandAndCollapseWithATurn)
{
    JsonViewer v(fixture(), true);
    show(v);
    EXPECT_TRUE(test::waitFor([&] { return !v.isArrowTurning(v.model()->index(0, 0)); }));
    test::saveScreenshot(&v, QStringLiteral("json_viewer_expanded"));
    const int all = visibleRowCount(v);

    const QModelIndex tags = findRow(v, QStringLiteral("tags → Array [3]"));
    ASSERT_TRUE(tags.isValid());
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, v.arrowRect(tags).center());
    EXPECT_FALSE(v.isExpanded(tags));
    EXPECT_FALSE(v.jsonModel()->nodeOf(tags)->expanded);
    EXPECT_EQ(JsonViewer::nodeRow(tags), QStringLiteral("tags → Array [3] [...]"));
    EXPECT_EQ(visibleRowCount(v), all - 3);
    EXPECT_TRUE(v.isArrowTurning(tags));
    EXPECT_TRUE(test::waitFor([&] { return !v.isArrowTurning(tags); }));
    EXPECT_EQ(v.arrowAngle(tags), 0.0);

    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, v.arrowRect(tags).center());
    EXPECT_TRUE(v.isExpanded(tags));
    EXPECT_EQ(JsonViewer::nodeRow(tags), QStringLiteral("tags → Array [3]"));
    EXPECT_EQ(visibleRowCount(v), all);
    EXPECT_TRUE(test::waitFor([&] { return !v.isArrowTurning(tags); }));
    EXPECT_EQ(v.arrowAngle(tags), 90.0);

    // A click beside the arrow selects the row and changes nothing else.
    const QModelIndex leaf = findRow(v, QStringLiteral("name → \"Ada\""));
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, v.arrowRect(leaf).center());
    EXPECT_EQ(visibleRowCount(v), all);
}

TEST(JsonViewerWidget, CollapsedViewerOpensLevelByLevel)
{
    JsonViewer v(fixture(), false);
    show(v);
    test::saveScreenshot(&v, QStringLiteral("json_viewer_collapsed"));
    EXPECT_EQ(visibleRowCount(v), 1);
    const QModelIndex root = v.model()->index(0, 0);
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, v.arrowRect(root).center());
    EXPECT_EQ(visibleRowCount(v), 16);
    const QModelIndex nested = findRow(v, QStringLiteral("nested → Object [2] {...}"));
    ASSERT_TRUE(nested.isValid());
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, v.arrowRect(nested).center());
    EXPECT_EQ(visibleRowCount(v), 18);
    EXPECT_TRUE(findRow(v, QStringLiteral("deep → Object [1] {...}")).isValid());
    // Keyboard: Left closes the current node again.
    v.setFocus();
    v.setCurrentIndex(nested);
    QTest::keyClick(&v, Qt::Key_Left);
    EXPECT_EQ(visibleRowCount(v), 16);
    EXPECT_FALSE(v.jsonModel()->nodeOf(nested)->expanded);
}

TEST(JsonViewerWidget, HoverToolTipsOverKeysAndLongStrings)
{
    JsonViewer v(fixture(), true);
    show(v);
    auto tipAt = [&](QPoint pos) {
        QToolTip::hideText();
        EXPECT_TRUE(test::waitFor([] { return !QToolTip::isVisible(); })) << "the previous tool tip stayed up";
        QHelpEvent e(QEvent::ToolTip, pos, v.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(v.viewport(), &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const QModelIndex thirteen = findRow(v, QStringLiteral("thirteen_char → \"abcdefghijklmnop\""));
    const QModelIndex twelve = findRow(v, QStringLiteral("twelve_chars → \"abcdefghijklmno\""));
    EXPECT_EQ(tipAt(v.keyRect(thirteen).center()), QStringLiteral("thirteen_char"));
    EXPECT_EQ(tipAt(v.keyRect(twelve).center()), QString());
    EXPECT_EQ(tipAt(v.valueRect(twelve).topLeft() + QPoint(10, 10)), QStringLiteral("\"abcdefghijklmno\""));
    EXPECT_EQ(tipAt(v.valueRect(findRow(v, QStringLiteral("age → 36"))).topLeft() + QPoint(5, 10)), QString());
}

TEST(JsonViewerWidget, CreatedOpenArrowsTurnFromHalfWay)
{
    JsonViewer v(ojson{{"a", {1, 2}}}, true);
    const QModelIndex root = v.model()->index(0, 0);
    EXPECT_TRUE(v.isArrowTurning(root));
    EXPECT_GE(v.arrowAngle(root), 45.0);
    EXPECT_LT(v.arrowAngle(root), 90.0);
    EXPECT_TRUE(test::waitFor([&] { return !v.isArrowTurning(root); }));
    EXPECT_EQ(v.arrowAngle(root), 90.0);
}

TEST(JsonViewerWidget, CopyValueAndSelectableText)
{
    JsonViewer v(fixture(), true);
    show(v);
    const QModelIndex tags = findRow(v, QStringLiteral("tags → Array [3]"));
    std::unique_ptr<QMenu> menu(v.makeContextMenu(tags, nullptr));
    auto* copy = menu->findChild<QAction*>(QStringLiteral("copyValueAction"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy value"));
    copy->trigger();
    EXPECT_EQ(ojson::parse(QApplication::clipboard()->text().toStdString()), ojson({"x", "y", "z"}));

    // Ctrl+C copies the current node's value.
    const QModelIndex age = findRow(v, QStringLiteral("age → 36"));
    v.setFocus();
    v.setCurrentIndex(age);
    QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("36"));

    // A double click on a value opens it as selectable (read-only) text.
    const QModelIndex name = findRow(v, QStringLiteral("name → \"Ada\""));
    QTest::mouseDClick(v.viewport(), Qt::LeftButton, {}, v.valueRect(name).topLeft() + QPoint(5, 10));
    auto* text = v.findChild<QLineEdit*>(QStringLiteral("jsonSelectableText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->text(), QStringLiteral("\"Ada\""));
    EXPECT_EQ(text->selectedText(), QStringLiteral("\"Ada\""));
}

TEST(JsonViewerWidget, HundredThousandNodesOpenAndScroll)
{
    ojson doc = ojson::object();
    ojson items = ojson::array();
    for (int i = 0; i < 25000; ++i)
        items.push_back(ojson{{"id", i}, {"name", QStringLiteral("n%1").arg(i).toStdString()}, {"ok", i % 2 == 0}});
    doc["items"] = std::move(items);
    JsonViewer v(std::move(doc), true);
    show(v);
    const QModelIndex items0 = v.model()->index(0, 0, v.model()->index(0, 0));
    EXPECT_EQ(v.model()->rowCount(items0), 25000);
    v.scrollToBottom();
    // The view lays the rows out from the event loop.
    const auto lastShown = [&] { return v.indexAt(QPoint(200, v.viewport()->height() - 5)); };
    ASSERT_TRUE(test::waitFor([&] {
        const QModelIndex i = lastShown();
        return i.isValid() && JsonViewer::nodeRow(i) == QStringLiteral("ok → false");
    }));
    const QModelIndex last = lastShown();
    ASSERT_TRUE(last.isValid());
    EXPECT_EQ(JsonViewer::nodeRow(last), QStringLiteral("ok → false"));
}
