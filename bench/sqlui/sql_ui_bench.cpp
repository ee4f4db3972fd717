// The table view on a table of 1,000,000 rows (`sqlui_million` in the scratch
// database, made on first use from million_rows.sql):
//   ChooseTable      choosing the table in the page until its first page is
//                    painted (foreign keys, columns, exact count, first page, grid)
//   PageChange/N     moving to page N until it is painted
//   Cli*             the `mariadb` client running the same COUNT and SELECT in
//                    one process; its start and TLS login (measured with
//                    SELECT 1) are taken off
//
// The table view on a table of 2,000,000 rows (`sqlui_two_million`, from
// two_million_rows.sql), which the server estimates past a million rows:
//   CliLargeFirstPage  the client's `SELECT … LIMIT 100` of its first page, from
//                      sending it to the client's last line of it (the client
//                      started and logged in before)
//   OpenLargeTable     choosing the table until its first page is painted; no
//                      count is on that road (it runs only when asked).
//                      vs_cli: its median over CliLargeFirstPage's (goal: at
//                      most 1.2)
//
// The SQL console on `SELECT * FROM sqlui_million`:
//   ConsoleFirstRows     from Ctrl+Enter until the first 1,000 rows are painted
//   CliFirstRows         the `mariadb` client (--quick --batch) until it has
//                        printed the same 1,000 rows, its start taken off
//   ConsoleStreamAll     the whole result streamed through the console (the
//                        first 100,000 rows kept), with its peak memory
//   ConsoleExportCsv     the whole result streamed to a CSV file
//   CliToFile            `mariadb --quick --batch` writing it to a file
// Peak memory (peak_rss_MB) is the process's high-water mark, reset before
// the measured run.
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
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <string>

#include "mysql_test_env.h"
#include "sql/sql_console_session.h"
#include "sql/sql_helper.h"
#include "sqlui/sql_code_editor.h"
#include "sqlui/sql_console_view.h"
#include "sqlui/sql_home_page.h"
#include "sqlui/sql_side_bar.h"
#include "sqlui/sql_table_data_view.h"

using namespace vantrel;

namespace {

const QString kTable = QStringLiteral("sqlui_million");
const QString kLargeTable = QStringLiteral("sqlui_two_million");
double gCliLargeFirstPageMs = 0;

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

// Makes `table` of `rows` rows from the statements of `file` when it is missing.
bool ensureTable(const QString& table, const char* file, const char* rows)
{
    test::AdminConnection admin(*gEnv);
    const QString db = gEnv->scratchDatabase;
    const auto found = admin.query(
        QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '%1' AND table_name = '%2'")
            .arg(db, table));
    if (!found.empty() && found[0][0] && *found[0][0] == "1") {
        const auto n = admin.query(QStringLiteral("SELECT COUNT(*) FROM `%1`.`%2`").arg(db, table));
        if (!n.empty() && n[0][0] && *n[0][0] == rows) return true;
        admin.exec(QStringLiteral("DROP TABLE `%1`.`%2`").arg(db, table));
    }
    QFile statements(QStringLiteral(VANTREL_SOURCE_DIR "/bench/sqlui/") + QString::fromLatin1(file));
    if (!statements.open(QIODevice::ReadOnly)) return false;
    admin.exec(QStringLiteral("USE `%1`").arg(db));
    for (const QString& statement : QString::fromUtf8(statements.readAll()).split(';')) {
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

std::shared_ptr<SQLSidebarMenu> tableEntry(const QString& table)
{
    for (const auto& e : gPage->sideBar()->tables())
        if (e->name == table) return e;
    return nullptr;
}

std::shared_ptr<SQLSidebarMenu> millionEntry()
{
    return tableEntry(kTable);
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
        if (view->showingText() != QString::fromUtf8("Showing 1–100 of 1,000,000")) {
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

// The password goes to the client in its environment, never on its command line.
void giveCliThePassword(QProcess& cli)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MYSQL_PWD", gEnv->password);
    cli.setProcessEnvironment(env);
}

double runCli(const QByteArray& statements)
{
    QProcess cli;
    giveCliThePassword(cli);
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

const QString kSelectAll = QStringLiteral("SELECT * FROM sqlui_million");

// Resets the process's peak resident size (Linux: clear_refs 5).
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemoryMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

// The median of a run's iterations: steadier than the mean on a shared machine.
double medianMs(std::vector<double> seconds)
{
    if (seconds.empty()) return 0;
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2] * 1e3;
}

SQLConsoleView* gConsole = nullptr;

SQLConsoleView* console()
{
    if (!gConsole) {
        gConsole = gPage->openConsole();
        waitUntil([] { return gConsole->isConnected(); });
    }
    return gConsole;
}

// Notes when the grid's rows were painted: the paint event of its viewport
// that follows the moment it got its first 1,000 rows.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(SQLConsoleView* view) : view_(view) { }
    bool painted = false;
    double at = 0;
    QElapsedTimer* clock = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted && view_->resultCount() > 0
            && view_->resultGrid(0)->rowCount() >= 1000 && watched == view_->resultGrid(0)->tableView()->viewport()) {
            // Paint now, then note the time: the filter runs before the widget paints.
            watched->removeEventFilter(this);
            QCoreApplication::sendEvent(watched, event);
            watched->installEventFilter(this);
            painted = true;
            at = double(clock->nsecsElapsed()) / 1e9;
            return true;
        }
        return false;
    }

private:
    SQLConsoleView* view_;
};

void ConsoleFirstRows(benchmark::State& state)
{
    SQLConsoleView* view = console();
    view->editor()->setPlainText(kSelectAll);
    double rowsMs = 0;
    std::vector<double> times;
    PaintWatch watch(view);
    for (auto _ : state) {
        QElapsedTimer clock;
        watch.clock = &clock;
        watch.painted = false;
        clock.start();
        view->runCurrent();
        if (!waitUntil([&] { return view->resultCount() > 0; })) {
            state.SkipWithError("no result");
            return;
        }
        QWidget* viewport = view->resultGrid(0)->tableView()->viewport();
        viewport->installEventFilter(&watch);
        if (!waitUntil([&] { return view->resultGrid(0)->rowCount() >= 1000; })) {
            state.SkipWithError("the first rows did not arrive");
            return;
        }
        rowsMs += double(clock.nsecsElapsed()) / 1e6;
        if (!waitUntil([&] { return watch.painted; }, 10000)) {
            state.SkipWithError("the rows were not painted");
            return;
        }
        viewport->removeEventFilter(&watch);
        times.push_back(watch.at);
        state.SetIterationTime(watch.at);
        // The rest is not measured; it is read to its end, so that the next
        // run starts on a quiet connection (a cancelled one leaves the
        // server cleaning up).
        if (!waitUntil([&] { return !view->isRunning(); }, 120000)) {
            state.SkipWithError("the statement did not end");
            return;
        }
    }
    state.counters["rows_ms"] = rowsMs / double(state.iterations());
    state.counters["median_ms"] = medianMs(times);
}

QStringList cliArguments()
{
    return {"--no-defaults", "--batch", "--quick", "--protocol=TCP", "-h", gEnv->host, "-P",
        QString::number(gEnv->port), "-u", gEnv->user, "--ssl-ca=" + gEnv->ca, "--ssl-verify-server-cert",
        "--default-character-set=utf8mb4", gEnv->scratchDatabase};
}

// The client's start as the first-rows run sees it: until it prints the
// answer to SELECT 1 (start, TLS login, one round trip), not until it exits.
double cliTimeToLines(const QByteArray& statement, int lines)
{
    QProcess cli;
    giveCliThePassword(cli);
    cli.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    cli.start("mariadb", cliArguments());
    if (!cli.waitForStarted()) return -1;
    cli.write(statement);
    cli.closeWriteChannel();
    qint64 seen = 0;
    while (seen < lines && cli.waitForReadyRead(60000)) seen += cli.readAll().count('\n');
    const double t = double(clock.nsecsElapsed()) / 1e9;
    cli.kill();
    cli.waitForFinished(-1);
    return seen < lines ? -1 : t;
}

void CliFirstRows(benchmark::State& state)
{
    double startup = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double t = cliTimeToLines("SELECT 1;\n", 2);
        if (t >= 0) startup = std::min(startup, t);
    }
    std::vector<double> times;
    for (auto _ : state) {
        const double t = cliTimeToLines(kSelectAll.toUtf8() + ";\n", 1001);
        if (t < 0) {
            state.SkipWithError("the client printed too few rows");
            return;
        }
        times.push_back(std::max(0.0, t - startup));
        state.SetIterationTime(times.back());
    }
    state.counters["median_ms"] = medianMs(times);
    state.counters["client_start_s"] = startup;
}

// The time the client, started and logged in already (it has answered a
// SELECT 1), takes from sending `statement` until it has printed `lines`
// lines: the query alone, without the client's start, which is larger and
// noisier than a page's query.
double cliQueryTime(const QByteArray& statement, int lines)
{
    QProcess cli;
    giveCliThePassword(cli);
    cli.setStandardErrorFile(QProcess::nullDevice());
    // Unbuffered: each answer is written out when it is complete.
    cli.start("mariadb", cliArguments() << QStringLiteral("--unbuffered"));
    if (!cli.waitForStarted()) return -1;
    auto readLines = [&cli](int wanted) {
        qint64 seen = 0;
        while (seen < wanted && cli.waitForReadyRead(60000)) seen += cli.readAll().count('\n');
        return seen >= wanted;
    };
    cli.write("SELECT 1;\n");
    if (!readLines(2)) return -1;
    QElapsedTimer clock;
    clock.start();
    cli.write(statement);
    const bool whole = readLines(lines);
    const double t = double(clock.nsecsElapsed()) / 1e9;
    cli.closeWriteChannel();
    cli.waitForFinished(-1);
    return whole ? t : -1;
}

void CliLargeFirstPage(benchmark::State& state)
{
    const QByteArray select
        = QStringLiteral("SELECT * FROM `%1` ORDER BY `id` ASC LIMIT 100 OFFSET 0;\n").arg(kLargeTable).toUtf8();
    std::vector<double> times;
    for (auto _ : state) {
        const double t = cliQueryTime(select, 101); // the header and 100 rows
        if (t < 0) {
            state.SkipWithError("the mariadb client failed");
            return;
        }
        times.push_back(t);
        state.SetIterationTime(t);
    }
    gCliLargeFirstPageMs = medianMs(times);
    state.counters["median_ms"] = gCliLargeFirstPageMs;
}

void OpenLargeTable(benchmark::State& state)
{
    auto entry = tableEntry(kLargeTable);
    if (!entry) {
        state.SkipWithError("no table entry");
        return;
    }
    std::vector<double> times;
    std::vector<double> made, read;
    for (auto _ : state) {
        // Each time as the sidebar lists it: the server's estimate.
        entry->countIsEstimate = true;
        QElapsedTimer clock;
        clock.start();
        gPage->selectMenu(entry);
        SQLTableDataView* view = gPage->tableView();
        made.push_back(double(clock.nsecsElapsed()) / 1e9);
        if (!waitUntil([&] { return view->loadsFinished() > 0; })) {
            state.SkipWithError("the first page did not arrive");
            return;
        }
        read.push_back(double(clock.nsecsElapsed()) / 1e9);
        paint(view);
        times.push_back(double(clock.nsecsElapsed()) / 1e9);
        state.SetIterationTime(times.back());
        if (view->isCounting() || !view->showingText().startsWith(QString::fromUtf8("Showing 1–100 of ≈ "))) {
            state.SkipWithError(("a count ran, or unexpected: " + view->showingText()).toStdString().c_str());
            return;
        }
    }
    state.counters["median_ms"] = medianMs(times);
    // Where the time goes: the view made, the first page shown (statements and grid), painted.
    state.counters["made_ms"] = medianMs(made);
    state.counters["shown_ms"] = medianMs(read);
    if (gCliLargeFirstPageMs > 0) state.counters["vs_cli"] = medianMs(times) / gCliLargeFirstPageMs;
}

void ConsoleStreamAll(benchmark::State& state)
{
    SQLConsoleView* view = console();
    view->editor()->setPlainText(kSelectAll);
    double peak = 0;
    for (auto _ : state) {
        resetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        const int before = view->statementsFinished();
        view->runCurrent();
        if (!waitUntil([&] { return view->statementsFinished() > before; }, 300000)) {
            state.SkipWithError("the statement did not end");
            return;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        peak = std::max(peak, peakMemoryMB());
        if (!view->lastOutcome()->ok || view->lastOutcome()->rowsRead != 1000000 || view->resultRows(0) != 100000) {
            state.SkipWithError("the stream was not whole, or the limit did not hold");
            return;
        }
    }
    state.counters["peak_rss_MB"] = peak;
}

void ConsoleExportCsv(benchmark::State& state)
{
    SQLConsoleSession session(gPage->creds());
    std::optional<std::string> error;
    QTemporaryDir dir;
    double peak = 0;
    for (auto _ : state) {
        resetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        std::optional<std::uint64_t> rows;
        auto exporting = [](SQLConsoleSession* s, QString path, std::optional<std::uint64_t>* out,
                             std::optional<std::string>* failed) -> QCoro::Task<> {
            try {
                auto task = s->exportCsv(kSelectAll, path);
                *out = co_await task;
            } catch (const std::exception& e) {
                *failed = e.what();
            }
        }(&session, dir.filePath("all.csv"), &rows, &error);
        if (!waitUntil([&] { return rows.has_value() || error.has_value(); }, 300000) || error || *rows != 1000000) {
            state.SkipWithError("the export failed or was not whole");
            return;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        peak = std::max(peak, peakMemoryMB());
    }
    state.counters["peak_rss_MB"] = peak;
}

void CliToFile(benchmark::State& state)
{
    const double startup = cliStartup();
    QTemporaryDir dir;
    for (auto _ : state) {
        QProcess cli;
        giveCliThePassword(cli);
        cli.setStandardOutputFile(dir.filePath("all.tsv"));
        cli.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        cli.start("mariadb", cliArguments());
        if (!cli.waitForStarted()) {
            state.SkipWithError("the mariadb client did not start");
            return;
        }
        cli.write(kSelectAll.toUtf8() + ";\n");
        cli.closeWriteChannel();
        cli.waitForFinished(-1);
        state.SetIterationTime(std::max(0.0, double(clock.nsecsElapsed()) / 1e9 - startup));
    }
    state.counters["client_start_s"] = startup;
}

BENCHMARK(ConsoleFirstRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(CliFirstRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(ConsoleStreamAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ConsoleExportCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CliToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(CliLargeFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(OpenLargeTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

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
    if (!ensureTable(kTable, "million_rows.sql", "1000000")
        || !ensureTable(kLargeTable, "two_million_rows.sql", "2000000")) {
        fprintf(stderr, "could not make the benchmark's tables\n");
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
    if (!waitUntil([] { return gPage->sideBar() && !gPage->sideBar()->loading() && millionEntry()
                                   && tableEntry(kLargeTable); },
            30000)) {
        fprintf(stderr, "could not connect or list the tables\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
