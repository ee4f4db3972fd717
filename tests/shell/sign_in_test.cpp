#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "backend/firebase_database.h"
#include "backend/local_backend.h"
#include "projects/project_list.h"
#include "shell/action_code_form.h"
#include "shell_fixture.h"
#include "support/qstring_printer.h"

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
    ASSERT_TRUE(waitFor([&] { return !page->busy(); }));
    EXPECT_FALSE(bannerText().isEmpty());
    EXPECT_EQ(signIn(), page);
    EXPECT_EQ(page->email()->text(), "dev@example.com");

    page->password()->setText(QStringLiteral("right-password"));
    QTest::mouseClick(action(page, "loginAction"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return home() != nullptr; }));
    EXPECT_EQ(FirebaseHelper::currentUser()->email, "dev@example.com");
    // The failed attempt's banner went with the success; the account control shows.
    EXPECT_EQ(bannerText(), "");
    QCoreApplication::processEvents();
    auto* account = home()->findChild<QPushButton*>(QStringLiteral("accountEmail"));
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->isVisible());
}

// The newest mail of `kind` in the outbox, and the one-time code in it.
QString newestMail(Backend* backend, const QString& kind)
{
    auto* local = static_cast<LocalBackend*>(backend);
    const QDir outbox(local->outboxDirectory());
    const QStringList names
        = outbox.entryList({QStringLiteral("*") + kind + QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) return {};
    QFile file(outbox.filePath(names.last()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}
QString codeIn(const QString& mail)
{
    const auto match = QRegularExpression(QStringLiteral("\\n    ([A-Z0-9]{5}-[A-Z0-9]{5})\\n")).match(mail);
    return match.hasMatch() ? match.captured(1) : QString();
}
void expireCodes(Backend* backend)
{
    const QString name = QStringLiteral("expire-codes");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(static_cast<LocalBackend*>(backend)->databasePath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec(QStringLiteral("UPDATE action_codes SET expires_at = CAST(strftime('%s', 'now') AS INTEGER) - 60")));
    }
    QSqlDatabase::removeDatabase(name);
}

TEST_F(SignInTest, ResetCodeFromTheMailSetsANewPasswordOnce)
{
    signUpDirectly(QStringLiteral("dev@example.com"), QStringLiteral("old-password"));
    vantrel::test::await(backend()->signOut());
    start();
    SignInPage* page = signIn();
    QTest::mouseClick(button(page, "forgotPasswordButton"), Qt::LeftButton);
    page->email()->setText(QStringLiteral("dev@example.com"));
    QTest::mouseClick(action(page, "magicLinkAction"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !newestMail(backend(), "reset-password").isEmpty() && !page->busy(); }));
    const QString firstMail = newestMail(backend(), "reset-password");
    EXPECT_TRUE(firstMail.contains("\"Enter code\" beside \"Email magic link\"")) << firstMail.toStdString();
    const QString expiredCode = codeIn(firstMail);
    ASSERT_FALSE(expiredCode.isEmpty());
    expireCodes(backend());
    vantrel::test::await(backend()->sendPasswordResetEmail(QStringLiteral("dev@example.com")));
    const QString code = codeIn(newestMail(backend(), "reset-password"));
    ASSERT_FALSE(code.isEmpty());
    ASSERT_NE(code, expiredCode);

    QTest::mouseClick(button(page, "forgotPasswordButton"), Qt::LeftButton);
    QTest::mouseClick(button(page, "enterCodeButton"), Qt::LeftButton);
    ActionCodeForm* form = page->codeForm();
    ASSERT_TRUE(form->isVisible());
    saveScreenshot(&window, QStringLiteral("reset_code_form"));

    struct Case {
        QString code, password, banner;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"", "new-password", "Code is required", false},
        {"ABCDE-FGHJK", "new-password",
            "This code is not valid: it may be mistyped or already used. Check it against the latest e-mail, or ask "
            "for a new one.",
            false},
        {expiredCode, "new-password", "This code has expired. Ask for a new e-mail and use the code in it.", false},
        {code, "short", "Password should be at least 6 characters", false},
        {code.toLower(), "new-password", "", true},
        {code, "other-password",
            "This code is not valid: it may be mistyped or already used. Check it against the latest e-mail, or ask "
            "for a new one.",
            false},
    };
    for (const auto& c : cases) {
        if (!form->isVisible()) QTest::mouseClick(button(page, "forgotPasswordButton"), Qt::LeftButton);
        if (!form->isVisible()) QTest::mouseClick(button(page, "enterCodeButton"), Qt::LeftButton);
        form->code()->setText(c.code);
        form->newPassword()->setText(c.password);
        QTest::mouseClick(action(form, "actionCodeSubmit"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !form->busy(); }));
        EXPECT_EQ(bannerText(), c.banner) << c.code.toStdString();
        EXPECT_EQ(page->currentPage() == SignInPages::SIGN_IN, c.accepted) << c.code.toStdString();
    }
    EXPECT_TRUE(awaitOutcome(backend()->signInWithEmailAndPassword("dev@example.com", "old-password")).error);
    vantrel::test::await(backend()->signInWithEmailAndPassword("dev@example.com", "new-password"));
}

TEST_F(SignInTest, AccountControlTakesTheVerificationCode)
{
    start();
    SignInPage* page = signIn();
    QTest::mouseClick(button(page, "signUpModeButton"), Qt::LeftButton);
    page->email()->setText(QStringLiteral("new@example.com"));
    page->password()->setText(QStringLiteral("pw123456"));
    page->confirmPassword()->setText(QStringLiteral("pw123456"));
    QTest::mouseClick(action(page, "signUpAction"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return home() != nullptr; }));
    const QString mail = newestMail(backend(), "verify-email");
    EXPECT_TRUE(mail.contains("press \"Verify email\"")) << mail.toStdString();
    const QString code = codeIn(mail);
    ASSERT_FALSE(code.isEmpty());

    QCoreApplication::processEvents();
    QPushButton* verify = button(home(), "verifyEmailButton");
    ASSERT_TRUE(verify && verify->isVisible());
    QTest::mouseClick(verify, Qt::LeftButton);
    ActionCodeForm* form = nullptr;
    ASSERT_TRUE(waitFor([&] { return (form = app->findChild<ActionCodeForm*>()) && form->isVisible(); }));
    form->code()->setText(QStringLiteral("ZZZZZ-ZZZZZ"));
    QTest::mouseClick(action(form, "actionCodeSubmit"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    EXPECT_TRUE(bannerText().startsWith("This code is not valid")) << bannerText().toStdString();

    form->code()->setText(code);
    QTest::mouseClick(action(form, "actionCodeSubmit"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return FirebaseHelper::currentUser()->emailVerified; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(bannerText(), "");
    EXPECT_FALSE(verify->isVisible());
    EXPECT_FALSE(app->findChild<ActionCodeForm*>() && app->findChild<ActionCodeForm*>()->isVisible());
}

TEST_F(SignInTest, AnAddressVerifiedElsewhereShowsWhenTheWindowComesBack)
{
    start();
    SignInPage* page = signIn();
    QTest::mouseClick(button(page, "signUpModeButton"), Qt::LeftButton);
    page->email()->setText(QStringLiteral("other@example.com"));
    page->password()->setText(QStringLiteral("pw123456"));
    page->confirmPassword()->setText(QStringLiteral("pw123456"));
    QTest::mouseClick(action(page, "signUpAction"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return home() != nullptr; }));
    const QString code = codeIn(newestMail(backend(), "verify-email"));
    QCoreApplication::processEvents();
    QPushButton* verify = button(home(), "verifyEmailButton");
    ASSERT_TRUE(verify && verify->isVisible());

    // A second installation on the same data applies the code.
    {
        LocalBackend other(dataDir.path());
        vantrel::test::await(other.open());
        vantrel::test::await(other.signInWithEmailAndPassword("other@example.com", "pw123456"));
        vantrel::test::await(other.applyActionCode(code));
    }
    QEvent activation(QEvent::ActivationChange);
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QCoreApplication::sendEvent(home(), &activation);
    ASSERT_TRUE(waitFor([&] { return FirebaseHelper::currentUser()->emailVerified; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(verify->isVisible());
}

TEST_F(SignInTest, GuestSignsUpFromTheDialogAndKeepsTheirProjects)
{
    start();
    QTest::mouseClick(button(signIn(), "skipButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return home() != nullptr; }));
    const auto guest = FirebaseHelper::currentUser();
    ASSERT_TRUE(guest && guest->isAnonymous);
    EXPECT_TRUE(home()->findChild<QPushButton*>(QStringLiteral("signInButton")));
    EXPECT_FALSE(home()->findChild<QWidget*>(QStringLiteral("signOutButton")));

    FirebaseDatabase db;
    FirebaseAdminCreds creds;
    creds.projectId = QStringLiteral("guest-proj");
    creds.bytes = R"({"type":"service_account","project_id":"guest-proj","private_key_id":"k","private_key":"x",)"
                  R"("client_email":"a@guest-proj.iam.example","client_id":"1","auth_uri":"u","token_uri":"t"})";
    await(db.addFirebaseAdminCreds(creds));
    SQLCreds sql;
    sql.name = QStringLiteral("guest-db");
    sql.host = QStringLiteral("127.0.0.1");
    sql.port = 3306;
    await(db.addSQLCreds(sql));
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
    ASSERT_TRUE(waitFor([&] { return home() && home()->findChild<QPushButton*>(QStringLiteral("accountEmail")); }));
    EXPECT_TRUE(app->overlays().isEmpty());
    const auto account = FirebaseHelper::currentUser();
    EXPECT_EQ(account->email, "new@example.com");
    EXPECT_FALSE(account->isAnonymous);

    list = home()->findChild<ProjectList*>();
    ASSERT_TRUE(waitFor([&] { return list->projects().size() == 2; }));
    QStringList names;
    for (const auto& p : list->projects()) names << p.name;
    names.sort();
    EXPECT_EQ(names, QStringList({"guest-db", "guest-proj"}));
    EXPECT_TRUE(vantrel::test::await(db.fetchCredsId(guest->uid)).empty());
    saveScreenshot(&window, QStringLiteral("workspace_start_page_account"));
}

} // namespace
} // namespace vantrel::test
