#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "backend/firebase_database.h"
#include "projects/project_list.h"
#include "shell_fixture.h"

namespace vantrel::test {
namespace {

using SignInTest = ShellTest;

QPushButton* button(QWidget* root, const char* name)
{
    return root->findChild<QPushButton*>(QString::fromLatin1(name));
}
QPushButton* action(QWidget* root, const char* container)
{
    return root->findChild<QWidget*>(QString::fromLatin1(container))
        ->findChild<QPushButton*>(QStringLiteral("actionButton"));
}
QString heading(SignInPage* page)
{
    return page->findChild<QLabel*>(QStringLiteral("modeHeading"))->text();
}

TEST_F(SignInTest, FirstStartShowsSignInAndModesKeepWhatWasTyped)
{
    start();
    SignInPage* page = signIn();
    ASSERT_TRUE(page);
    EXPECT_EQ(heading(page), "SIGN IN");
    EXPECT_EQ(page->password()->echoMode(), QLineEdit::Password);
    saveScreenshot(&window, QStringLiteral("sign_in_page"));

    QTest::keyClicks(page->email(), QStringLiteral("dev@example.com"));
    QTest::keyClicks(page->password(), QStringLiteral("pw123456"));
    QTest::mouseClick(button(page, "signUpModeButton"), Qt::LeftButton);
    EXPECT_EQ(heading(page), "SIGN UP");
    EXPECT_TRUE(page->confirmPassword()->isVisible());
    saveScreenshot(&window, QStringLiteral("sign_up_page"));
    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("modeIconButton")), Qt::LeftButton);
    QTest::mouseClick(button(page, "forgotPasswordButton"), Qt::LeftButton);
    EXPECT_EQ(heading(page), "FORGOT PASS");
    EXPECT_FALSE(page->password()->isVisible());
    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("modeIconButton")), Qt::LeftButton);
    EXPECT_EQ(page->email()->text(), "dev@example.com");
    EXPECT_EQ(page->password()->text(), "pw123456");
}

TEST_F(SignInTest, InputChecksShowTheFirstProblemAndSendNothing)
{
    struct Case {
        SignInPages mode;
        QString email, password, confirm, message;
    };
    const std::vector<Case> cases = {
        {SignInPages::SIGN_IN, "", "pw", "", "Email is required"},
        {SignInPages::SIGN_IN, "a@b.dev", "", "", "Password is required"},
        {SignInPages::SIGN_UP, "a@b.dev", "pw1234", "", "Confirm password is required"},
        {SignInPages::SIGN_UP, "a@b.dev", "pw1234", "pw12345", "Password does not match"},
        {SignInPages::FORGOT_PASS, "", "", "", "Email is required"},
    };
    start();
    SignInPage* page = signIn();
    for (const auto& c : cases) {
        page->setPageTo(c.mode);
        page->email()->setText(c.email);
        page->password()->setText(c.password);
        page->confirmPassword()->setText(c.confirm);
        const char* container = c.mode == SignInPages::SIGN_IN ? "loginAction"
            : c.mode == SignInPages::SIGN_UP                   ? "signUpAction"
                                                               : "magicLinkAction";
        QTest::mouseClick(action(page, container), Qt::LeftButton);
        EXPECT_EQ(bannerText(), c.message) << c.email.toStdString() << " / " << c.password.toStdString();
        EXPECT_FALSE(page->busy());
    }
    // In SIGN_IN mode the confirmation is ignored.
    page->setPageTo(SignInPages::SIGN_IN);
    page->email()->setText(QStringLiteral("a@b.dev"));
    page->confirmPassword()->setText(QStringLiteral("different"));
    page->password()->setText(QStringLiteral("pw"));
    EXPECT_TRUE(page->validateFields());
    EXPECT_FALSE(FirebaseHelper::currentUser());
}

TEST_F(SignInTest, WrongPasswordShowsTheServiceMessageAndKeepsThePage)
{
    signUpDirectly(QStringLiteral("dev@example.com"), QStringLiteral("right-password"));
    vantrel::test::await(backend()->signOut());
    start();
    SignInPage* page = signIn();
    page->email()->setText(QStringLiteral("dev@example.com"));
    page->password()->setText(QStringLiteral("wrong-password"));
    QTest::mouseClick(action(page, "loginAction"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !page->busy(); }, 15000));
    EXPECT_FALSE(bannerText().isEmpty());
    EXPECT_EQ(signIn(), page);
    EXPECT_EQ(page->email()->text(), "dev@example.com");

    page->password()->setText(QStringLiteral("right-password"));
    QTest::mouseClick(action(page, "loginAction"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return home() != nullptr; }, 15000));
    EXPECT_EQ(FirebaseHelper::currentUser()->email, "dev@example.com");
}

TEST_F(SignInTest, GuestSignsUpFromTheDialogAndKeepsTheirProjects)
{
    start();
    QTest::mouseClick(button(signIn(), "skipButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return home() != nullptr; }, 10000));
    const auto guest = FirebaseHelper::currentUser();
    ASSERT_TRUE(guest && guest->isAnonymous);
    EXPECT_TRUE(home()->findChild<QPushButton*>(QStringLiteral("signInButton")));
    EXPECT_FALSE(home()->findChild<QWidget*>(QStringLiteral("signOutButton")));

    FirebaseDatabase db;
    FirebaseAdminCreds creds;
    creds.projectId = QStringLiteral("guest-proj");
    creds.bytes = R"({"type":"service_account","project_id":"guest-proj","private_key_id":"k","private_key":"x",)"
                  R"("client_email":"a@guest-proj.iam.example","client_id":"1","auth_uri":"u","token_uri":"t"})";
    db.addFirebaseAdminCreds(creds);
    SQLCreds sql;
    sql.name = QStringLiteral("guest-db");
    sql.host = QStringLiteral("127.0.0.1");
    sql.port = 3306;
    db.addSQLCreds(sql);
    auto* list = home()->findChild<ProjectList*>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return list->projects().size() == 2; }));
    saveScreenshot(&window, QStringLiteral("workspace_start_page_guest"));

    // "Skip" inside the guest's dialog makes no second guest.
    QTest::mouseClick(home()->findChild<QPushButton*>(QStringLiteral("signInButton")), Qt::LeftButton);
    ASSERT_EQ(app->overlays().size(), 1);
    auto* dialogPage = app->overlays().first()->findChild<SignInPage*>();
    ASSERT_TRUE(dialogPage);
    QTest::mouseClick(button(dialogPage, "skipButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty() && home(); }));
    EXPECT_EQ(FirebaseHelper::currentUser()->uid, guest->uid);

    // Sign up from the dialog: the projects move to the new account.
    QTest::mouseClick(home()->findChild<QPushButton*>(QStringLiteral("signInButton")), Qt::LeftButton);
    dialogPage = app->overlays().first()->findChild<SignInPage*>();
    saveScreenshot(&window, QStringLiteral("sign_in_dialog"));
    QTest::mouseClick(button(dialogPage, "signUpModeButton"), Qt::LeftButton);
    QTest::keyClicks(dialogPage->email(), QStringLiteral("new@example.com"));
    QTest::keyClicks(dialogPage->password(), QStringLiteral("long-enough"));
    QTest::keyClicks(dialogPage->confirmPassword(), QStringLiteral("long-enough"));
    QTest::mouseClick(action(dialogPage, "signUpAction"), Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return home() && home()->findChild<QPushButton*>(QStringLiteral("accountEmail")); }, 20000));
    EXPECT_TRUE(app->overlays().isEmpty());
    const auto account = FirebaseHelper::currentUser();
    EXPECT_EQ(account->email, "new@example.com");
    EXPECT_FALSE(account->isAnonymous);

    list = home()->findChild<ProjectList*>();
    ASSERT_TRUE(waitFor([&] { return list->projects().size() == 2; }, 10000));
    QStringList names;
    for (const auto& p : list->projects()) names << p.name;
    names.sort();
    EXPECT_EQ(names, QStringList({"guest-db", "guest-proj"}));
    EXPECT_TRUE(vantrel::test::await(db.fetchCredsId(guest->uid)).empty());
    saveScreenshot(&window, QStringLiteral("workspace_start_page_account"));
}

} // namespace
} // namespace vantrel::test
