// A whole session of the app with every Vantrel logging category turned up to
// debug: sign in, add a Firebase project from a key file and browse it on the
// emulator, add a MySQL project (a wrong password first) and open a table.
// Everything the process wrote to its standard output and standard error is
// captured at the file-descriptor level, so output from any library counts,
// and searched, with the log file the app writes, for the private key, the
// access token and the passwords.
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include "admin/firestore/firestore.h"
#include "admin/test_keys.h"
#include "core/log_file.h"
#include "firestore/firestore_data_tab.h"
#include "firestore/project_side_bar.h"
#include "mysql_test_env.h"
#include "projects/add_project_steps.h"
#include "projects/add_sql_project.h"
#include "shell/shell_fixture.h"
#include "sqlui/sql_code_editor.h"
#include "sqlui/sql_console_view.h"
#include "sqlui/sql_home_page.h"
#include "sqlui/sql_side_bar.h"
#include "support/emulator_process.h"
#include "widgets/data_grid.h"

namespace vantrel::test {
namespace {

// Sends file descriptors 1 and 2 into a file until stop().
class OutputCapture {
public:
    explicit OutputCapture(const QString& path) : path_(path)
    {
        fflush(stdout);
        fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        ::close(fd);
    }
    ~OutputCapture() { stop(); }

    QByteArray stop()
    {
        if (savedOut_ >= 0) {
            fflush(stdout);
            fflush(stderr);
            dup2(savedOut_, 1);
            dup2(savedErr_, 2);
            ::close(savedOut_);
            ::close(savedErr_);
            savedOut_ = savedErr_ = -1;
        }
        QFile file(path_);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    QString path_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// The parts of a PEM key worth searching for: the base64 body in one piece and
// each of its lines.
QStringList pemPieces(const QString& pem)
{
    QStringList pieces;
    QString body;
    for (const QString& line : pem.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("-----"))) continue;
        pieces << line;
        body += line;
    }
    pieces << body;
    return pieces;
}

class SecretsInOutputTest : public ShellTest {
protected:
    void TearDown() override
    {
        AddProject::chooseKeyFile = nullptr;
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        QLoggingCategory::setFilterRules(QString());
        ShellTest::TearDown();
    }
};

TEST_F(SecretsInOutputTest, NoKeyTokenOrPasswordInWhatTheAppWrites)
{
    VANTREL_REQUIRE_MYSQL(env);
    const QString project = QStringLiteral("secret-demo");
    const QString email = QStringLiteral("svc@secret-demo.iam.gserviceaccount.com");
    const QString accountPassword = QStringLiteral("acct-Pa55-7f3c91");
    const QString wrongMySQLPassword = env.password + QStringLiteral("-wrong-e81d");
    const QString typedPassword = QStringLiteral("typed-Pa55-4c2e90");
    const QString typedOldStylePassword = QStringLiteral("typed-old-Pa55-d17b3a");
    // The consoles keep their text and history in the data folder searched below.
    qputenv("VANTREL_DATA_DIR", dataDir.path().toUtf8());
    const QString pem = testPrivateKeyPem();
    const auto key = serviceAccountJson(project, email, pem, QStringLiteral("https://oauth2.googleapis.com/token"));
    const QString keyPath = writeServiceAccountFile(dataDir.path(), key);

    nlohmann::ordered_json seed;
    seed["projects"][project.toStdString()]["documents"]
        = nlohmann::ordered_json::parse(R"([{"name": "orders/o1", "fields": {"total": {"integerValue": "7"}}}])");
    const QString seedPath = dataDir.filePath(QStringLiteral("seed.json"));
    {
        QFile f(seedPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(seed.dump()));
    }
    EmulatorProcess emulator({"--project", project, "--trust-key", keyPath, "--seed", seedPath});
    ASSERT_TRUE(emulator.start());
    qputenv("FIRESTORE_EMULATOR_HOST", emulator.hostPort().toUtf8());
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulator.hostPort().toUtf8());

    QLoggingCategory::setFilterRules(QStringLiteral("vantrel.*=true"));
    // The log file the app keeps in its data folder is searched too.
    const QString logFolder = dataDir.filePath(QStringLiteral("log"));
    ASSERT_TRUE(installLogFile(logFolder));
    OutputCapture capture(dataDir.filePath(QStringLiteral("output.txt")));
    qWarning("capture check");
    QString accessToken;
    // The session; a failed step returns early, and what it printed is shown below.
    [&] {
        signUpDirectly(QStringLiteral("secrets@example.com"), accountPassword);
        start();

        // Firebase: the key file through the add-project panel, then browse.
        AddProject* panel = openAddPanel(app, home());
        ASSERT_TRUE(panel);
        AddProject::chooseKeyFile = [&](QWidget*) { return keyPath; };
        QTest::mouseClick(kindTile(panel, ProjectType::FIREBASE), Qt::LeftButton);
        FirestoreDataTab* tab = nullptr;
        ASSERT_TRUE(waitFor([&] { return (tab = window.findChild<FirestoreDataTab*>()) != nullptr; }));
        ASSERT_TRUE(waitFor([&] {
            return tab->sideBar() && !tab->sideBar()->isLoading() && !tab->sideBar()->firestoreNode()->children.empty();
        }));
        const int before = tab->batchesFinished();
        emit tab->sideBar()->nodeClicked(
            FirebaseList(QStringLiteral("orders"), QStringLiteral("orders"), DocumentType::COLLECTION));
        ASSERT_TRUE(waitFor([&] { return tab->batchesFinished() > before; }));
        ASSERT_TRUE(tab->firestore() && tab->firestore()->client() && tab->firestore()->client()->authClient);
        accessToken = await(tab->firestore()->client()->authClient->accessToken());
        ASSERT_FALSE(accessToken.isEmpty());

        // MySQL: a refused password first, then the right one, saved and opened.
        home()->addHomeTab();
        panel = openAddPanel(app, home());
        ASSERT_TRUE(panel);
        QTest::mouseClick(kindTile(panel, ProjectType::SQL), Qt::LeftButton);
        ASSERT_EQ(app->overlays().size(), 2);
        auto* form = app->overlays().last()->findChild<AddSQLProject*>();
        ASSERT_TRUE(form);
        QPointer<AddSQLProject> guard(form);
        const std::pair<const char*, QString> values[]
            = {{"Name", QStringLiteral("shop")}, {"Host", env.host}, {"Port", QString::number(env.port)},
                {"Username", env.user}, {"Password", wrongMySQLPassword}, {"Database", env.database}};
        for (const auto& [label, text] : values) form->field(QString::fromLatin1(label))->edit()->setText(text);
        auto press = [&] {
            QTest::mouseClick(form->actionButton(), Qt::LeftButton);
            return waitFor([&] { return !guard || !guard->testing(); });
        };
        ASSERT_TRUE(press());
        ASSERT_FALSE(form->isConnected());
        form->field(QStringLiteral("Password"))->edit()->setText(env.password);
        ASSERT_TRUE(press());
        ASSERT_TRUE(form->isConnected());
        ASSERT_TRUE(press()); // save and connect
        SQLHomePage* sql = nullptr;
        ASSERT_TRUE(waitFor([&] { return (sql = window.findChild<SQLHomePage*>()) != nullptr; }));
        ASSERT_TRUE(waitFor([&] { return sql->sideBar() && !sql->sideBar()->tables().isEmpty(); }));
        sql->sideBar()->onTileClicked(sql->sideBar()->tables().first());
        ASSERT_TRUE(waitFor([&] {
            auto* grid = sql->findChild<DataGrid*>();
            return grid && grid->isVisible() && grid->rowCount() > 0;
        }));

        // A SQL console: passwords typed into statements, run, kept in its text and history.
        SQLConsoleView* console = sql->openConsole();
        ASSERT_TRUE(waitFor([&] { return console->isConnected(); }));
        console->editor()->setPlainText(
            QStringLiteral("ALTER USER 'nobody-here'@'%' IDENTIFIED BY '%1';\nSELECT PASSWORD('%2');")
                .arg(typedPassword, typedOldStylePassword));
        console->runAll();
        ASSERT_TRUE(waitFor([&] { return console->statementsFinished() >= 1 && !console->isRunning(); }));
        delete console; // keeps its text
    }();
    qunsetenv("VANTREL_DATA_DIR");
    const QByteArray printed = capture.stop();
    removeLogFile();
    QFile logFile(QDir(logFolder).filePath(QStringLiteral("vantrel.log")));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(logFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    const QByteArray logged = logFile.readAll();
    EXPECT_TRUE(logged.contains("capture check")) << "the log file did not get the messages";
    // The console's text is the user's own script and is kept as typed (owner
    // only); its history is searched with the output.
    QByteArray consoleFiles;
    QByteArray consoleText;
    const QDir consoleFolder(dataDir.filePath(QStringLiteral("sql-consoles")));
    for (const QString& name : consoleFolder.entryList(QDir::Files)) {
        QFile file(consoleFolder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions())
            << name.toStdString();
        (name.endsWith(QLatin1String(".sql")) ? consoleText : consoleFiles) += file.readAll();
    }
    EXPECT_TRUE(consoleFiles.contains("IDENTIFIED BY '****'")) << "the console kept no history";
    EXPECT_TRUE(consoleText.contains(typedPassword.toUtf8())) << "the console did not keep its text as typed";
    const QByteArray output = printed + logged + consoleFiles;
    if (HasFailure()) {
        std::fputs(output.right(20000).constData(), stderr);
        return;
    }
    ASSERT_TRUE(output.contains("capture check")) << "the output was not captured";

    struct Secret {
        const char* what;
        QString text;
    };
    std::vector<Secret> secrets = {{"access token", accessToken}, {"account password", accountPassword},
        {"MySQL password", env.password}, {"refused MySQL password", wrongMySQLPassword},
        {"password typed in a console", typedPassword}, {"PASSWORD() typed in a console", typedOldStylePassword}};
    for (const QString& piece : pemPieces(pem)) secrets.push_back({"private key", piece});
    for (const auto& s : secrets) {
        ASSERT_GE(s.text.size(), 8) << s.what << " is too short to search for";
        EXPECT_FALSE(output.contains(s.text.toUtf8())) << s.what << " appears in the output";
        // JSON escaping turns "/" into "\/" and "\n" into "\\n" in some writers.
        if (s.text.contains(QLatin1Char('/')))
            EXPECT_FALSE(output.contains(s.text.toUtf8().replace("/", "\\/"))) << s.what << " appears escaped";
    }
}

} // namespace
} // namespace vantrel::test
