// Long use of the workspace: page loads and open/close cycles of a MySQL tab
// and of a Firestore tab, with the resident memory after the first cycle
// against after the last. Built into the sanitizer build as well, where the
// leak checker reports at exit whatever the cycles left behind.
//
//   soak [--page-loads N] [--cycles N]     (defaults 1000 and 100)
//        [--report-every N]   resident memory and heap in use every N cycles
//        [--tabs mysql|firestore|both]
//        [--no-teardown]      ends at once after the cycles, for a heap
//                             profiler: what is still held then shows as
//                             leaked, and two runs of different lengths
//                             (heaptrack_print --diff) show what grows
//
// Needs the MariaDB test server's variables (scripts/test-servers/mariadb.sh)
// and starts its own emulator. Prints one line per phase and a summary; exits
// 1 when a step fails and 2 when the resident memory grew by more than 10 %.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

#include "admin/test_keys.h"
#include "backend/firebase_helper.h"
#include "backend/local_backend.h"
#include "firestore/firestore_data_tab.h"
#include "firestore/project_side_bar.h"
#include "mysql_test_env.h"
#include "shell/home_page.h"
#include "shell/landing_page.h"
#include "shell/my_app.h"
#include "sqlui/sql_home_page.h"
#include "sqlui/sql_side_bar.h"
#include "sqlui/sql_table_data_view.h"
#include "support/await.h"
#include "support/emulator_process.h"
#include "ui/theme.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

const QString kProject = QStringLiteral("soak-demo");
const QString kEmail = QStringLiteral("soak@soak-demo.iam.gserviceaccount.com");
const QString kTable = QStringLiteral("soak_rows");
constexpr int kRows = 1000; // ten pages of the grid
constexpr int kDocs = 450;

double residentMB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// Bytes the program holds from malloc (every arena, and the large blocks
// mapped on their own), against what the heap has taken from the system.
struct Heap {
    double liveMB = 0;
    double takenMB = 0;
};
Heap heapNow()
{
    const struct mallinfo2 info = mallinfo2();
    return {double(info.uordblks + info.hblkhd) / 1e6, double(info.arena + info.hblkhd) / 1e6};
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

enum class Tabs { both, mysql, firestore, unknown };

bool fail(const char* what)
{
    std::fprintf(stderr, "soak: %s\n", what);
    return false;
}

struct Soak {
    HomePage* home = nullptr;
    SQLCreds sql;
    FirebaseAdminCreds firebase;
    int pageLoads = 1000;

    QWidget* openTab(const ProjectRef& project)
    {
        home->addTab(project);
        return home->currentView();
    }
    void closeTab()
    {
        home->closeTab(home->tabController()->index());
        settle();
    }

    // Opens the MySQL tab and its table; `loads` further page loads.
    bool mysqlCycle(int loads)
    {
        QWidget* view = openTab(sql);
        auto* page = qobject_cast<SQLHomePage*>(view);
        if (!page && view) page = view->findChild<SQLHomePage*>();
        if (!page) return fail("no MySQL page");
        if (!test::waitFor([&] { return page->sideBar() && !page->sideBar()->loading(); }, 30000))
            return fail("the MySQL tables did not load");
        std::shared_ptr<SQLSidebarMenu> entry;
        for (const auto& e : page->sideBar()->tables())
            if (e->name == kTable) entry = e;
        if (!entry) return fail("the soak table is not listed");
        page->selectMenu(entry);
        SQLTableDataView* table = page->tableView();
        if (!table || !test::waitFor([&] { return !table->isBusy() && table->loadsFinished() > 0; }, 30000))
            return fail("the first MySQL page did not load");
        for (int i = 0; i < loads; ++i) {
            const int before = table->loadsFinished();
            table->changePage(table->currentPage() % table->totalPages() + 1); // the next page, wrapping
            if (!test::waitFor([&] { return !table->isBusy() && table->loadsFinished() > before; }, 30000))
                return fail("a MySQL page did not load");
        }
        closeTab();
        return true;
    }

    // Opens the Firestore tab and its collection; `loads` further loads of it.
    bool firestoreCycle(int loads)
    {
        QWidget* view = openTab(firebase);
        auto* tab = qobject_cast<FirestoreDataTab*>(view);
        if (!tab && view) tab = view->findChild<FirestoreDataTab*>();
        if (!tab || !tab->sideBar()) return fail("no Firestore tab");
        if (!test::waitFor([&] { return !tab->sideBar()->isLoading(); }, 30000))
            return fail("the Firestore sidebar did not load");
        for (int i = 0; i <= loads; ++i) {
            const int before = tab->batchesFinished();
            emit tab->sideBar()->nodeClicked(
                FirebaseList(QStringLiteral("soak"), QStringLiteral("soak"), DocumentType::COLLECTION));
            if (!test::waitFor([&] { return tab->batchesFinished() > before; }, 30000))
                return fail("a Firestore batch did not load");
            settle();
        }
        // Let the sidebar's own listings end before the tab goes.
        test::waitFor([&] { return !tab->sideBar()->isLoading(); }, 30000);
        closeTab();
        return true;
    }
};

bool seedTable(const test::MySQLTestEnv& env)
{
    try {
        test::AdminConnection admin(env);
        admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.`%2`").arg(env.scratchDatabase, kTable));
        admin.exec(QStringLiteral("CREATE TABLE `%1`.`%2` (id INT PRIMARY KEY, label VARCHAR(40), note TEXT)")
                       .arg(env.scratchDatabase, kTable));
        QString insert = QStringLiteral("INSERT INTO `%1`.`%2` VALUES ").arg(env.scratchDatabase, kTable);
        for (int i = 1; i <= kRows; ++i)
            insert += QStringLiteral("%1(%2, 'row %2', 'a note of some length for row %2')")
                          .arg(i > 1 ? QStringLiteral(",") : QString())
                          .arg(i);
        admin.exec(insert);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: could not make the table: %s\n", e.what());
        return false;
    }
}

bool writeSeed(const QString& path)
{
    Json docs = Json::array();
    for (int i = 0; i < kDocs; ++i)
        docs.push_back({{"name", QStringLiteral("soak/d%1").arg(i, 3, 10, QLatin1Char('0')).toStdString()},
            {"fields",
                {{"n", {{"integerValue", std::to_string(i)}}}, {"label", {{"stringValue", "doc " + std::to_string(i)}}},
                    {"tags",
                        {{"arrayValue",
                            {{"values", Json::array({{{"stringValue", "a"}}, {{"stringValue", "b"}}})}}}}}}}});
    Json seed;
    seed["projects"][kProject.toStdString()]["documents"] = docs;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(QByteArray::fromStdString(seed.dump())) > 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int pageLoads = 1000;
    int cycles = 100;
    int reportEvery = 0;
    Tabs tabs = Tabs::both;
    bool noTeardown = false;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--page-loads")) pageLoads = args[i + 1].toInt();
        if (args[i] == QLatin1String("--cycles")) cycles = args[i + 1].toInt();
        if (args[i] == QLatin1String("--report-every")) reportEvery = args[i + 1].toInt();
        if (args[i] == QLatin1String("--tabs")) {
            const QString which = args[i + 1];
            tabs = which == QLatin1String("mysql") ? Tabs::mysql
                : which == QLatin1String("firestore") ? Tabs::firestore
                : which == QLatin1String("both") ? Tabs::both
                                                 : Tabs::unknown;
        }
    }
    noTeardown = args.contains(QLatin1String("--no-teardown"));
    if (pageLoads < 0 || cycles < 1 || reportEvery < 0 || tabs == Tabs::unknown) {
        std::fprintf(stderr, "usage: soak [--page-loads N] [--cycles N>=1] [--report-every N] "
                             "[--tabs mysql|firestore|both] [--no-teardown]\n");
        return 1;
    }
    const auto env = test::mysqlTestEnv();
    if (!env) {
        std::fprintf(stderr, "soak: VANTREL_MYSQL_PORT is not set (scripts/soak.sh starts the MariaDB test server)\n");
        return 1;
    }
    if (!seedTable(*env)) return 1;

    int status = 0;
    {
        QTemporaryDir dir;
        const Json key = test::serviceAccountJson(
            kProject, kEmail, test::testPrivateKeyPem(), QStringLiteral("https://oauth2.example/token"));
        const QString keyFile = test::writeServiceAccountFile(dir.path(), key);
        const QString seedFile = QDir(dir.path()).filePath(QStringLiteral("seed.json"));
        if (!writeSeed(seedFile)) return 1;
        test::EmulatorProcess emulator({"--project", kProject, "--trust-key", keyFile, "--seed", seedFile});
        if (!emulator.start(60000)) {
            std::fprintf(stderr, "soak: firebase-emulator did not start\n");
            return 1;
        }
        qputenv("FIRESTORE_EMULATOR_HOST", emulator.hostPort().toUtf8());
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulator.hostPort().toUtf8());

        theme::applyTheme(*qApp);
        auto local = std::make_unique<LocalBackend>(dir.filePath(QStringLiteral("data")));
        test::await(local->open());
        FirebaseHelper::setBackend(std::move(local));
        test::await(FirebaseHelper::backend()->signInAnonymously());

        {
            QMainWindow window;
            window.resize(1300, 800);
            auto* root = new MyApp;
            window.setCentralWidget(root);
            window.show();
            Soak soak;
            soak.home = root->landingPage() ? root->landingPage()->homePage() : nullptr;
            soak.sql = env->creds();
            soak.sql.name = QStringLiteral("Soak");
            soak.sql.databaseName = env->scratchDatabase;
            soak.firebase.projectId = kProject;
            soak.firebase.clientEmail = kEmail;
            soak.firebase.privateKey = test::testPrivateKeyPem();
            soak.firebase.bytes = QByteArray::fromStdString(key.dump());
            if (!soak.home || !test::waitFor([&] { return soak.home->isVisible(); }, 10000)) {
                std::fprintf(stderr, "soak: the workspace did not show\n");
                return 1;
            }

            QElapsedTimer clock;
            clock.start();
            // The first cycle of each also makes the page loads.
            bool ok = (tabs != Tabs::firestore ? soak.mysqlCycle(pageLoads) : true)
                && (tabs != Tabs::mysql ? soak.firestoreCycle(pageLoads) : true);
            const double afterFirst = residentMB();
            std::printf("first cycle with %d page loads each: %.1f s, resident %.1f MB\n", pageLoads,
                double(clock.elapsed()) / 1e3, afterFirst);
            std::fflush(stdout);
            const Heap heapFirst = heapNow();
            const auto cycle = [&] {
                return (tabs != Tabs::firestore ? soak.mysqlCycle(1) : true)
                    && (tabs != Tabs::mysql ? soak.firestoreCycle(1) : true);
            };
            for (int c = 1; ok && c < cycles; ++c) {
                ok = cycle();
                if (reportEvery > 0 && (c + 1) % reportEvery == 0) {
                    const Heap heap = heapNow();
                    std::printf("cycle %d: resident %.1f MB, heap in use %.2f MB (of %.1f MB taken)\n", c + 1,
                        residentMB(), heap.liveMB, heap.takenMB);
                    std::fflush(stdout);
                }
            }
            settle();
            const double afterAll = residentMB();
            const Heap heapAll = heapNow();
            if (!ok) return 1;
            const double growth = afterFirst > 0 ? (afterAll - afterFirst) / afterFirst : 0;
            std::printf("after %d open/close cycles of each tab: %.1f s, resident %.1f MB (%+.1f %% against after "
                        "the first cycle; limit +10 %%)\n",
                cycles, double(clock.elapsed()) / 1e3, afterAll, growth * 100);
            if (growth > 0.10) status = 2;
            // A sanitizer's allocator is not glibc's: mallinfo2 then says nothing.
            if (heapAll.takenMB > 0)
                std::printf("heap in use %.2f -> %.2f MB (%+.1f KB a cycle), %.1f -> %.1f MB taken from the system\n",
                    heapFirst.liveMB, heapAll.liveMB,
                    (heapAll.liveMB - heapFirst.liveMB) * 1e3 / std::max(1, cycles - 1), heapFirst.takenMB,
                    heapAll.takenMB);
            std::fflush(stdout);
            // For a heap profiler: whatever is still held now is reported as
            // if leaked, so two runs of different lengths show what grows.
            if (noTeardown) _exit(status);
        }
        FirebaseHelper::setBackend(nullptr);
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    }
    return status;
}
