// The account's password-change panel, driven as a person would, on both
// backends (the embedded store, and the Firebase backend against a private
// emulator): the mistakes it names, its progress, and afterwards the saved
// projects' secrets opening with the new password only.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "admin/test_keys.h"
#include "backend/auth_messages.h"
#include "backend/backend_fixture.h"
#include "backend/firebase_database.h"
#include "projects/add_sql_project.h"
#include "projects/change_password.h"
#include "shell/shell_fixture.h"

namespace vantrel::test {
namespace {

const QString kEmail = QStringLiteral("owner@example.com");
const QString kOld = QStringLiteral("old-secret");
const QString kNew = QStringLiteral("new-secret-2");
const QString kMySQLPassword = QStringLiteral("pw-of-orders");

class ChangePasswordPagesTest : public ShellTest, public testing::WithParamInterface<BackendKind> {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        fixture = std::make_unique<BackendFixture>(GetParam());
        ASSERT_TRUE(fixture->started) << "the emulator did not start";
        if (GetParam() == BackendKind::firebase)
            FirebaseHelper::setBackend(fixture->open(dataDir.filePath(QStringLiteral("pc")), 100));
        signUpDirectly(kEmail, kOld);
        start();
        ASSERT_TRUE(home());
    }

    // The account button's menu entry, chosen; the panel it opens, or null.
    ChangePassword* openPanel()
    {
        auto* account = window.findChild<QPushButton*>(QStringLiteral("accountEmail"));
        if (!account || account->text() != kEmail || !account->menu()) return nullptr;
        auto* action = account->menu()->findChild<QAction*>(QStringLiteral("changePasswordAction"));
        if (!action) return nullptr;
        action->trigger();
        return app->overlays().isEmpty() ? nullptr : app->overlays().last()->findChild<ChangePassword*>();
    }
    QString snackText() const
    {
        if (!app->snackBar()->isVisible()) return {};
        return app->snackBar()->findChild<QLabel*>(QStringLiteral("successSnackBarText"))->text();
    }
    // Where the account is signed in next: another data folder on the
    // Firebase backend; the embedded store holds its accounts in this one.
    Backend& nextInstallation()
    {
        if (GetParam() == BackendKind::embedded) return *backend();
        second = fixture->open(dataDir.filePath(QStringLiteral("second")));
        return *second;
    }

    std::unique_ptr<BackendFixture> fixture;
    std::unique_ptr<Backend> second;
};

std::string failureOf(QCoro::Task<BackendUser> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST_P(ChangePasswordPagesTest, NamesEachMistakeThenChangesAndTheSecretsOpenWithTheNewPasswordOnly)
{
    SQLCreds orders;
    orders.name = QStringLiteral("orders");
    orders.host = QStringLiteral("db.orders.example");
    orders.port = 3306;
    orders.userName = QStringLiteral("shop");
    orders.password = kMySQLPassword;
    orders.databaseName = QStringLiteral("orders");
    await(FirebaseDatabase().addSQLCreds(orders));
    const QByteArray key = QByteArray::fromStdString(
        serviceAccountJson(QStringLiteral("alpha-proj"), QStringLiteral("sa@alpha-proj.iam.example"),
            testPrivateKeyPem(), QStringLiteral("https://a.example/token"))
            .dump());
    await(FirebaseDatabase().addFirebaseAdminCreds(*FirebaseAdminCreds::convert(key)));

    ChangePassword* panel = openPanel();
    ASSERT_TRUE(panel);
    QPointer<ChangePassword> shown(panel);
    auto fill = [&](const QString& current, const QString& next, const QString& confirm) {
        panel->currentField()->edit()->setText(current);
        panel->newField()->edit()->setText(next);
        panel->confirmField()->edit()->setText(confirm);
    };
    auto errors = [&] {
        return QStringList{
            panel->currentField()->error(), panel->newField()->error(), panel->confirmField()->error()};
    };

    // Each mistake is said at its field; the panel stays with what was typed.
    const QString weak = QString::fromUtf8(auth_messages::kWeakPassword);
    struct Case {
        const char* what;
        QString current, next, confirm;
        QStringList errors; // current, new, confirmation
    };
    const Case cases[] = {
        {"no current password", "", kNew, kNew, {"Current password is required", "", ""}},
        {"no new password", kOld, "", "", {"", "New password is required", ""}},
        {"too short", kOld, "abc", "abc", {"", weak, ""}},
        {"five characters and an accent", kOld, QStringLiteral("abcd\u00e9"), QStringLiteral("abcd\u00e9"),
            {"", weak, ""}},
        {"the same as now", kOld, kOld, kOld, {"", "The new password is the same as the current one", ""}},
        {"confirmation differs", kOld, kNew, kNew + "x", {"", "", "Password does not match"}},
        // Only the backend knows this one.
        {"wrong current password", "not-the-one", kNew, kNew, {"The current password is incorrect", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill(c.current, c.next, c.confirm);
        QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !panel->changing(); }));
        EXPECT_EQ(errors(), c.errors);
        EXPECT_EQ(panel->currentField()->text(), c.current);
        EXPECT_EQ(panel->newField()->text(), c.next);
        EXPECT_EQ(panel->confirmField()->text(), c.confirm);
        EXPECT_TRUE(panel->saveButton()->isEnabled());
        EXPECT_EQ(app->overlays().size(), 1);
    }
    saveScreenshot(&window, QStringLiteral("change_password_wrong_current"));

    // The service cut off in the middle: the panel says the change did not
    // complete, with the backend's reason, and keeps everything typed.
    if (GetParam() == BackendKind::firebase) {
        fixture->emulator->injectFault(
            {{"pathRegex", "accounts:signInWithPassword"}, {"count", 1}, {"closeConnection", true}});
        fill(kOld, kNew, kNew);
        QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !panel->changing(); }));
        EXPECT_TRUE(panel->status().startsWith("The password change did not complete: ")) << panel->status().toStdString();
        EXPECT_FALSE(bannerText().isEmpty());
        EXPECT_EQ(errors(), QStringList({"", "", ""}));
        EXPECT_EQ(panel->newField()->text(), kNew);
        EXPECT_EQ(panel->confirmField()->text(), kNew);
        EXPECT_EQ(app->overlays().size(), 1);
        saveScreenshot(&window, QStringLiteral("change_password_failed"));
        fixture->emulator->clearFaults();
        app->hideBanner();
    }

    // The change: the panel says it is running and takes no second press,
    // then closes and says it is done.
    fill(kOld, kNew, kNew);
    QTest::keyClick(panel->confirmField()->edit(), Qt::Key_Return);
    EXPECT_EQ(errors(), QStringList({"", "", ""}));
    EXPECT_TRUE(panel->changing());
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    EXPECT_EQ(panel->saveButton()->text(), "Changing…");
    EXPECT_EQ(panel->status(), "Changing the password…");
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !shown; })) << bannerText().toStdString();
    EXPECT_EQ(snackText(), "Your password was changed. Sign in with the new password from now on.");
    EXPECT_EQ(bannerText(), "");

    // Signed out; the old password is refused, the new one opens every secret.
    QTest::mouseClick(window.findChild<QToolButton*>(QStringLiteral("signOutButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !backend()->currentUser(); }));
    Backend& next = nextInstallation();
    EXPECT_EQ(failureOf(next.signInWithEmailAndPassword(kEmail, kOld)), auth_messages::kWrongCredentials);
    const BackendUser user = await(next.signInWithEmailAndPassword(kEmail, kNew));
    const auto records = await(next.whereEqualOnce(
        QLatin1String(FirebaseDatabase::kCollection), QStringLiteral("userId"), user.uid.toStdString()));
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        ASSERT_TRUE(record.error.isEmpty()) << record.error.toStdString();
        const DecodedProject project = decodeProjectRecord(record.id, record.data);
        ASSERT_TRUE(project.ok()) << project.error.toStdString();
        if (const auto* sql = std::get_if<SQLCreds>(&project.project)) {
            EXPECT_EQ(sql->password, kMySQLPassword);
        } else {
            EXPECT_EQ(std::get<FirebaseAdminCreds>(project.project).bytes, key);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangePasswordPagesTest,
    testing::Values(BackendKind::embedded, BackendKind::firebase), kindName);

} // namespace
} // namespace vantrel::test
