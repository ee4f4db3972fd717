// The table view on a table of 1,000,000 rows (`sqlui_million` in the scratch
// database, made on first use from million_rows.sql):
//   ChooseTable      choosing the table in the page until its first page is
//                    painted (foreign keys, columns, exact count, first page, grid)
//   PageChange/N     moving to page N until it is painted
//   Cli*             the `mariadb` client running the same COUNT and SELECT in
//                    one process; its start and TLS login (measured with
//                    SELECT 1) are taken off
//
// Needs the MariaDB test server named by VANTREL_MYSQL_* (see
// scripts/test-servers/mariadb.sh).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTableView>
#include <QTimer>

#include "mysql_test_env.h"
#include "sql/sql_helper.h"
#include "sqlui/sql_home_page.h"
#include "sqlui/sql_side_bar.h"
#include "sqlui/sql_table_data_view.h"

using namespace vantrel;

namespace {

const QString kTable = QStringLiteral("sqlui_million");

std::optional<test::MySQLTestEnv> gEnv;
QWidget* gWindow = nullptr;
SQLHomePage* gPage = nullptr;

bool waitUntil(const std::function<bool()>& done, int ms = 60000)
{
    // Sleep in the event loop between events instead of spinning: a busy
    // wait would take a core from the server on a two-core machine. The
    // timer wakes the loop so that `done` is checked at least every 5 ms.
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool ensureTable()
{
    test::AdminConnection admin(*gEnv);
    const QString db = gEnv->scratchDatabase;
    const auto rows = admin.query(
        QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '%1' AND table_name = '%2'")
            .arg(db, kTable));
    if (!rows.empty() && rows[0][0] && *rows[0][0] == "1") {
        const auto n = admin.query(QStringLiteral("SELECT COUNT(*) FROM `%1`.`%2`").arg(db, kTable));
        if (!n.empty() && n[0][0] && *n[0][0] == "1000000") return true;
        admin.exec(QStringLiteral("DROP TABLE `%1`.`%2`").arg(db, kTable));
    }
    QFile file(QStringLiteral(VANTREL_SOURCE_DIR "/bench/sqlui/million_rows.sql"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    admin.exec(QStringLiteral("USE `%1`").arg(db));
    for (const QString& statement : QString::fromUtf8(file.readAll()).split(';')) {
        QString s;
        for (const QString& line : statement.split('\n'))
            if (!line.trimmed().startsWith(QStringLiteral("--"))) s += line + '\n';
        if (!s.trimmed().isEmpty()) admin.exec(s);
    }
    return true;
}

void paint(SQLTableDataView* view)
{
    view->grid()->tableView()->viewport()->repaint();
}

std::shared_ptr<SQLSidebarMenu> millionEntry()
{
    for (const auto& e : gPage->sideBar()->tables())
        if (e->name == kTable) return e;
    return nullptr;
}

void ChooseTable(benchmark::State& state)
{
    auto entry = millionEntry();
    if (!entry) {
        state.SkipWithError("no table entry");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        gPage->selectMenu(entry);
        SQLTableDataView* view = gPage->tableView();
        if (!waitUntil([&] { return view->loadsFinished() > 0 && !view->isBusy(); })) {
            state.SkipWithError("the first page did not arrive");
            return;
        }
        paint(view);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (view->showingText() != QStringLiteral("Showing 0 - 100 of 1000000")) {
            state.SkipWithError(("unexpected: " + view->showingText()).toStdString().c_str());
            return;
        }
    }
}

void PageChange(benchmark::State& state)
{
    const int page = int(state.range(0));
    SQLTableDataView* view = gPage->tableView();
    if (!view || view->menu()->name != kTable) {
        gPage->selectMenu(millionEntry());
        view = gPage->tableView();
        waitUntil([&] { return view->loadsFinished() > 0 && !view->isBusy(); });
    }
    int flip = 0;
    for (auto _ : state) {
        // Alternate with a neighbour so that every iteration reads a page.
        const int target = (flip++ % 2) ? page : (page > 1 ? page - 1 : page + 1);
        const int before = view->loadsFinished();
        QElapsedTimer clock;
        clock.start();
        view->changePage(target);
        if (!waitUntil([&] { return view->loadsFinished() > before && !view->isBusy(); })) {
            state.SkipWithError("the page did not arrive");
            return;
        }
        paint(view);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}

double runCli(const QByteArray& statements)
{
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MYSQL_PWD", gEnv->password); // keeps the password off the command line
    cli.setProcessEnvironment(env);
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    cli.start("mariadb",
        {"--no-defaults", "--batch", "--protocol=TCP", "-h", gEnv->host, "-P", QString::number(gEnv->port), "-u",
            gEnv->user, "--ssl-ca=" + gEnv->ca, "--ssl-verify-server-cert", "--default-character-set=utf8mb4",
            gEnv->scratchDatabase});
    if (!cli.waitForStarted()) return -1;
    cli.write(statements);
    cli.closeWriteChannel();
    cli.waitForFinished(-1);
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) return -1;
    return double(clock.nsecsElapsed()) / 1e9;
}

double cliStartup()
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double t = runCli("SELECT 1;\n");
        if (t >= 0 && t < best) best = t;
    }
    return best;
}

void runCliBench(benchmark::State& state, const QByteArray& statements)
{
    const double startup = cliStartup();
    for (auto _ : state) {
        const double t = runCli(statements);
        if (t < 0) {
            state.SkipWithError("the mariadb client failed");
            return;
        }
        state.SetIterationTime(std::max(0.0, t - startup));
    }
    state.counters["client_start_s"] = startup;
}

QByteArray pageSelect(int page)
{
    return QStringLiteral("SELECT * FROM `%1` ORDER BY `id` ASC LIMIT 100 OFFSET %2;\n")
        .arg(kTable)
        .arg(qint64(page - 1) * 100)
        .toUtf8();
}

void CliCountAndFirstPage(benchmark::State& state)
{
    runCliBench(state, QStringLiteral("SELECT COUNT(`id`) AS count FROM `%1`;\n").arg(kTable).toUtf8() + pageSelect(1));
}

void CliPage(benchmark::State& state)
{
    runCliBench(state, pageSelect(int(state.range(0))));
}

BENCHMARK(ChooseTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(PageChange)->Arg(2)->Arg(5000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(CliCountAndFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(CliPage)->Arg(2)->Arg(5000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    gEnv = test::mysqlTestEnv();
    if (!gEnv) {
        fprintf(stderr, "VANTREL_MYSQL_PORT is not set: start scripts/test-servers/mariadb.sh first\n");
        return 0;
    }
    if (!ensureTable()) {
        fprintf(stderr, "could not make the table %s\n", qPrintable(kTable));
        return 1;
    }
    SQLCreds creds = gEnv->creds();
    creds.name = QStringLiteral("bench");
    creds.databaseName = gEnv->scratchDatabase;
    QWidget window;
    window.resize(1300, 800);
    gWindow = &window;
    gPage = new SQLHomePage(creds, &window);
    gPage->resize(window.size());
    window.show();
    if (!waitUntil([] { return gPage->sideBar() && !gPage->sideBar()->loading() && millionEntry(); }, 30000)) {
        fprintf(stderr, "could not connect or list the tables\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
