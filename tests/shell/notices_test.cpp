#include <QLabel>
#include <QTest>
#include <QToolButton>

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
}

} // namespace
} // namespace vantrel::test
