// Adding a project on the embedded backend where no keyring is set up (the
// Secret Service has no default collection, as after cancelling the desktop's
// "create keyring" prompt): the user is told so in plain words and chooses to
// try again or to keep the secrets in the owner-only file, which is remembered.
// A program of its own: the process's session bus is chosen before the first
// keyring call and stays for the life of the process.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "admin/test_keys.h"
#include "backend/firebase_database.h"
#include "backend/keyring_test_util.h"
#include "projects/add_project_steps.h"
#include "projects/project_list.h"
#include "shell/shell_fixture.h"
#include "ui/notices.h"

namespace vantrel::test {
namespace {

class ProjectKeyringChoicePagesTest : public ShellTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(keyring.bus().isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.bus().toUtf8());
        ShellTest::SetUp();
    }
    void TearDown() override
    {
        AddProject::chooseKeyFile = nullptr;
        ShellTest::TearDown();
    }
    QWidget* choiceDialog() const
    {
        if (app->overlays().isEmpty()) return nullptr;
        return app->overlays().last()->findChild<QWidget*>(QStringLiteral("keyringChoiceDialog"));
    }
    PrivateKeyring keyring{PrivateKeyring::Unset};
};

TEST_F(ProjectKeyringChoicePagesTest, NoKeyringSetUpOffersTheOwnerOnlyFileAndRemembersIt)
{
    const QString key = writeServiceAccountFile(dataDir.path(),
        serviceAccountJson(QStringLiteral("unset-proj"), QStringLiteral("sa@unset-proj.iam.example"),
            testPrivateKeyPem(), QStringLiteral("https://a.example/token")),
        QStringLiteral("key.json"));
    AddProject::chooseKeyFile = [key](QWidget*) { return key; };
    signUpDirectly(QStringLiteral("unset@example.com"), QStringLiteral("s3cret-pass"));
    start();
    AddProject* panel = openAddPanel(app, home());
    ASSERT_TRUE(panel);
    QTest::mouseClick(kindTile(panel, ProjectType::FIREBASE), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return choiceDialog() != nullptr; })) << bannerText().toStdString();
    QWidget* dialog = choiceDialog();
    const QString text = dialog->findChild<QLabel*>(QStringLiteral("keyringChoiceText"))->text();
    EXPECT_TRUE(text.contains(QLatin1String("No keyring is set up on this computer"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("/org/freedesktop"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Unlock"))) << "there is nothing to unlock";
    EXPECT_TRUE(home()->tabs().empty());
    saveScreenshot(&window, QStringLiteral("add_project_no_keyring_choice"));

    // Try again: still no keyring, so the same question comes back.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("keyringChoiceRetry")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return choiceDialog() != nullptr && choiceDialog() != dialog; }));
    EXPECT_TRUE(home()->tabs().empty());

    // The panel goes while it asks: its question goes with it, and answers nothing.
    QPointer<QWidget> asked(choiceDialog());
    QPointer<AddProject> shownPanel(panel);
    ASSERT_TRUE(closeDialog(panel));
    ASSERT_TRUE(waitFor([&] { return !shownPanel && !asked; }));
    EXPECT_TRUE(app->overlays().isEmpty());
    EXPECT_TRUE(home()->tabs().empty());
    EXPECT_TRUE(await(FirebaseDatabase().fetchCredsId(FirebaseHelper::currentUser()->uid)).empty());
    panel = openAddPanel(app, home());
    ASSERT_TRUE(panel);
    QTest::mouseClick(kindTile(panel, ProjectType::FIREBASE), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return choiceDialog() != nullptr; })) << bannerText().toStdString();

    // The owner-only file: saved, opened, and the choice kept in the data folder.
    QTest::mouseClick(choiceDialog()->findChild<QPushButton*>(QStringLiteral("keyringChoiceUseFile")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !home()->tabs().empty(); })) << bannerText().toStdString();
    EXPECT_EQ(home()->tabs().front().title, "unset-proj");
    EXPECT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    const auto stored = await(FirebaseDatabase().fetchCredsId(FirebaseHelper::currentUser()->uid));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].data["bytes"].is_array()) << "kept in the clear";
    LocalBackend again(dataDir.path());
    await(again.open());
    EXPECT_TRUE(await(again.secretsKeptInFile()));
}

} // namespace
} // namespace vantrel::test
