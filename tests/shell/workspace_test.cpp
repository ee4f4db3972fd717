/*
 * Drives the signed-in home page's tabs with simulated mouse and key events and direct calls, then
 * checks titles, selected index and views. The WorkspaceTest cases begin with signedInHome(), and
 * firebase() and sql() supply the projects they open. Within a case the steps build on each other:
 * later expectations depend on the tab order and selection left by earlier ones. The last case
 * needs no account and checks prepareWindow() on bare main windows.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "shell/app_main.h"
#include "shell_fixture.h"

namespace vantrel::test {
namespace {

class WorkspaceTest : public ShellTest {
protected:
    HomePage* signedInHome()
    {
        // The account has to exist before start(), which then comes up on the home page instead of
        // the sign-in page.
        signUpDirectly(QStringLiteral("dev@example.com"), QStringLiteral("s3cret-pass"));
        start();
        return home();
    }

    static FirebaseAdminCreds firebase(const QString& id)
    {
        FirebaseAdminCreds c;
        c.projectId = id;
        return c;
    }
    static SQLCreds sql(const QString& name)
    {
        SQLCreds c;
        c.name = name;
        c.host = QStringLiteral("127.0.0.1");
        c.port = 3306;
        return c;
    }
    QStringList titles(HomePage* h) const
    {
        QStringList list;
        for (const auto& t : h->tabs()) list << t.title;
        return list;
    }
    // Tests index this list by tab number, so the header widgets must keep the same order among
    // the page's children as the tabs have.
    QList<QWidget*> headers(HomePage* h) const { return h->findChildren<QWidget*>(QStringLiteral("tabHeader")); }
};

TEST_F(WorkspaceTest, TabsOpenReplaceSwitchAndClose)
{
    HomePage* h = signedInHome();
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->tabs().empty());
    ASSERT_TRUE(h->startPage());
    EXPECT_TRUE(h->findChild<QWidget*>(QStringLiteral("vantrelAppBar")));

    // From the start page a project becomes the first tab; the app bar goes.
    h->addTab(firebase(QStringLiteral("proj-a")));
    EXPECT_EQ(titles(h), QStringList({"proj-a"}));
    EXPECT_EQ(h->tabController()->index(), 0);
    EXPECT_FALSE(h->startPage());
    // QPointer turns null when the view is destroyed, so the checks below can tell a hidden view
    // from a deleted one without touching freed memory.
    QPointer<QWidget> firstView = h->tabs()[0].view;

    // The add button appends a Home tab and selects it, also when one exists.
    QTest::mouseClick(h->findChild<QToolButton*>(QStringLiteral("addTabButton")), Qt::LeftButton);
    h->addHomeTab();
    EXPECT_EQ(titles(h), QStringList({"proj-a", "Home", "Home"}));
    EXPECT_EQ(h->tabController()->index(), 2);
    EXPECT_TRUE(firstView); // hidden views stay alive

    // Opening from the selected Home tab replaces it in place.
    h->addTab(sql(QStringLiteral("orders-db")));
    EXPECT_EQ(titles(h), QStringList({"proj-a", "Home", "orders-db"}));
    EXPECT_EQ(h->tabController()->index(), 2);
    EXPECT_EQ(h->currentView(), h->tabs()[2].view);

    // A header click selects its tab.
    QTest::mouseClick(headers(h)[1], Qt::LeftButton);
    EXPECT_EQ(h->tabController()->index(), 1);
    saveScreenshot(&window, QStringLiteral("workspace_tabs"));

    // Closing a tab that is not selected still moves the selection to the first.
    QTest::mouseClick(headers(h)[2]->findChild<QToolButton*>(QStringLiteral("tabClose")), Qt::LeftButton);
    EXPECT_EQ(titles(h), QStringList({"proj-a", "Home"}));
    EXPECT_EQ(h->tabController()->index(), 0);

    // Closing the last tab returns to the start page with the app bar.
    h->closeTab(0);
    // Closing shifts the rest down: the first call removes proj-a, and Home, now at 0, goes with
    // the second.
    h->closeTab(0);
    // Objects given to deleteLater() live until their deferred delete event is delivered. No event
    // loop has run since the closes, so such events are delivered by hand before firstView is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(h->tabs().empty());
    EXPECT_TRUE(h->startPage());
    EXPECT_FALSE(firstView); // a closed tab drops its view
}

TEST_F(WorkspaceTest, InvalidProjectLeavesTabsAndSameProjectTwiceGetsTwoViews)
{
    HomePage* h = signedInHome();
    h->addTab(std::monostate{});
    EXPECT_TRUE(h->tabs().empty());
    EXPECT_EQ(bannerText(), "Invalid View");

    h->addTab(firebase(QStringLiteral("proj-a")));
    h->addHomeTab();
    // This replaces the selected Home tab, so two tabs remain and not three. The equal id does not
    // bring back the first view.
    h->addTab(firebase(QStringLiteral("proj-a")));
    ASSERT_EQ(h->tabs().size(), 2u);
    EXPECT_NE(h->tabs()[0].view, h->tabs()[1].view);
}

TEST_F(WorkspaceTest, LongTitleIsCutAndCloseButtonStays)
{
    HomePage* h = signedInHome();
    const QString longId = QStringLiteral("a-very-long-firebase-project-identifier-that-cannot-fit");
    h->addTab(firebase(longId));
    QWidget* header = headers(h).value(0);
    ASSERT_TRUE(header);
    auto* title = header->findChild<QLabel*>(QStringLiteral("tabTitle"));
    EXPECT_NE(title->text(), longId);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(header->toolTip(), longId);
    auto* close = header->findChild<QToolButton*>(QStringLiteral("tabClose"));
    EXPECT_TRUE(close->isVisible());
    EXPECT_LE(close->geometry().right(), header->width());
}

TEST_F(WorkspaceTest, KeyboardShortcutsAddCloseAndCycleTabs)
{
    HomePage* h = signedInHome();
    // Shortcuts fire only in the active window; without this and the wait, the key clicks could go
    // unanswered.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(h->tabs().size(), 2u);
    EXPECT_EQ(h->tabController()->index(), 1);
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(h->tabController()->index(), 0);
    // Ctrl+Shift+Tab goes back, in each form the system may send it.
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(h->tabs().size(), 3u);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } backs[] = {{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}, {Qt::Key_Backtab, Qt::ControlModifier},
        {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier}};
    for (const auto& b : backs) {
        const int before = h->tabController()->index();
        QTest::keyClick(&window, b.key, b.modifiers);
        // Adding 2 modulo 3 is one step back without a negative remainder. From index 2 the three
        // key forms give 1, 0 and then 2, so the wrap is covered too.
        EXPECT_EQ(h->tabController()->index(), (before + 2) % 3) << int(b.key) << " " << int(b.modifiers);
    }
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(h->tabs().size(), 1u);
}

TEST_F(WorkspaceTest, AccountControlShowsEmailAndSignOutDropsEveryTab)
{
    HomePage* h = signedInHome();
    auto* email = h->findChild<QPushButton*>(QStringLiteral("accountEmail"));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->text(), "dev@example.com");
    EXPECT_FALSE(h->findChild<QPushButton*>(QStringLiteral("signInButton")));

    h->addTab(firebase(QStringLiteral("proj-a")));
    h->addHomeTab();
    QToolButton* signOut = nullptr;
    // A hidden button of the same name may still be in the tree, so the lookup filters by
    // visibility and repeats until one shows.
    ASSERT_TRUE(waitFor([&] {
        for (auto* b : h->findChildren<QToolButton*>(QStringLiteral("signOutButton")))
            if (b->isVisible()) signOut = b; // the one in the tab strip
        return signOut != nullptr;
    })) << "no visible sign-out button in the tab strip";
    QTest::mouseClick(signOut, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return signIn() != nullptr; }));
    EXPECT_FALSE(home());
    EXPECT_FALSE(FirebaseHelper::currentUser());
}

TEST(WindowTest, StartUpBringsTheWindowBackToNormalStartSize)
{
    for (const auto state : {Qt::WindowMaximized, Qt::WindowFullScreen, Qt::WindowMinimized}) {
        QMainWindow window;
        window.setWindowState(state);
        // The state is applied to a window already on show, so prepareWindow() has to undo it and
        // not just set a size.
        window.show();
        prepareWindow(window);
        EXPECT_FALSE(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
        EXPECT_EQ(window.size(), QSize(1300, 800));
        EXPECT_EQ(window.minimumSize(), QSize(1300, 800));
        window.resize(800, 600); // cannot go below the start size
        EXPECT_EQ(window.size(), QSize(1300, 800));
    }
}

} // namespace
} // namespace vantrel::test
