// The project list and add-project pages on the Firebase backend, against the
// emulator over HTTP (and the MariaDB test server for the MySQL form): saves
// that fail while the service is down or failing, and the list while offline.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "admin/test_keys.h"
#include "backend/backend_fixture.h"
#include "backend/firebase_database.h"
#include "mysql_test_env.h"
#include "projects/add_project_steps.h"
#include "projects/add_sql_project.h"
#include "projects/project_list.h"
#include "shell/shell_fixture.h"

namespace vantrel::test {
namespace {

using json = nlohmann::ordered_json;

const QString kOfflineText = QStringLiteral(
    "Offline: showing the projects last seen. Vantrel will refresh the list when the service answers.");

const json kInternalError = {{"method", "POST"}, {"pathRegex", "/documents/firebase_creds$"}, {"status", 500},
    {"body", R"({"error":{"code":500,"message":"Internal error.","status":"INTERNAL"}})"}};
// Every request of the app's backend is cut off until the faults are cleared.
const json kServiceDown = {{"pathRegex", "^/(v1|securetoken)"}, {"count", 1000}, {"closeConnection", true}};

class ProjectSyncPagesTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        fixture = std::make_unique<BackendFixture>(BackendKind::firebase);
        ASSERT_TRUE(fixture->started) << "the emulator did not start";
        FirebaseHelper::setBackend(fixture->open(dataDir.filePath(QStringLiteral("pc")), 100));
        AddProject::chooseKeyFile = [this](QWidget*) { return chosenFile; };
        signUpDirectly(QStringLiteral("sync@example.com"), QStringLiteral("s3cret-pass"));
        start();
        ASSERT_TRUE(home());
    }
    void TearDown() override
    {
        AddProject::chooseKeyFile = nullptr;
        ShellTest::TearDown();
    }

    EmulatorProcess& emulator() { return *fixture->emulator; }
    ProjectList* startList() const
    {
        QWidget* page = home()->startPage();
        if (auto* list = qobject_cast<ProjectList*>(page)) return list;
        return page ? page->findChild<ProjectList*>() : nullptr;
    }
    std::vector<StoredDocument> storedRecords() const
    {
        return await(FirebaseDatabase().fetchCredsId(FirebaseHelper::currentUser()->uid));
    }
    QStringList titles() const
    {
        QStringList list;
        for (const auto& t : home()->tabs()) list << t.title;
        return list;
    }

    std::unique_ptr<BackendFixture> fixture;
    QString chosenFile;
};

TEST_F(ProjectSyncPagesTest, FailedSavesKeepTheFormAndASecondSaveStoresOnce)
{
    VANTREL_REQUIRE_MYSQL(env);
    AddProject* panel = openAddPanel(app, home());
    ASSERT_TRUE(panel);
    QTest::mouseClick(kindTile(panel, ProjectType::SQL), Qt::LeftButton);
    ASSERT_EQ(app->overlays().size(), 2);
    auto* form = app->overlays().last()->findChild<AddSQLProject*>();
    ASSERT_TRUE(form);
    QPointer<AddSQLProject> guard(form);
    auto press = [&] {
        QTest::mouseClick(form->actionButton(), Qt::LeftButton);
        return waitFor([&] { return !guard || !guard->testing(); });
    };
    const std::pair<QString, QString> values[]
        = {{"Name", "orders"}, {"Host", env.host}, {"Port", QString::number(env.port)}, {"Username", env.user},
            {"Password", env.password}, {"Database", env.database}};
    for (const auto& [label, text] : values) form->field(label)->edit()->setText(text);
    ASSERT_TRUE(press());
    ASSERT_EQ(form->actionButton()->text(), "Save and connect");

    struct Case {
        const char* what;
        json fault;
        const char* message; // a part of the message shown
    };
    const Case cases[] = {
        {"a 500 from the service", kInternalError, "Internal error."},
        {"the service down", kServiceDown, "may or may not have been saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emulator().injectFault(c.fault);
        app->hideBanner();
        ASSERT_TRUE(press());
        ASSERT_TRUE(guard);
        // Nothing stored, nothing opened, nothing typed lost.
        EXPECT_EQ(app->overlays().size(), 2);
        EXPECT_TRUE(titles().isEmpty());
        ASSERT_TRUE(form->errorMessage());
        EXPECT_TRUE(form->errorMessage()->contains(QLatin1String(c.message))) << form->errorMessage()->toStdString();
        EXPECT_TRUE(bannerText().contains(QLatin1String(c.message))) << bannerText().toStdString();
        EXPECT_FALSE(app->snackBar()->isVisible());
        for (const auto& [label, text] : values) EXPECT_EQ(form->field(label)->text(), text) << label.toStdString();
        EXPECT_EQ(form->actionButton()->text(), "Save and connect");
        EXPECT_TRUE(form->actionButton()->isEnabled());
        if (c.fault == kInternalError) saveScreenshot(&window, QStringLiteral("sql_form_save_failed"));
        emulator().clearFaults();
    }
    EXPECT_TRUE(storedRecords().empty());

    // The service answers again: the same form saves, once.
    ASSERT_TRUE(press());
    EXPECT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    EXPECT_EQ(titles(), QStringList({"orders"}));
    const auto stored = storedRecords();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].data["name"], "orders");
    EXPECT_EQ(stored[0].data["bytes"]["password"], env.password.toStdString());

    // As the service holds it: the host readable for the card, the settings sealed.
    QByteArray raw;
    ASSERT_EQ(emulator().request("GET",
                  QStringLiteral("/v1/projects/%1/databases/(default)/documents/firebase_creds/%2")
                      .arg(QLatin1String(kTestProject), stored[0].id),
                  {}, &raw),
        200);
    const json held = json::parse(raw.toStdString());
    EXPECT_EQ(held["fields"]["host"]["stringValue"], env.host.toStdString());
    EXPECT_EQ(held["fields"]["bytes"]["stringValue"].get<std::string>().rfind("vantrel-sealed:1:", 0), 0u);
    for (const QByteArray& secret : {env.password.toUtf8(), QByteArray("password"), QByteArray("userName")})
        EXPECT_FALSE(raw.contains(secret)) << secret.toStdString() << " in " << raw.toStdString();
}

TEST_F(ProjectSyncPagesTest, KeyFileSavedWhileTheServiceIsDownCanBeChosenAgain)
{
    AddProject* panel = openAddPanel(app, home());
    ASSERT_TRUE(panel);
    // A key made for this run: no key text lives in the repository.
    chosenFile = writeServiceAccountFile(dataDir.path(),
        serviceAccountJson(QStringLiteral("down-proj"), QStringLiteral("sa@down-proj.iam.example"), testPrivateKeyPem(),
            QStringLiteral("https://a.example/token")),
        QStringLiteral("key.json"));

    emulator().injectFault(kServiceDown);
    QTest::mouseClick(kindTile(panel, ProjectType::FIREBASE), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !panel->saving(); }));
    EXPECT_TRUE(bannerText().contains(QLatin1String("may or may not have been saved"))) << bannerText().toStdString();
    EXPECT_EQ(app->overlays().size(), 1);
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_FALSE(app->snackBar()->isVisible());

    emulator().clearFaults();
    app->hideBanner();
    QTest::mouseClick(kindTile(panel, ProjectType::FIREBASE), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    EXPECT_EQ(titles(), QStringList({"down-proj"}));
    EXPECT_EQ(bannerText(), "");
    const auto stored = storedRecords();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].data["name"], "down-proj");
}

TEST_F(ProjectSyncPagesTest, ListSaysWhenItIsOfflineAndCatchesUpByItself)
{
    const QString uid = FirebaseHelper::currentUser()->uid;
    await(backend()->add(QLatin1String(FirebaseDatabase::kCollection), sqlRecord(uid, "Seen")));
    ProjectList* list = startList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return list->projects().size() == 1; }));
    EXPECT_FALSE(list->isOffline());
    EXPECT_FALSE(findByText(list, kOfflineText));

    emulator().injectFault(kServiceDown);
    ASSERT_TRUE(waitFor([&] { return list->isOffline(); }));
    EXPECT_TRUE(findByText(list, kOfflineText));
    // The last records seen stay on screen, without an error.
    EXPECT_EQ(list->state(), "Your Projects(1)");
    EXPECT_EQ(list->cards().size(), 2);
    EXPECT_EQ(bannerText(), "");
    saveScreenshot(&window, QStringLiteral("project_list_offline"));

    // Back: the line goes, and a project added elsewhere meanwhile shows up.
    emulator().clearFaults();
    auto other = fixture->open(dataDir.filePath(QStringLiteral("other")));
    await(other->signInWithEmailAndPassword(QStringLiteral("sync@example.com"), QStringLiteral("s3cret-pass")));
    await(other->add(QLatin1String(FirebaseDatabase::kCollection), sqlRecord(uid, "Added elsewhere")));
    ASSERT_TRUE(waitFor([&] { return !list->isOffline() && list->projects().size() == 2; }));
    EXPECT_FALSE(findByText(list, kOfflineText));
    EXPECT_EQ(list->state(), "Your Projects(2)");
}

} // namespace
} // namespace vantrel::test
