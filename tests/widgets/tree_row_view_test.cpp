#include "support/test_support.h"
#include "qstring_printer.h"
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
    view.setStyleSheet(QStringLiteral("background: %1;").arg(widget_colors::primary.name()));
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
    EXPECT_TRUE(test::waitFor([&] { return !view.isArrowTurning(fs); }, 2000));
    test::saveScreenshot(&view, QStringLiteral("tree_rows"));
}
