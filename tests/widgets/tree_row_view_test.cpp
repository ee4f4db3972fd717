#include "support/qstring_printer.h"
#include "support/test_support.h"
#include "ui/theme.h"
#include "widgets/expandable_icon.h"
#include "widgets/tree_row_view.h"
#include "widgets/widget_colors.h"
#include "widgets/widget_icons.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantrel;

TEST(TreeRowView, ArrowTogglesAndKeepsItsPlace)
{
    QStandardItemModel model;
    auto* firestore = new QStandardItem(vectorIcon(VectorIcon::REFRESH, Qt::white), QStringLiteral("Firestore"));
    auto* users = new QStandardItem(QStringLiteral("users"));
    users->appendRow(new QStandardItem(QStringLiteral("doc1")));
    firestore->appendRow(users);
    firestore->appendRow(new QStandardItem(QStringLiteral("empty")));
    auto* auth = new QStandardItem(QStringLiteral("Authentication"));
    model.appendRow(auth);
    model.appendRow(firestore);
    firestore->setData(true, TreeRowRoles::Busy);
    auth->setData(true, TreeRowRoles::Highlighted);

    TreeRowView view;
    view.setModel(&model);
    view.setStyleSheet(QStringLiteral("background: %1;").arg(theme::primary.name()));
    view.setTextColor(Qt::white);
    view.setArrowColor(Qt::white);
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QSignalSpy arrows(&view, &TreeRowView::arrowClicked);
    const QModelIndex fs = model.indexFromItem(firestore);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.arrowRect(fs).center());
    ASSERT_EQ(arrows.count(), 1);
    EXPECT_TRUE(arrows.at(0).at(1).toBool());
    EXPECT_TRUE(view.isExpanded(fs));
    EXPECT_TRUE(view.isArrowTurning(fs));

    // A row without children keeps the arrow's space: its label starts at the same offset.
    const QModelIndex empty = model.indexFromItem(firestore->child(1));
    const QModelIndex usersIndex = model.indexFromItem(users);
    EXPECT_EQ(view.visualRect(empty).left(), view.visualRect(usersIndex).left());
    EXPECT_EQ(view.visualRect(usersIndex).left() - view.visualRect(fs).left(), 16);
    // Pressing where a childless row's arrow would be only selects it.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.arrowRect(empty).center());
    EXPECT_EQ(arrows.count(), 1);
    EXPECT_EQ(view.currentIndex(), empty);

    EXPECT_TRUE(view.isHighlighted(model.indexFromItem(auth)));
    EXPECT_FALSE(view.isHighlighted(fs));
    EXPECT_TRUE(test::waitFor([&] { return !view.isArrowTurning(fs); }));
    test::saveScreenshot(&view, QStringLiteral("tree_rows"));
}

TEST(TreeRowView, RowWidgetsSitAfterTheArrow)
{
    QStandardItemModel model;
    auto* composite = new QStandardItem;
    composite->appendRow(new QStandardItem);
    model.appendRow(composite);
    TreeRowView view;
    view.setUniformRowHeights(false);
    view.setIndentation(70);
    view.setModel(&model);
    view.expandAll();
    auto* editor = new QWidget;
    editor->setMinimumHeight(52);
    const QModelIndex child = model.indexFromItem(composite->child(0));
    view.setIndexWidget(child, editor);
    view.resize(600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(editor->geometry().left(), view.visualRect(child).left() + TreeRowView::arrowSpace);
    EXPECT_EQ(view.visualRect(child).left() - view.visualRect(model.indexFromItem(composite)).left(), 70);
    EXPECT_GE(view.visualRect(child).height(), 52);
}

TEST(ExpandableIcon, TurnsAndReportsTheNewFlag)
{
    std::vector<bool> reported;
    ExpandableIcon icon(true);
    QObject::connect(&icon, &ExpandableIcon::expandToggled, &icon, [&](bool e) { reported.push_back(e); });
    EXPECT_EQ(icon.size(), QSize(30, 30));
    EXPECT_EQ(icon.iconSize(), QSize(18, 18));
    // Created open: the turn runs from an eighth to a quarter.
    EXPECT_TRUE(icon.isTurning());
    EXPECT_GE(icon.turn(), 45.0);
    EXPECT_TRUE(test::waitFor([&] { return !icon.isTurning(); }));
    EXPECT_EQ(icon.turn(), 90.0);

    icon.show();
    QTest::mouseClick(&icon, Qt::LeftButton);
    EXPECT_EQ(reported, std::vector<bool>{false});
    EXPECT_FALSE(icon.isExpanded());
    EXPECT_TRUE(test::waitFor([&] { return !icon.isTurning(); }));
    EXPECT_EQ(icon.turn(), 0.0);

    // The owner's flag: taken over and turned to, without a report.
    icon.setExpanded(true);
    EXPECT_TRUE(icon.isExpanded());
    EXPECT_TRUE(icon.isTurning());
    EXPECT_TRUE(test::waitFor([&] { return !icon.isTurning(); }));
    EXPECT_EQ(icon.turn(), 90.0);
    EXPECT_EQ(reported.size(), 1u);

    // The curve eases in and out: slow at both ends, fast in the middle.
    const QEasingCurve curve = expandTurnCurve();
    EXPECT_LT(curve.valueForProgress(0.1), 0.1);
    EXPECT_GT(curve.valueForProgress(0.9), 0.9);
    EXPECT_NEAR(curve.valueForProgress(0.5), 0.5, 0.01);
}

TEST(TreeRowView, TurningArrowsFollowRowsThatMoveOrGo)
{
    QStandardItemModel model;
    for (const char* name : {"a", "b"}) {
        auto* item = new QStandardItem(QString::fromLatin1(name));
        item->appendRow(new QStandardItem(QStringLiteral("child")));
        model.appendRow(item);
    }
    TreeRowView view;
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.toggleArrow(model.index(1, 0));
    model.insertRow(0, new QStandardItem(QStringLiteral("new first")));
    // "b" is now the third row and still turning; the new row is not.
    EXPECT_TRUE(view.isArrowTurning(model.index(2, 0)));
    EXPECT_FALSE(view.isArrowTurning(model.index(0, 0)));
    view.toggleArrow(model.index(1, 0)); // "a"
    model.removeRow(1); // "a" goes while turning
    EXPECT_TRUE(view.isArrowTurning(model.index(1, 0)));
    EXPECT_TRUE(test::waitFor([&] { return !view.isArrowTurning(model.index(1, 0)); }));
    EXPECT_EQ(view.arrowAngle(model.index(1, 0)), 90.0);
}
