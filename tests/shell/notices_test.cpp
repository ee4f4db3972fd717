#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "shell_fixture.h"
#include "ui/notices.h"

namespace vantrel::test {
namespace {

using NoticesTest = ShellTest;

TEST_F(NoticesTest, OneBannerAtATimeClosedByItsCross)
{
    start();
    QWidget* page = app->landingPage();
    showError(page, QStringLiteral("first"));
    showError(page, QStringLiteral("second"));
    EXPECT_EQ(bannerText(), "second");
    EXPECT_EQ(app->findChildren<QLabel*>(QStringLiteral("errorBannerText")).size(), 1);

    // A success notice does not remove the error banner.
    showSuccess(page, QStringLiteral("saved"));
    EXPECT_EQ(bannerText(), "second");
    EXPECT_TRUE(app->snackBar()->isVisible());
    EXPECT_EQ(app->snackBar()->findChild<QLabel*>()->text(), "saved");
    saveScreenshot(&window, QStringLiteral("notices_banner_and_snackbar"));

    QTest::mouseClick(app->banner()->findChild<QToolButton*>(QStringLiteral("errorBannerClose")), Qt::LeftButton);
    EXPECT_EQ(bannerText(), "");
    EXPECT_TRUE(waitFor([&] { return !app->snackBar()->isVisible(); }, MyApp::kSnackBarMs + kDeadlineMs))
        << "the snack bar did not go away by itself";
}

TEST_F(NoticesTest, NothingShownForAViewThatHasGone)
{
    start();
    QWidget detached; // never part of the app
    showError(&detached, QStringLiteral("lost"));
    showError(nullptr, QStringLiteral("lost"));
    showSuccess(nullptr, QStringLiteral("lost"));
    EXPECT_EQ(bannerText(), "");
    EXPECT_FALSE(app->snackBar()->isVisible());
}

TEST_F(NoticesTest, SidePanelOnTheRightClosedFromInsideOrWithEscape)
{
    start();
    auto* child = new QLabel(QStringLiteral("panel content"));
    vantrelDialog(app->landingPage(), child);
    ASSERT_EQ(app->overlays().size(), 1);
    QWidget* panel = app->overlays().first()->panel();
    EXPECT_EQ(panel->width(), 700);
    EXPECT_EQ(panel->height(), app->height());
    EXPECT_EQ(panel->geometry().right(), app->rect().right());
    saveScreenshot(&window, QStringLiteral("side_panel"));

    EXPECT_TRUE(closeDialog(child));
    EXPECT_TRUE(app->overlays().isEmpty());
    EXPECT_FALSE(closeDialog(app->landingPage())); // not inside a panel

    vantrelDialog(app->landingPage(), new QLabel(QStringLiteral("again")), Qt::transparent);
    ASSERT_EQ(app->overlays().size(), 1);
    QTest::keyClick(app->overlays().first(), Qt::Key_Escape);
    EXPECT_TRUE(app->overlays().isEmpty());

    // A panel over a panel closed with its own button: Escape still closes
    // the one left, wherever the focus went.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    vantrelDialog(app->landingPage(), new QLabel(QStringLiteral("below")));
    auto* above = new QLabel(QStringLiteral("above"));
    vantrelDialog(app->landingPage(), above);
    ASSERT_EQ(app->overlays().size(), 2);
    EXPECT_TRUE(closeDialog(above));
    app->landingPage()->setFocus();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(app->overlays().isEmpty());
}

TEST_F(NoticesTest, ALongBannerTakesRoomOfItsOwnAndCoversNoControl)
{
    start();
    const QString threeLines = QStringLiteral("Could not save the document: the service refused the write.\n"
                                              "PERMISSION_DENIED: Missing or insufficient permissions.\n"
                                              "Check the project's rules, then try again.");
    const auto rectIn = [&](const QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
    // Whether a click at the middle of `w` reaches it.
    const auto reached = [&](QWidget* w) {
        QWidget* hit = window.childAt(rectIn(w).center());
        return hit == w || w->isAncestorOf(hit);
    };

    // The page's own buttons: below the banner, none under it.
    showError(app->landingPage(), threeLines);
    QCoreApplication::processEvents();
    ASSERT_EQ(bannerText(), threeLines);
    const QRect banner = rectIn(app->banner());
    EXPECT_GE(banner.height(),
        3 * app->banner()->findChild<QLabel*>(QStringLiteral("errorBannerText"))->fontMetrics().lineSpacing());
    EXPECT_EQ(rectIn(app->landingPage()).top(), banner.bottom() + 1);
    const QList<QAbstractButton*> pageButtons = app->landingPage()->findChildren<QAbstractButton*>();
    ASSERT_FALSE(pageButtons.isEmpty());
    for (QAbstractButton* b : pageButtons) {
        if (!b->isVisible()) continue;
        EXPECT_FALSE(rectIn(b).intersects(banner)) << b->objectName().toStdString();
        EXPECT_TRUE(reached(b)) << b->objectName().toStdString();
    }

    // A side panel whose heading and first button sit at its very top: both
    // shown whole below the banner, and a click reaches the button.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(QStringLiteral("Add document"), content);
    auto* button = new QPushButton(QStringLiteral("Save"), content);
    layout->addWidget(heading);
    layout->addWidget(button);
    layout->addStretch(1);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    vantrelDialog(app->landingPage(), content);
    ASSERT_EQ(app->overlays().size(), 1);
    // A message that comes while the panel is open is shown above it too.
    showError(content, threeLines + QStringLiteral(" "));
    QCoreApplication::processEvents();
    saveScreenshot(&window, QStringLiteral("banner_above_side_panel"));
    for (QWidget* w : {static_cast<QWidget*>(heading), static_cast<QWidget*>(button)}) {
        EXPECT_FALSE(rectIn(w).intersects(rectIn(app->banner()))) << w->metaObject()->className();
        EXPECT_TRUE(reached(w)) << w->metaObject()->className();
    }
    QWidget* hit = window.childAt(rectIn(button).center());
    ASSERT_NE(hit, nullptr);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&window, rectIn(button).center()));
    EXPECT_EQ(clicks, 1);

    // Closed, the banner gives its room back.
    QTest::mouseClick(app->banner()->findChild<QToolButton*>(QStringLiteral("errorBannerClose")), Qt::LeftButton);
    EXPECT_EQ(app->overlays().first()->geometry().top(), 0);
    EXPECT_EQ(app->landingPage()->geometry().top(), 0);
}

TEST_F(NoticesTest, AVeryLongBannerScrollsInsteadOfPushingThePageAway)
{
    start();
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines << QStringLiteral("line %1").arg(i);
    showError(app->landingPage(), lines.join(QLatin1Char('\n')));
    QCoreApplication::processEvents();
    EXPECT_LE(app->banner()->height(), std::max(48, app->height() / 3));
    EXPECT_EQ(app->landingPage()->geometry().top(), app->banner()->height());
    EXPECT_GE(app->landingPage()->height(), app->height() * 2 / 3);
}

} // namespace
} // namespace vantrel::test
