#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "admin/test_keys.h"
#include "backend/firebase_database.h"
#include "mysql_test_env.h"
#include "firestore/firestore_data_tab.h"
#include "firestore/firestore_project_page.h"
#include "firestore/project_side_bar.h"
#include "projects/add_emulator_project.h"
#include "projects/add_project_steps.h"
#include "projects/add_sql_project.h"
#include "projects/edit_firebase_project.h"
#include "projects/project_list.h"
#include "shell/project_views.h"
#include "shell/shell_fixture.h"
#include "support/emulator_process.h"
#include "support/loopback_relay.h"

namespace vantrel::test {
namespace {

const QString kConnectionError = QStringLiteral("Error in Establishing a Database Connection");
const QString kConnected = QStringLiteral("Connection Established! Click on Save and connect to proceed.");

// A key file as Google issues it, with one field changed when `field` is given.
QByteArray keyFile(const QString& projectId, const char* field = nullptr, const nlohmann::ordered_json& value = {})
{
    nlohmann::ordered_json key = {{"type", "service_account"}, {"project_id", projectId.toStdString()},
        {"private_key_id", "k1"}, {"private_key", testPrivateKeyPem().toStdString()},
        {"client_email", "sa@" + projectId.toStdString() + ".iam.example"}, {"client_id", "42"},
        {"auth_uri", "https://a.example/auth"}, {"token_uri", "https://a.example/token"}, {"extra", "kept"}};
    if (field) key[field] = value;
    return QByteArray::fromStdString(key.dump());
}

struct RefusedKeyFile {
    const char* what;
    QString file;
    QString reason;
};

class ProjectPagesTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ProjectList::urlOpener = [this](const QUrl& url) { openedUrls << url; };
        AddProject::chooseKeyFile = [this](QWidget*) { return chosenFile; };
    }
    void TearDown() override
    {
        ProjectList::urlOpener = nullptr;
        AddProject::chooseKeyFile = nullptr;
        ShellTest::TearDown();
    }

    HomePage* signedInHome()
    {
        signUpDirectly(QStringLiteral("dev@example.com"), QStringLiteral("s3cret-pass"));
        start();
        return home();
    }
    ProjectList* shownList() const { return shownProjectList(home()); }
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dataDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QString snackText() const
    {
        if (!app->snackBar()->isVisible()) return {};
        return app->snackBar()->findChild<QLabel*>(QStringLiteral("successSnackBarText"))->text();
    }
    QStringList titles() const
    {
        QStringList list;
        for (const auto& t : home()->tabs()) list << t.title;
        return list;
    }
    std::vector<StoredDocument> storedRecords() const
    {
        return vantrel::test::await(FirebaseDatabase().fetchCredsId(FirebaseHelper::currentUser()->uid));
    }
    void addRecord(nlohmann::ordered_json record)
    {
        record["userId"] = FirebaseHelper::currentUser()->uid.toStdString();
        vantrel::test::await(backend()->add(QString::fromLatin1(FirebaseDatabase::kCollection), record));
    }
    AddProject* openAddPanel() { return test::openAddPanel(app, home()); }
    // Key files that are refused whole; `reason`: what the banner says after
    // "Invalid credentials: " (none for a cancelled dialog).
    std::vector<RefusedKeyFile> refusedKeyFiles()
    {
        return {
            {"dialog cancelled", QString(), QString()},
            {"a JSON array", writeFile("array.json", "[1,2]"), "no JSON object"},
            {"no token_uri", writeFile("no_token.json", QByteArray(keyFile("x")).replace("token_uri", "token")),
                "no \"token_uri\" field"},
            {"file gone", dataDir.filePath("missing.json"), "does not exist"},
            {"a key padded past 64 KB", writeFile("padded.json", keyFile("x") + QByteArray(kMaxKeyFileBytes, ' ')),
                "larger than 64 KB"},
            {"an EC key",
                writeFile("ec.json", keyFile("x", "private_key", privateKeyPem(EVP_EC_gen("P-256")).toStdString())),
                "not an RSA key (it is EC)"},
            {"junk PEM", writeFile("junk.json", keyFile("x", "private_key", armouredJunk("MIIB\n", false))),
                "not a PEM RSA private key"},
            {"an OAuth user's file", writeFile("user.json", keyFile("x", "type", "authorized_user")),
                "\"type\" is \"authorized_user\""},
            {"a project id that climbs the path", writeFile("climb.json", keyFile("../../etc")),
                "\"project_id\" \"../../etc\" is not a Google Cloud project id"},
        };
    }
    AddSQLProject* openSQLForm()
    {
        AddProject* panel = openAddPanel();
        if (!panel) return nullptr;
        QTest::mouseClick(kindTile(panel, ProjectType::SQL), Qt::LeftButton);
        return app->overlays().size() == 2 ? app->overlays().last()->findChild<AddSQLProject*>() : nullptr;
    }

    QList<QUrl> openedUrls;
    QString chosenFile;
};

// --- the list ---------------------------------------------------------------

TEST_F(ProjectPagesTest, ListShowsItsStatesAndTheHelpPage)
{
    // Nobody signed in: the query cannot run.
    ProjectList orphan(nullptr, QStringLiteral("Add Project"));
    EXPECT_TRUE(orphan.state().startsWith("Something went wrong: ")) << orphan.state().toStdString();

    HomePage* h = signedInHome();
    ASSERT_TRUE(h);
    ProjectList fresh(nullptr, QStringLiteral("Add Project"));
    EXPECT_EQ(fresh.state(), "Loading");

    ProjectList* list = shownList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return list->state().startsWith("Your"); }));
    EXPECT_EQ(list->state(), "Your Projects(0)");
    // Freshly built rows are shown by the next turn of the event loop.
    EXPECT_TRUE(waitFor([&] { return findByText(list, QStringLiteral("Your Projects(0)")); }));
    ASSERT_EQ(list->cards().size(), 1);
    EXPECT_EQ(list->cards()[0]->label(), "Add Project");
    EXPECT_EQ(list->cards()[0]->icon(), "assets/icons/add.svg");
    EXPECT_EQ(list->cards()[0]->size(), QSize(200, 200));

    QTest::mouseClick(findByText(list, QStringLiteral("How to add Project?")), Qt::LeftButton);
    ASSERT_EQ(openedUrls.size(), 1);
    EXPECT_TRUE(openedUrls[0].isLocalFile());
    EXPECT_TRUE(openedUrls[0].path().endsWith("help/index.html")) << openedUrls[0].toString().toStdString();
    // The page that is installed and copied beside the executable.
    EXPECT_TRUE(QFile::exists(QStringLiteral(VANTREL_SOURCE_DIR "/assets/help/index.html")));
}

TEST_F(ProjectPagesTest, CardsFollowTheQueryLiveAndInOrder)
{
    HomePage* h = signedInHome();
    FirebaseDatabase db;
    FirebaseAdminCreds firebase = *FirebaseAdminCreds::convert(keyFile(QStringLiteral("alpha-proj")));
    await(db.addFirebaseAdminCreds(firebase));
    SQLCreds orders;
    orders.name = QStringLiteral("orders-db");
    orders.host = QStringLiteral("db.example");
    orders.port = 3306;
    await(db.addSQLCreds(orders));
    SQLCreds named = orders;
    named.name = QStringLiteral("Add Project");
    await(db.addSQLCreds(named));
    // Records no version of the app writes: they show, and cannot be opened.
    addRecord({{"name", "broken-db"}, {"bytes", "not a map"}, {"projectType", "SQL"}});
    addRecord({{"name", "mystery"}, {"bytes", nlohmann::ordered_json::array()}, {"projectType", "MONGO"}});

    ProjectList* list = shownList();
    ASSERT_TRUE(waitFor([&] { return list->projects().size() == 5; }));
    EXPECT_EQ(list->state(), "Your Projects(5)");
    const auto records = storedRecords();
    ASSERT_EQ(records.size(), 5u);
    const auto cards = list->cards();
    ASSERT_EQ(cards.size(), 6);
    EXPECT_EQ(cards[0]->label(), "Add Project");
    const QStringList expected = {"alpha-proj", "orders-db", "Add Project", "broken-db", "mystery"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->projects()[i].documentId, records[i].id);
        const QString name = QString::fromStdString(records[i].data["name"].get<std::string>());
        EXPECT_EQ(cards[i + 1]->label(), name);
        EXPECT_TRUE(expected.contains(name));
        const bool readable = name != "broken-db" && name != "mystery";
        // Every card takes focus and has its menu; only readable ones open.
        EXPECT_TRUE(cards[i + 1]->isEnabled()) << name.toStdString();
        EXPECT_TRUE(cards[i + 1]->findChild<QToolButton*>(QStringLiteral("projectCardMenu")));
        EXPECT_EQ(bool(cards[i + 1]->findChild<QLabel*>(QStringLiteral("projectCardNote"))), !readable);
        EXPECT_EQ(
            cards[i + 1]->icon(), name == "Add Project" ? "assets/icons/add.svg" : "assets/icons/linked_data.svg");
        if (!readable) {
            EXPECT_TRUE(cards[i + 1]->findChild<QLabel*>(QStringLiteral("projectCardNote")));
        }
    }
    saveScreenshot(&window, QStringLiteral("project_list_cards"));

    // Written elsewhere (another installation of the account): shows up by itself.
    SQLCreds late = orders;
    late.name = QStringLiteral("late-db");
    addRecord({{"name", "late-db"}, {"bytes", late.toJSON()}, {"projectType", "SQL"}});
    ASSERT_TRUE(waitFor([&] { return list->cards().size() == 7; }));
    QStringList shown, stored;
    for (ProjectCard* card : list->cards().mid(1)) shown << card->label();
    for (const auto& record : storedRecords()) stored << QString::fromStdString(record.data["name"].get<std::string>());
    EXPECT_EQ(shown, stored);
    EXPECT_TRUE(shown.contains("late-db"));

    // An unreadable card does nothing; the project named "Add Project" opens.
    for (ProjectCard* card : list->cards())
        if (card->label() == "broken-db") QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_TRUE(h->tabs().empty());
    EXPECT_TRUE(app->overlays().isEmpty());
    for (ProjectCard* card : list->cards().mid(1))
        if (card->label() == "Add Project") QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_EQ(titles(), QStringList({"Add Project"}));
    EXPECT_TRUE(app->overlays().isEmpty());
}

TEST(ProjectCardTest, ALongNameIsElidedAtItsEndOnlyAndFitsTheCard)
{
    const QString name
        = QStringLiteral("customer-analytics-production-replica-eu-west-") + QString(40, QLatin1Char('x'));
    ProjectCard card(name, QStringLiteral("assets/icons/linked_data.svg"), Qt::black);
    card.resize(ProjectList::kCardSize, ProjectList::kCardSize);
    card.show();
    auto* label = card.findChild<QLabel*>(QStringLiteral("projectCardLabel"));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("customer-analytics"))) << label->text().toStdString();
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), ProjectList::kCardSize - 20);
    EXPECT_EQ(card.toolTip(), name);
}

// --- adding a Firebase project ------------------------------------------------

TEST_F(ProjectPagesTest, KeyFileChoiceFromAHomeTab)
{
    HomePage* h = signedInHome();
    FirebaseAdminCreds first;
    first.projectId = QStringLiteral("proj-a");
    h->addTab(first);
    h->addHomeTab();
    ASSERT_EQ(titles(), QStringList({"proj-a", "Home"}));

    AddProject* panel = openAddPanel();
    ASSERT_TRUE(panel);
    const auto tiles = panel->findChildren<ProjectKindTile*>();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles[0]->toolTip(), "Firebase");
    EXPECT_EQ(tiles[1]->toolTip(), "MySQL");
    saveScreenshot(&window, QStringLiteral("add_project_panel"));

    const std::vector<RefusedKeyFile> refused = refusedKeyFiles();
    for (const auto& c : refused) {
        app->hideBanner();
        chosenFile = c.file;
        QTest::mouseClick(tiles[0], Qt::LeftButton);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(bannerText(), "") << c.what;
        } else {
            EXPECT_TRUE(bannerText().startsWith("Invalid credentials: ")) << c.what;
            EXPECT_TRUE(bannerText().contains(c.reason)) << c.what << ": " << bannerText().toStdString();
        }
        EXPECT_EQ(app->overlays().size(), 1) << c.what;
        EXPECT_TRUE(storedRecords().empty()) << c.what;
        EXPECT_EQ(titles(), QStringList({"proj-a", "Home"})) << c.what;
    }

    app->hideBanner();
    const QByteArray key = keyFile(QStringLiteral("new-proj"));
    chosenFile = writeFile("key.json", key);
    QPointer<AddProject> shownPanel(panel);
    QTest::mouseClick(tiles[0], Qt::LeftButton);
    // Once saved, the Home tab became the new project's tab; the panel closed.
    ASSERT_TRUE(waitFor([&] { return !shownPanel || !shownPanel->saving(); }));
    EXPECT_EQ(titles(), QStringList({"proj-a", "new-proj"}));
    EXPECT_EQ(h->tabController()->index(), 1);
    EXPECT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    EXPECT_EQ(snackText(), "Add Successfully");
    EXPECT_EQ(bannerText(), "");
    ASSERT_TRUE(waitFor([&] { return storedRecords().size() == 1; }));
    const auto record = storedRecords()[0].data;
    EXPECT_EQ(record["projectType"], "FIREBASE");
    EXPECT_EQ(record["name"], "new-proj");
    EXPECT_EQ(record["bytes"], FirebaseAdminCreds::convert(key)->bytesAsJson());
}

// A project on a local emulator: host:port and project id instead of a key
// file; the record keeps just those, and the project opens on the emulator.
TEST_F(ProjectPagesTest, AnEmulatorProjectIsAddedWithoutAKeyAndOpensItsCollections)
{
    EmulatorProcess emulator({"--project", "emu-demo"});
    ASSERT_TRUE(emulator.start());
    ASSERT_EQ(emulator.request("POST", "/v1/projects/emu-demo/databases/(default)/documents/pets?documentId=rex",
                  R"({"fields": {}})"),
        200);
    signedInHome();
    AddProject* panel = openAddPanel();
    ASSERT_TRUE(panel);
    QTest::mouseClick(panel->findChild<QPushButton*>("addEmulatorProjectButton"), Qt::LeftButton);
    ASSERT_EQ(app->overlays().size(), 2);
    AddEmulatorProject* form = app->overlays().last()->findChild<AddEmulatorProject*>();
    ASSERT_TRUE(form);

    const struct {
        const char* host;
        const char* project;
        const char* problem;
    } refused[] = {
        {"localhost", "emu-demo", "\"localhost\" is not an emulator address: write host:port, e.g. 127.0.0.1:8080."},
        {"127.0.0.1:70000", "emu-demo", "\"127.0.0.1:70000\" is not an emulator address"},
        {"127.0.0.1:8080", "", "\"\" is not a project id"},
        {"127.0.0.1:8080", "a/b", "\"a/b\" is not a project id"},
    };
    for (const auto& c : refused) {
        form->hostField()->setText(c.host);
        form->projectField()->setText(c.project);
        QTest::mouseClick(form->addButton(), Qt::LeftButton);
        EXPECT_TRUE(form->problem().startsWith(c.problem)) << c.host << " " << form->problem().toStdString();
        EXPECT_EQ(app->overlays().size(), 2) << "the form stays with what was typed";
    }
    EXPECT_TRUE(storedRecords().empty());

    form->hostField()->clear();
    QTest::keyClicks(form->hostField(), emulator.hostPort());
    form->projectField()->clear();
    QTest::keyClicks(form->projectField(), "emu-demo");
    QTest::mouseClick(form->addButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return storedRecords().size() == 1; }));
    const auto record = storedRecords()[0].data;
    EXPECT_EQ(record["projectType"], "FIREBASE");
    EXPECT_EQ(record["name"], "emu-demo");
    const auto stored = FirebaseAdminCreds::convert(record["bytes"]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->emulatorHost, emulator.hostPort());
    EXPECT_EQ(stored->projectId, "emu-demo");
    EXPECT_TRUE(stored->privateKey.isEmpty());

    ASSERT_TRUE(waitFor([&] { return titles().contains("emu-demo (emulator)"); })) << titles().join(", ").toStdString();
    FirestoreProjectPage* page = nullptr;
    ASSERT_TRUE(waitFor([&] { return (page = window.findChild<FirestoreProjectPage*>()) != nullptr; }));
    ProjectSideBar* sideBar = page->dataTab()->sideBar();
    ASSERT_TRUE(sideBar);
    ASSERT_TRUE(waitFor([&] { return !sideBar->isLoading() && !sideBar->firestoreNode()->children.empty(); }));
    EXPECT_EQ(sideBar->firestoreNode()->children.front()->label, "pets");
    const auto* mark = page->findChild<QLabel*>("emulatorMark");
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->isVisible());
}

TEST_F(ProjectPagesTest, APanelWhoseListHasGoneSavesAndOpensNothing)
{
    HomePage* h = signedInHome();
    FirebaseAdminCreds first;
    first.projectId = QStringLiteral("proj-a");
    h->addTab(first);
    h->addHomeTab();
    QPointer<ProjectList> list(shownList());
    ASSERT_TRUE(list);
    AddProject* panel = openAddPanel();
    ASSERT_TRUE(panel);
    // The Home tab closes under the open panel.
    h->closeTab(1);
    ASSERT_TRUE(waitFor([&] { return !list; }));
    ASSERT_EQ(titles(), QStringList({"proj-a"}));

    chosenFile = writeFile("key.json", keyFile(QStringLiteral("late-proj")));
    QPointer<AddProject> shown(panel);
    QTest::mouseClick(kindTile(panel, ProjectType::FIREBASE), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !shown; })) << bannerText().toStdString();
    EXPECT_EQ(snackText(), "Add Successfully");
    EXPECT_EQ(titles(), QStringList({"proj-a"}));
    ASSERT_EQ(storedRecords().size(), 1u);
    EXPECT_EQ(storedRecords()[0].data["name"], "late-proj");
}

// --- the MySQL form -----------------------------------------------------------

struct FormValues {
    QString name, host, port, user, password, database;
};

void fill(AddSQLProject* form, const FormValues& v)
{
    const std::pair<const char*, QString> values[] = {{"Name", v.name}, {"Host", v.host}, {"Port", v.port},
        {"Username", v.user}, {"Password", v.password}, {"Database", v.database}};
    for (const auto& [label, text] : values) form->field(QString::fromLatin1(label))->edit()->setText(text);
}

QString messageShown(AddSQLProject* form)
{
    auto* view = form->findChild<QWidget*>(QStringLiteral("messageView"));
    if (!view->isVisibleTo(form)) return {};
    return form->findChild<QLabel*>(QStringLiteral("messageText"))->text();
}

TEST_F(ProjectPagesTest, FormValidationMessages)
{
    signedInHome();
    AddSQLProject* form = openSQLForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->actionButton()->text(), "Test");
    EXPECT_EQ(messageShown(form), "");
    EXPECT_EQ(form->field("Password")->edit()->echoMode(), QLineEdit::Password);
    saveScreenshot(&window, QStringLiteral("sql_form_empty"));

    const FormValues ok = {"local", "127.0.0.1", "3306", "me", "pw", "db"};
    struct Case {
        const char* what;
        FormValues values;
        std::map<QString, QString> messages; // field -> message; the others show none
    };
    const std::vector<Case> cases = {
        {"empty form", {},
            {{"Name", "Name is required"}, {"Host", "Host is required"}, {"Port", "Port is required"},
                {"Username", "Username is required"}, {"Password", "Password is required"},
                {"Database", "Database is required"}}},
        {"port with a letter", {ok.name, ok.host, "33o6", ok.user, ok.password, ok.database},
            {{"Port", "Should be number"}}},
        {"port empty", {ok.name, ok.host, "", ok.user, ok.password, ok.database}, {{"Port", "Port is required"}}},
        {"port with a fraction", {ok.name, ok.host, "3306.5", ok.user, ok.password, ok.database},
            {{"Port", "Should be number"}}},
        {"only a database missing", {ok.name, ok.host, ok.port, ok.user, ok.password, ""},
            {{"Database", "Database is required"}}},
    };
    for (const auto& c : cases) {
        fill(form, c.values);
        QTest::mouseClick(form->actionButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !form->testing(); })) << c.what;
        for (const QString label : {"Name", "Host", "Port", "Username", "Password", "Database"}) {
            const auto it = c.messages.find(label);
            EXPECT_EQ(form->field(label)->error(), it == c.messages.end() ? QString() : it->second)
                << c.what << " / " << label.toStdString();
        }
        EXPECT_EQ(messageShown(form), kConnectionError) << c.what;
        EXPECT_EQ(form->actionButton()->text(), "Test") << c.what;
        if (std::string(c.what) == "empty form") saveScreenshot(&window, QStringLiteral("sql_form_validation"));
    }
    // An edit clears the error box; field messages wait for the next press.
    QTest::keyClicks(form->field("Database")->edit(), QStringLiteral("d"));
    EXPECT_EQ(messageShown(form), "");
    EXPECT_FALSE(form->errorMessage());
    EXPECT_EQ(form->field("Database")->error(), "Database is required");

    // The cross closes this panel only.
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("closeSQLForm")), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return app->overlays().size() == 1; }));
    EXPECT_TRUE(app->overlays().first()->findChild<AddProject*>());
}

TEST_F(ProjectPagesTest, FormTestsThenSavesAgainstTheServer)
{
    VANTREL_REQUIRE_MYSQL(env);
    HomePage* h = signedInHome();
    AddSQLProject* form = openSQLForm();
    ASSERT_TRUE(form);
    QPointer<AddSQLProject> guard(form);
    // Presses the button and waits for the answer (the form is gone after a save).
    auto press = [&] {
        QTest::mouseClick(form->actionButton(), Qt::LeftButton);
        return waitFor([&] { return !guard || !guard->testing(); });
    };

    // A wrong password: the test fails, the values stay.
    LoopbackRelay relay(env.host, env.host, env.port);
    ASSERT_NE(relay.port(), 0);
    FormValues values = {"orders", env.host, QString::number(relay.port()), env.user, env.password + "x", env.database};
    fill(form, values);
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    // While the test runs the button shows it and takes no second press.
    EXPECT_TRUE(form->testing());
    EXPECT_FALSE(form->actionButton()->isEnabled());
    EXPECT_EQ(form->actionButton()->text(), "Testing…");
    saveScreenshot(&window, QStringLiteral("sql_form_testing"));
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->testing(); }));
    EXPECT_EQ(relay.accepted(), 1);
    EXPECT_EQ(messageShown(form), kConnectionError);
    EXPECT_EQ(form->actionButton()->text(), "Test");
    EXPECT_TRUE(form->actionButton()->isEnabled());
    EXPECT_EQ(form->field("Password")->text(), values.password);
    saveScreenshot(&window, QStringLiteral("sql_form_failed"));

    // The right password: tested, and the test's connection is closed at once.
    form->field("Password")->edit()->setText(env.password);
    EXPECT_EQ(messageShown(form), "");
    ASSERT_TRUE(press());
    EXPECT_TRUE(form->isConnected());
    EXPECT_EQ(form->actionButton()->text(), "Save and connect");
    EXPECT_EQ(messageShown(form), kConnected);
    EXPECT_TRUE(waitFor([&] { return relay.open() == 0; })) << "the test's connection stays open";
    saveScreenshot(&window, QStringLiteral("sql_form_tested"));

    // One more character anywhere: untested again.
    QTest::keyClicks(form->field("Name")->edit(), QStringLiteral("2"));
    EXPECT_FALSE(form->isConnected());
    EXPECT_EQ(form->actionButton()->text(), "Test");
    EXPECT_EQ(messageShown(form), "");
    ASSERT_TRUE(press());
    EXPECT_EQ(form->actionButton()->text(), "Save and connect");

    // The server goes away between the test and the save.
    relay.setRefusing(true);
    relay.dropConnections();
    ASSERT_TRUE(press());
    EXPECT_EQ(messageShown(form), kConnectionError);
    EXPECT_EQ(form->actionButton()->text(), "Test");
    EXPECT_EQ(app->overlays().size(), 2);
    EXPECT_TRUE(storedRecords().empty());

    // Straight to the server: test, then save and connect.
    form->field("Port")->edit()->setText(QString::number(env.port));
    ASSERT_TRUE(press());
    ASSERT_EQ(form->actionButton()->text(), "Save and connect");
    ASSERT_TRUE(press());
    EXPECT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    EXPECT_EQ(titles(), QStringList({"orders2"}));
    EXPECT_EQ(snackText(), "Add Successfully");
    ASSERT_TRUE(waitFor([&] { return storedRecords().size() == 1; }));
    const auto record = storedRecords()[0].data;
    EXPECT_EQ(record["projectType"], "SQL");
    EXPECT_EQ(record["name"], "orders2");
    EXPECT_TRUE(record["bytes"]["port"].is_number_integer());
    EXPECT_EQ(record["bytes"]["port"], env.port);
    EXPECT_EQ(record["bytes"]["password"], env.password.toStdString());
    (void)h;
}

// --- editing saved projects ----------------------------------------------------

// The card of `label` on `list`, or null.
ProjectCard* cardOf(ProjectList* list, const QString& label)
{
    for (ProjectCard* card : list->cards())
        if (card->label() == label) return card;
    return nullptr;
}

// Opens the card's menu with the keyboard and chooses the action `name`.
bool chooseFromMenu(ProjectList* list, ProjectCard* card, const char* name)
{
    for (auto* old : list->findChildren<QMenu*>()) old->close();
    card->setFocus();
    QTest::keyClick(card, Qt::Key_Menu);
    QMenu* menu = nullptr;
    for (auto* m : list->findChildren<QMenu*>())
        if (m->isVisible()) menu = m;
    if (!menu) return false;
    auto* action = menu->findChild<QAction*>(QLatin1String(name));
    if (!action || !action->isEnabled()) return false;
    action->trigger();
    menu->close();
    return true;
}

TEST_F(ProjectPagesTest, CardMenuEditsRenamesDuplicatesAndDeletesAndOpenTabsFollow)
{
    VANTREL_REQUIRE_MYSQL(env);
    HomePage* h = signedInHome();
    FirebaseDatabase db;
    SQLCreds orders;
    orders.name = QStringLiteral("orders");
    orders.host = env.host;
    orders.port = env.port;
    orders.userName = env.user;
    orders.password = env.password;
    orders.databaseName = env.database;
    const QString ordersId = await(db.addSQLCreds(orders));
    const QByteArray key = keyFile(QStringLiteral("alpha-proj"));
    await(db.addFirebaseAdminCreds(*FirebaseAdminCreds::convert(key)));
    ProjectList* start = shownList();
    ASSERT_TRUE(waitFor([&] { return start->cards().size() == 3; }));

    // "orders" open in a tab, the list in a Home tab beside it.
    QTest::mouseClick(cardOf(start, "orders"), Qt::LeftButton);
    ASSERT_EQ(titles(), QStringList({"orders"}));
    h->addHomeTab();
    ProjectList* list = shownList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return list->cards().size() == 3; }));

    // F2 renames; a Firebase project's key file stays as it was.
    cardOf(list, "alpha-proj")->setFocus();
    QTest::keyClick(cardOf(list, "alpha-proj"), Qt::Key_F2);
    ASSERT_FALSE(app->overlays().isEmpty());
    auto* input = app->overlays().last()->findChild<QLineEdit*>(QStringLiteral("renameProjectInput"));
    ASSERT_TRUE(input);
    EXPECT_EQ(input->text(), "alpha-proj");
    input->setText(QStringLiteral("Alpha data"));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return cardOf(list, "Alpha data") != nullptr; }));
    EXPECT_TRUE(app->overlays().isEmpty());
    for (const auto& record : storedRecords()) {
        if (record.id == ordersId) continue;
        EXPECT_EQ(record.data["name"], "Alpha data");
        EXPECT_EQ(FirebaseAdminCreds::convert(record.data["bytes"])->bytes, key);
    }

    // Duplicate: a second card with the same connection.
    ASSERT_TRUE(chooseFromMenu(list, cardOf(list, "orders"), "duplicateProjectAction"));
    ASSERT_TRUE(waitFor([&] { return cardOf(list, "orders (copy)") != nullptr; }));
    EXPECT_EQ(list->cards().size(), 4);

    // Edit: the form is filled in, the password kept unless retyped; it is
    // tested and saved into the same record.
    ASSERT_TRUE(chooseFromMenu(list, cardOf(list, "orders"), "editProjectAction"));
    ASSERT_FALSE(app->overlays().isEmpty());
    auto* form = app->overlays().last()->findChild<AddSQLProject*>();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isEditing());
    EXPECT_EQ(form->field("Host")->text(), env.host);
    EXPECT_EQ(form->field("Port")->text(), QString::number(env.port));
    EXPECT_EQ(form->field("Password")->text(), "");
    EXPECT_EQ(form->field("Password")->edit()->placeholderText(), "unchanged");
    saveScreenshot(&window, QStringLiteral("sql_form_edit"));
    form->field("Name")->edit()->setText(QStringLiteral("orders-main"));
    QPointer<AddSQLProject> guard(form);
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->testing(); }));
    ASSERT_TRUE(form->isConnected()) << messageShown(form).toStdString();
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !guard; }));
    ASSERT_TRUE(waitFor([&] { return cardOf(list, "orders-main") != nullptr; }));
    EXPECT_EQ(titles(), QStringList({"orders", "Home"})) << "an edit opens no tab";
    for (const auto& record : storedRecords()) {
        if (record.id != ordersId) continue;
        EXPECT_EQ(record.data["name"], "orders-main");
        EXPECT_EQ(record.data["bytes"]["password"], env.password.toStdString());
    }

    // The open tab of the edited project says so and reopens with the new settings.
    h->selectTab(0);
    ASSERT_TRUE(waitFor([&] { return h->changedBar()->isVisible(); }));
    EXPECT_TRUE(h->changedBar()->findChild<QLabel*>(QStringLiteral("changedProjectText"))->text().contains("orders"));
    saveScreenshot(&window, QStringLiteral("workspace_project_changed"));
    QTest::mouseClick(h->changedBar()->findChild<QPushButton*>(QStringLiteral("reopenChangedTab")), Qt::LeftButton);
    EXPECT_EQ(titles(), QStringList({"orders-main", "Home"}));
    EXPECT_FALSE(h->changedBar()->isVisible());

    // Delete asks first, naming the project; Cancel keeps it.
    h->selectTab(1);
    list = shownList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return cardOf(list, "orders-main") != nullptr; }));
    auto confirmDelete = [&](const char* button) {
        ProjectCard* card = cardOf(list, "orders-main");
        card->setFocus();
        QTest::keyClick(card, Qt::Key_Delete);
        if (app->overlays().isEmpty()) return false;
        QWidget* dialog = app->overlays().last()->findChild<QWidget*>(QStringLiteral("deleteProjectDialog"));
        if (!dialog) return false;
        EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("deleteSubjectText"))->text().contains("orders-main"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
        return true;
    };
    ASSERT_TRUE(confirmDelete("deleteProjectCancel"));
    EXPECT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    EXPECT_EQ(storedRecords().size(), 3u);
    ASSERT_TRUE(confirmDelete("deleteProjectConfirm"));
    ASSERT_TRUE(waitFor([&] { return cardOf(list, "orders-main") == nullptr && list->cards().size() == 3; }));
    EXPECT_EQ(storedRecords().size(), 2u);
    // Its open tab closes with a notice; the copy and its tab-less card stay.
    ASSERT_TRUE(waitFor([&] { return titles() == QStringList({"Home"}); }));
    EXPECT_EQ(bannerText(), QStringLiteral("\u201Corders-main\u201D was deleted, so its tab was closed."));
    EXPECT_TRUE(cardOf(list, "orders (copy)"));
}

TEST_F(ProjectPagesTest, FirebaseEditPanelRenamesTakesANewKeyAndRefusesABadOneLosingNothing)
{
    signedInHome();
    const QByteArray oldKey = keyFile(QStringLiteral("alpha-proj"));
    const QString id = await(FirebaseDatabase().addFirebaseAdminCreds(*FirebaseAdminCreds::convert(oldKey)));
    ProjectList* list = shownList();
    ASSERT_TRUE(waitFor([&] { return cardOf(list, "alpha-proj") != nullptr; }));
    auto stored = [&] {
        for (const auto& record : storedRecords())
            if (record.id == id) return record.data;
        return nlohmann::ordered_json();
    };
    auto openPanel = [&](const char* card) -> EditFirebaseProject* {
        if (!chooseFromMenu(list, cardOf(list, QLatin1String(card)), "editProjectAction")) return nullptr;
        return app->overlays().isEmpty() ? nullptr : app->overlays().last()->findChild<EditFirebaseProject*>();
    };

    EditFirebaseProject* panel = openPanel("alpha-proj");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->nameField()->text(), "alpha-proj");
    EXPECT_EQ(panel->keyFileText(), "Key file: unchanged (sa@alpha-proj.iam.example)");
    panel->nameField()->edit()->setText(QStringLiteral("Alpha data"));

    // A bad key file is refused with its reason, before and after a good one
    // was chosen; the name typed, the key file kept and the record stay.
    const QByteArray newKey = keyFile(QStringLiteral("beta-proj"));
    const QString newKeyPath = writeFile("beta.json", newKey);
    const std::vector<RefusedKeyFile> refused = refusedKeyFiles();
    for (const char* before : {"unchanged", "a new key chosen"}) {
        if (std::string(before) != "unchanged") {
            chosenFile = newKeyPath;
            panel->chooseKeyFile();
        }
        const QString kept = panel->keyFileText();
        for (const auto& c : refused) {
            SCOPED_TRACE(std::string(before) + " / " + c.what);
            app->hideBanner();
            chosenFile = c.file;
            panel->chooseKeyFile();
            if (c.reason.isEmpty()) {
                EXPECT_EQ(bannerText(), "");
            } else {
                EXPECT_TRUE(bannerText().startsWith("Invalid credentials: ")) << bannerText().toStdString();
                EXPECT_TRUE(bannerText().contains(c.reason)) << bannerText().toStdString();
            }
            EXPECT_EQ(panel->keyFileText(), kept);
            EXPECT_EQ(panel->nameField()->text(), "Alpha data");
            EXPECT_EQ(app->overlays().size(), 1);
        }
        EXPECT_EQ(stored()["name"], "alpha-proj");
        EXPECT_EQ(FirebaseAdminCreds::convert(stored()["bytes"])->bytes, oldKey);
    }
    EXPECT_EQ(panel->keyFileText(), "Key file: sa@beta-proj.iam.example (new, saved with Save)");

    // An empty name is refused in place.
    app->hideBanner();
    panel->nameField()->edit()->setText(QStringLiteral("  "));
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    EXPECT_EQ(panel->nameField()->error(), "Name is required");
    EXPECT_EQ(app->overlays().size(), 1);

    // Saved: the new name and the new key file in the same record.
    panel->nameField()->edit()->setText(QStringLiteral("Alpha data"));
    QPointer<EditFirebaseProject> shown(panel);
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !shown; })) << bannerText().toStdString();
    EXPECT_EQ(snackText(), "Saved \u201CAlpha data\u201D");
    ASSERT_TRUE(waitFor([&] { return cardOf(list, "Alpha data") != nullptr; }));
    EXPECT_EQ(list->cards().size(), 2);
    EXPECT_EQ(stored()["name"], "Alpha data");
    EXPECT_EQ(FirebaseAdminCreds::convert(stored()["bytes"])->bytes, newKey);

    // A rename alone keeps the key file as it is.
    panel = openPanel("Alpha data");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->keyFileText(), "Key file: unchanged (sa@beta-proj.iam.example)");
    panel->nameField()->edit()->setText(QStringLiteral("Beta data"));
    shown = panel;
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !shown; })) << bannerText().toStdString();
    ASSERT_TRUE(waitFor([&] { return cardOf(list, "Beta data") != nullptr; }));
    EXPECT_EQ(stored()["name"], "Beta data");
    EXPECT_EQ(FirebaseAdminCreds::convert(stored()["bytes"])->bytes, newKey);

    // The saved project opens with its new key file.
    QTest::mouseClick(cardOf(list, "Beta data"), Qt::LeftButton);
    EXPECT_EQ(titles(), QStringList({"beta-proj"}));
}

// A failed test says why under its heading, and a changed field takes the
// reason away with the heading.
TEST_F(ProjectPagesTest, FailedTestShowsItsReasonUnderTheHeading)
{
    VANTREL_REQUIRE_MYSQL(env);
    signedInHome();
    AddSQLProject* form = openSQLForm();
    ASSERT_TRUE(form);
    auto* reason = form->findChild<QLabel*>(QStringLiteral("connectionReason"));
    ASSERT_TRUE(reason);
    const struct {
        const char* what;
        int port;
        QString password;
        QString says;
    } cases[] = {
        {"wrong password", env.port, env.password + "x", "refused the user name or password"},
        {"server without TLS", env.noTlsPort, env.password, "does not offer TLS"},
        {"certificate for another host", env.wrongNamePort, env.password, "is for db.example.invalid, not for " + env.host},
    };
    for (const auto& c : cases) {
        fill(form, {"staging", env.host, QString::number(c.port), env.user, c.password, env.database});
        EXPECT_FALSE(reason->isVisibleTo(form)) << c.what << ": kept from before the change";
        QTest::mouseClick(form->actionButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !form->testing(); })) << c.what;
        EXPECT_EQ(messageShown(form), kConnectionError) << c.what;
        EXPECT_TRUE(reason->isVisibleTo(form)) << c.what;
        EXPECT_TRUE(reason->text().contains(c.says)) << c.what << ": " << reason->text().toStdString();
        EXPECT_TRUE(reason->text().contains(QStringLiteral("%1:%2").arg(env.host).arg(c.port))
            || std::string(c.what) != "server without TLS")
            << c.what << ": " << reason->text().toStdString();
        EXPECT_EQ(form->connectionReason(), reason->text()) << c.what;
    }
    saveScreenshot(form->window(), QStringLiteral("sql_form_failure_reason"));
}

// A CA file that cannot be one is refused at its field before any test; the
// test CA as the CA file connects.
TEST_F(ProjectPagesTest, CAFileIsCheckedAtTheFormAndUsedByTheTest)
{
    VANTREL_REQUIRE_MYSQL(env);
    signedInHome();
    AddSQLProject* form = openSQLForm();
    ASSERT_TRUE(form);
    QTemporaryDir dir;
    const QString notPem = dir.filePath(QStringLiteral("key.json"));
    {
        QFile file(notPem);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"type": "service_account"})");
    }
    fill(form, {"staging", env.host, QString::number(env.port), env.user, env.password, env.database});
    DecoratedField* ca = form->field(QStringLiteral("CA file"));
    ASSERT_TRUE(ca);
    ca->edit()->setText(notPem);
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->testing(); }));
    EXPECT_TRUE(ca->error().contains("holds no PEM certificate")) << ca->error().toStdString();
    EXPECT_FALSE(form->isConnected());
    EXPECT_EQ(form->field(QStringLiteral("Password"))->text(), env.password) << "the values stay";

    ca->edit()->setText(env.ca);
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->testing(); }));
    EXPECT_EQ(ca->error(), QString());
    EXPECT_TRUE(form->isConnected()) << form->connectionReason().toStdString();
}

// A certificate nobody here vouches for is offered to be trusted with what
// it is; once trusted, the form's test connects and the project keeps it.
TEST_F(ProjectPagesTest, UntrustedCertificateCanBeTrustedForTheProject)
{
    VANTREL_REQUIRE_MYSQL(env);
    QTemporaryDir dir;
    const QString emptyTrust = dir.filePath(QStringLiteral("no-ca.pem"));
    QFile(emptyTrust).open(QIODevice::WriteOnly);
    ScopedEnv trust("SSL_CERT_FILE", emptyTrust.toLocal8Bit());
    ScopedEnv trustDir("SSL_CERT_DIR", dir.path().toLocal8Bit());
    signedInHome();
    AddSQLProject* form = openSQLForm();
    ASSERT_TRUE(form);
    fill(form, {"local", env.host, QString::number(env.port), env.user, env.password, env.database});
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->testing(); }));
    ASSERT_TRUE(form->trustCertificateButton()->isVisible()) << form->connectionReason().toStdString();
    EXPECT_EQ(form->trustCertificateButton()->text(), QString::fromUtf8("Trust this certificate\u2026"));
    EXPECT_TRUE(form->connectionReason().contains("SHA-256: ")) << form->connectionReason().toStdString();

    QTest::mouseClick(form->trustCertificateButton(), Qt::LeftButton);
    QWidget* dialog = app->overlays().last()->findChild<QWidget*>(QStringLiteral("trustCertificateDialog"));
    ASSERT_TRUE(dialog);
    const QString shown = dialog->findChild<QLabel*>(QStringLiteral("trustCertificateText"))->text();
    for (const char* part : {"Subject: CN=localhost", "Issuer: CN=Vantrel test CA", "Valid from ", "SHA-256: "})
        EXPECT_TRUE(shown.contains(QLatin1String(part))) << shown.toStdString();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("trustCertificateConfirm")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->testing() && (form->isConnected() || form->errorMessage()); }));
    EXPECT_TRUE(form->isConnected()) << form->connectionReason().toStdString();
    EXPECT_EQ(form->pinnedCertificate().size(), 64);
    EXPECT_TRUE(shown.contains(form->pinnedCertificate()));
    EXPECT_FALSE(form->trustCertificateButton()->isVisible());
    saveScreenshot(form->window(), QStringLiteral("sql_form_certificate_trusted"));
}

TEST_F(ProjectPagesTest, ConnectionThatFailsItsTestIsSavedOnlyWhenTheUserConfirms)
{
    VANTREL_REQUIRE_MYSQL(env);
    signedInHome();
    AddSQLProject* form = openSQLForm();
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->saveUntestedButton()->isVisible()) << "offered before any test";
    fill(form, {"staging", env.host, QString::number(env.port), env.user, env.password + "x", env.database});
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->testing(); }));
    ASSERT_EQ(messageShown(form), kConnectionError);
    ASSERT_TRUE(form->saveUntestedButton()->isVisible());

    auto answer = [&](const char* button) {
        QTest::mouseClick(form->saveUntestedButton(), Qt::LeftButton);
        QWidget* dialog = app->overlays().last()->findChild<QWidget*>(QStringLiteral("saveUntestedDialog"));
        if (!dialog) return false;
        EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("saveUntestedText"))->text().contains("staging"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
        return true;
    };
    ASSERT_TRUE(answer("saveUntestedCancel"));
    EXPECT_EQ(app->overlays().size(), 2);
    EXPECT_TRUE(storedRecords().empty());
    // Any change asks for a test again.
    form->field("Password")->edit()->setText(env.password + "y");
    EXPECT_FALSE(form->saveUntestedButton()->isVisible());
    QTest::mouseClick(form->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->testing(); }));

    QPointer<AddSQLProject> guard(form);
    ASSERT_TRUE(answer("saveUntestedConfirm"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    EXPECT_FALSE(guard);
    EXPECT_EQ(titles(), QStringList({"staging"}));
    ASSERT_EQ(storedRecords().size(), 1u);
    EXPECT_EQ(storedRecords()[0].data["bytes"]["password"], (env.password + "y").toStdString());
}

} // namespace
} // namespace vantrel::test
