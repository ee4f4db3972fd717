// The project list on the embedded backend after the keyring entry of the
// saved projects' key was removed: every card stays, marked, and can be
// entered again or deleted, and new projects are added under a new key.
// Uses the Secret Service of the test run (scripts/test-servers/keyring.sh).
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QToolButton>

#include "admin/test_keys.h"
#include "backend/firebase_database.h"
#include "backend/keyring.h"
#include "projects/add_project_steps.h"
#include "projects/add_sql_project.h"
#include "projects/edit_firebase_project.h"
#include "projects/project_list.h"
#include "shell/shell_fixture.h"

namespace vantrel::test {
namespace {

const QString kGone = QStringLiteral("the key to read this project's secret is gone");

QByteArray keyFile(const QString& projectId)
{
    const nlohmann::ordered_json key = {{"type", "service_account"}, {"project_id", projectId.toStdString()},
        {"private_key_id", "k1"}, {"private_key", testPrivateKeyPem().toStdString()},
        {"client_email", "sa@" + projectId.toStdString() + ".iam.example"}, {"client_id", "42"},
        {"auth_uri", "https://a.example/auth"}, {"token_uri", "https://a.example/token"}};
    return QByteArray::fromStdString(key.dump());
}

ProjectCard* cardOf(ProjectList* list, const QString& label)
{
    for (ProjectCard* card : list->cards())
        if (card->label() == label) return card;
    return nullptr;
}

QString noteOf(ProjectCard* card)
{
    auto* note = card ? card->findChild<QLabel*>(QStringLiteral("projectCardNote")) : nullptr;
    return note ? note->text() : QString();
}

class ProjectKeyGonePagesTest : public ShellTest {
protected:
    void SetUp() override
    {
        if (!Keyring::available()) {
            VANTREL_NEEDS_SERVER(
                "keyring", "no Secret Service on the session bus; scripts/test-servers/keyring.sh starts one");
        }
        ShellTest::SetUp();
        AddProject::chooseKeyFile = [this](QWidget*) { return chosenFile; };
    }
    void TearDown() override
    {
        AddProject::chooseKeyFile = nullptr;
        ShellTest::TearDown();
    }
    QString writeKey(const QString& projectId)
    {
        const QString path = dataDir.filePath(projectId + QStringLiteral(".json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(keyFile(projectId));
        return path;
    }
    QString chosenFile;
};

TEST_F(ProjectKeyGonePagesTest, CardsStayMarkedAndCanBeEnteredAgainDeletedOrAddedTo)
{
    signUpDirectly(QStringLiteral("gone@example.com"), QStringLiteral("s3cret-pass"));
    const std::string uid = FirebaseHelper::currentUser()->uid.toStdString();
    QString entry;
    {
        // Saved by an earlier run of the app; then the keyring lost the entry.
        LocalBackend earlier(dataDir.path());
        await(earlier.open());
        for (const char* id : {"alpha-proj", "beta-proj"}) {
            const QByteArray bytes = keyFile(QLatin1String(id));
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (unsigned char c : bytes) list.push_back(int(c));
            await(earlier.add(QLatin1String(FirebaseDatabase::kCollection),
                {{"name", id}, {"userId", uid}, {"bytes", list}, {"projectType", "FIREBASE"}}));
        }
    }
    // A MySQL project saved by this run: its host stays readable beside the sealed settings.
    SQLCreds orders;
    orders.name = QStringLiteral("orders-db");
    orders.host = QStringLiteral("db.orders.example");
    orders.port = 3306;
    orders.userName = QStringLiteral("shop");
    orders.password = QStringLiteral("pw-of-orders");
    orders.databaseName = QStringLiteral("orders");
    await(FirebaseDatabase().addSQLCreds(orders));
    for (const auto& found : await(backend()->whereEqualOnce(
             QLatin1String(FirebaseDatabase::kCollection), QStringLiteral("userId"), uid))) {
        ASSERT_TRUE(found.error.isEmpty()) << found.error.toStdString();
    }
    // The entry's name, as the store keeps it.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gone-test"));
        db.setDatabaseName(QDir(dataDir.path()).filePath(QLatin1String(LocalBackend::kFileName)));
        ASSERT_TRUE(db.open());
        QSqlQuery q(QStringLiteral("SELECT value FROM store_meta WHERE name = 'data_key'"), db);
        ASSERT_TRUE(q.next());
        entry = q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gone-test"));
    ASSERT_EQ(await(Keyring().remove(entry)), KeyringStatus::Ok);
    // A new start: the key is read from the keyring again.
    ShellTest::TearDown();
    ShellTest::SetUp();
    start();
    ProjectList* list = shownProjectList(home());
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return list->cards().size() == 4; })) << list->state().toStdString();
    EXPECT_EQ(list->state(), QStringLiteral("Your Projects(3)"));
    for (const char* name : {"alpha-proj", "beta-proj", "orders-db"}) {
        SCOPED_TRACE(name);
        ProjectCard* card = cardOf(list, QLatin1String(name));
        ASSERT_TRUE(card);
        EXPECT_EQ(noteOf(card), kGone);
        QTest::mouseClick(card, Qt::LeftButton);
        EXPECT_TRUE(home()->tabs().empty()) << "a card whose secret is gone opens nothing";
    }
    // The MySQL card still says which server it is for, and so does its edit
    // form; the rest of the settings is entered again.
    ProjectCard* ordersCard = cardOf(list, QStringLiteral("orders-db"));
    auto* detail = ordersCard->findChild<QLabel*>(QStringLiteral("projectCardDetail"));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->text(), "db.orders.example");
    EXPECT_TRUE(waitFor([&] { return detail->isVisible(); }));
    saveScreenshot(&window, QStringLiteral("project_list_key_gone"));
    ordersCard->setFocus();
    QTest::keyClick(ordersCard, Qt::Key_Menu);
    QMenu* ordersMenu = nullptr;
    for (auto* m : list->findChildren<QMenu*>())
        if (m->isVisible()) ordersMenu = m;
    ASSERT_TRUE(ordersMenu);
    ordersMenu->findChild<QAction*>(QStringLiteral("editProjectAction"))->trigger();
    ordersMenu->close();
    ASSERT_FALSE(app->overlays().isEmpty());
    auto* sqlForm = app->overlays().last()->findChild<AddSQLProject*>();
    ASSERT_TRUE(sqlForm);
    EXPECT_EQ(sqlForm->field(QStringLiteral("Host"))->text(), "db.orders.example");
    EXPECT_EQ(sqlForm->field(QStringLiteral("Name"))->text(), "orders-db");
    EXPECT_EQ(sqlForm->field(QStringLiteral("Username"))->text(), "");
    QTest::mouseClick(sqlForm->findChild<QToolButton*>(QStringLiteral("closeSQLForm")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));

    // Edit: the key file chosen again; the card opens again.
    ProjectCard* alpha = cardOf(list, QStringLiteral("alpha-proj"));
    alpha->setFocus();
    QTest::keyClick(alpha, Qt::Key_Menu);
    QMenu* menu = nullptr;
    for (auto* m : list->findChildren<QMenu*>())
        if (m->isVisible()) menu = m;
    ASSERT_TRUE(menu);
    auto* edit = menu->findChild<QAction*>(QStringLiteral("editProjectAction"));
    ASSERT_TRUE(edit && edit->isEnabled());
    edit->trigger();
    menu->close();
    ASSERT_FALSE(app->overlays().isEmpty());
    auto* form = app->overlays().last()->findChild<EditFirebaseProject*>();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->keyFileText().contains(kGone)) << form->keyFileText().toStdString();
    chosenFile = writeKey(QStringLiteral("alpha-proj"));
    form->chooseKeyFile();
    QPointer<EditFirebaseProject> guard(form);
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !guard; })) << bannerText().toStdString();
    ASSERT_TRUE(waitFor([&] { return cardOf(list, "alpha-proj") && noteOf(cardOf(list, "alpha-proj")).isEmpty(); }));
    EXPECT_EQ(noteOf(cardOf(list, "beta-proj")), kGone);

    // Delete: the marked card goes after the confirmation.
    ProjectCard* beta = cardOf(list, QStringLiteral("beta-proj"));
    beta->setFocus();
    QTest::keyClick(beta, Qt::Key_Delete);
    ASSERT_FALSE(app->overlays().isEmpty());
    QWidget* dialog = app->overlays().last()->findChild<QWidget*>(QStringLiteral("deleteProjectDialog"));
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("deleteProjectConfirm")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !cardOf(list, "beta-proj") && list->cards().size() == 3; }));

    // Add: a new project is saved and opened.
    chosenFile = writeKey(QStringLiteral("gamma-proj"));
    AddProject* panel = openAddPanel(app, home());
    ASSERT_TRUE(panel);
    QTest::mouseClick(kindTile(panel, ProjectType::FIREBASE), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !home()->tabs().empty(); })) << bannerText().toStdString();
    EXPECT_EQ(home()->tabs().front().title, "gamma-proj");

    // Both readable on the next start too; the MySQL project nobody entered
    // again keeps its ciphertext and its readable host.
    for (const auto& found : await(backend()->whereEqualOnce(
             QLatin1String(FirebaseDatabase::kCollection), QStringLiteral("userId"), uid))) {
        if (found.data.value("name", std::string()) == "orders-db") {
            EXPECT_TRUE(found.secretGone) << found.error.toStdString();
            EXPECT_EQ(found.data.value("host", std::string()), "db.orders.example");
            continue;
        }
        EXPECT_TRUE(found.error.isEmpty()) << found.error.toStdString();
    }
}

} // namespace
} // namespace vantrel::test
