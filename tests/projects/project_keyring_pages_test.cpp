// Adding a project on the embedded backend while the system keyring is
// locked: the save fails with the keyring's message and nothing is opened.
// A program of its own: the process's session bus is chosen before the first
// keyring call and stays for the life of the process.
#include <QFile>
#include <QTest>

#include "admin/test_keys.h"
#include "backend/firebase_database.h"
#include "backend/keyring_test_util.h"
#include "projects/add_project_steps.h"
#include "projects/project_list.h"
#include "shell/shell_fixture.h"

namespace vantrel::test {
namespace {

class ProjectKeyringPagesTest : public ShellTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(keyring.bus().isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.bus().toUtf8());
        keyring.lock();
        ShellTest::SetUp();
    }
    void TearDown() override
    {
        AddProject::chooseKeyFile = nullptr;
        ShellTest::TearDown();
    }
    PrivateKeyring keyring;
};

TEST_F(ProjectKeyringPagesTest, SaveWithALockedKeyringShowsTheKeyringMessage)
{
    // A key made for this run: no key text lives in the repository.
    const QString key = writeServiceAccountFile(dataDir.path(),
        serviceAccountJson(QStringLiteral("locked-proj"), QStringLiteral("sa@locked-proj.iam.example"),
            testPrivateKeyPem(), QStringLiteral("https://a.example/token")),
        QStringLiteral("key.json"));
    AddProject::chooseKeyFile = [key](QWidget*) { return key; };
    signUpDirectly(QStringLiteral("locked@example.com"), QStringLiteral("s3cret-pass"));
    start();
    auto* list = home()->startPage()->findChild<ProjectList*>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return !list->cards().isEmpty(); }));
    // The store on this computer is always online.
    EXPECT_FALSE(list->isOffline());
    QTest::mouseClick(list->cards().first(), Qt::LeftButton);
    ASSERT_EQ(app->overlays().size(), 1);
    auto* panel = app->overlays().first()->findChild<AddProject*>();
    ASSERT_TRUE(panel);
    ProjectKindTile* firebase = kindTile(panel, ProjectType::FIREBASE);
    ASSERT_TRUE(firebase);

    QTest::mouseClick(firebase, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !panel->saving(); }));
    EXPECT_TRUE(bannerText().contains(QLatin1String("Unlock the keyring"))) << bannerText().toStdString();
    EXPECT_EQ(app->overlays().size(), 1);
    EXPECT_TRUE(home()->tabs().empty());
    EXPECT_FALSE(app->snackBar()->isVisible());
    saveScreenshot(&window, QStringLiteral("add_project_keyring_locked"));
}

} // namespace
} // namespace vantrel::test
