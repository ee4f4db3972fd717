// One page of 100 rows x 20 columns (the fixture table `items`):
//   SQLHelperPage  loadData on an open connection, awaited on the caller's thread
//                  (ReadAll: and every value of the page read as a QString)
//   CliPage        the `mariadb` command-line client running the same SELECT many
//                  times in one process over one connection, output to /dev/null
// Both report seconds_per_page; the client's start and login are measured
// separately (CliStartup) and taken off its figure. HelperToCliRatio measures
// both in alternating rounds and reports the median ratio (below 1: the
// helper is faster per page).
//
// Uses the MariaDB test server named by VANTREL_MYSQL_* (see
// scripts/test-servers/mariadb.sh); without it, starts one for the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "sql/sql_helper.h"

using namespace vantrel;

namespace {

const QString kTable = QStringLiteral("items");
constexpr int kCliPages = 1000;

struct Server {
    QString host, user, password, database, ca;
    int port = 0;
};

Server server()
{
    Server s;
    s.host = qEnvironmentVariable("VANTREL_MYSQL_HOST", "127.0.0.1");
    s.port = qEnvironmentVariableIntValue("VANTREL_MYSQL_PORT");
    s.user = qEnvironmentVariable("VANTREL_MYSQL_USER");
    s.password = qEnvironmentVariable("VANTREL_MYSQL_PASSWORD");
    s.database = qEnvironmentVariable("VANTREL_MYSQL_DATABASE");
    s.ca = qEnvironmentVariable("VANTREL_MYSQL_CA");
    return s;
}

QString pageStatement(const Server& s)
{
    return QStringLiteral("SELECT * FROM `%1`.`%2` ORDER BY `id` ASC LIMIT 100 OFFSET 0;").arg(s.database, kTable);
}

// Runs the client once with `statements` on its standard input; seconds taken.
double runCli(const Server& s, const QByteArray& statements)
{
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MYSQL_PWD", s.password); // keeps the password off the command line
    cli.setProcessEnvironment(env);
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    cli.start("mariadb",
        {"--no-defaults", "--batch", "--protocol=TCP", "-h", s.host, "-P", QString::number(s.port), "-u", s.user,
            "--ssl-ca=" + s.ca, "--ssl-verify-server-cert", "--default-character-set=utf8mb4", s.database});
    if (!cli.waitForStarted()) return -1;
    cli.write(statements);
    cli.closeWriteChannel();
    cli.waitForFinished(-1);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) return -1;
    return seconds;
}

double cliStartupSeconds(const Server& s)
{
    // Start, TLS login and one trivial statement; the best of a few runs.
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double t = runCli(s, "SELECT 1;\n");
        if (t >= 0 && t < best) best = t;
    }
    return best;
}

void CliStartup(benchmark::State& state)
{
    const Server s = server();
    for (auto _ : state) {
        const double t = runCli(s, "SELECT 1;\n");
        if (t < 0) {
            state.SkipWithError("the mariadb client failed");
            return;
        }
        state.SetIterationTime(t);
    }
}

void CliPage(benchmark::State& state)
{
    const Server s = server();
    const double startup = cliStartupSeconds(s);
    QByteArray statements;
    const QByteArray one = pageStatement(s).toUtf8() + '\n';
    for (int i = 0; i < kCliPages; ++i) statements += one;
    double perPage = 0;
    for (auto _ : state) {
        const double t = runCli(s, statements);
        if (t < 0) {
            state.SkipWithError("the mariadb client failed");
            return;
        }
        state.SetIterationTime(t);
        perPage = (t - startup) / kCliPages;
    }
    state.counters["seconds_per_page"] = perPage;
    state.counters["pages_per_run"] = kCliPages;
}

std::shared_ptr<SQLHelper> g_helper;

// readEveryValue: also turn every value of the page into a QString, as a
// view showing the whole page would.
void SQLHelperPage(benchmark::State& state, bool readEveryValue)
{
    if (!g_helper) {
        state.SkipWithError("no connection to the test server");
        return;
    }
    const SQLSort sort{"id", SQLSortOrder::ascending};
    std::size_t cells = 0;
    qsizetype characters = 0;
    for (auto _ : state) {
        auto rows = QCoro::waitFor(g_helper->loadData(0, sort, std::nullopt, kTable));
        for (const SQLRow& row : rows) {
            cells += static_cast<std::size_t>(row.size());
            if (!readEveryValue) continue;
            for (int c = 0; c < row.size(); ++c) {
                if (auto v = row.at(c)) characters += v->size();
            }
        }
        benchmark::DoNotOptimize(rows);
    }
    benchmark::DoNotOptimize(characters);
    if (cells != static_cast<std::size_t>(state.iterations()) * 100 * 20)
        state.SkipWithError("a page was not 100 x 20");
    state.counters["seconds_per_page"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The machine may be busy with other work, so the two sides are measured in
// alternating rounds and the ratio of each round is kept; the median is reported.
void HelperToCliRatio(benchmark::State& state)
{
    const Server s = server();
    if (!g_helper) {
        state.SkipWithError("no connection to the test server");
        return;
    }
    constexpr int kRounds = 7;
    constexpr int kPages = 300;
    const SQLSort sort{"id", SQLSortOrder::ascending};
    QByteArray statements;
    const QByteArray one = pageStatement(s).toUtf8() + '\n';
    for (int i = 0; i < kPages; ++i) statements += one;
    std::vector<double> loadRatios, readAllRatios, helperTimes, readAllTimes, cliTimes;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < kPages; ++i) {
                auto rows = QCoro::waitFor(g_helper->loadData(0, sort, std::nullopt, kTable));
                benchmark::DoNotOptimize(rows);
            }
            const double helper = static_cast<double>(clock.nsecsElapsed()) / 1e9 / kPages;
            clock.restart();
            qsizetype characters = 0;
            for (int i = 0; i < kPages; ++i) {
                auto rows = QCoro::waitFor(g_helper->loadData(0, sort, std::nullopt, kTable));
                for (const SQLRow& row : rows) {
                    for (int c = 0; c < row.size(); ++c) {
                        if (auto v = row.at(c)) characters += v->size();
                    }
                }
            }
            benchmark::DoNotOptimize(characters);
            const double readAll = static_cast<double>(clock.nsecsElapsed()) / 1e9 / kPages;
            const double startup = cliStartupSeconds(s);
            const double total = runCli(s, statements);
            if (total < 0) {
                state.SkipWithError("the mariadb client failed");
                return;
            }
            const double cli = (total - startup) / kPages;
            helperTimes.push_back(helper);
            readAllTimes.push_back(readAll);
            cliTimes.push_back(cli);
            loadRatios.push_back(helper / cli);
            readAllRatios.push_back(readAll / cli);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["helper_us_per_page"] = median(helperTimes) * 1e6;
    state.counters["helper_read_all_us_per_page"] = median(readAllTimes) * 1e6;
    state.counters["cli_us_per_page"] = median(cliTimes) * 1e6;
    state.counters["ratio_load"] = median(loadRatios);
    state.counters["ratio_read_all"] = median(readAllRatios);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<QTemporaryDir> stateDir;
    const QString script = QStringLiteral(VANTREL_SOURCE_DIR "/scripts/test-servers/mariadb.sh");
    if (qEnvironmentVariableIsEmpty("VANTREL_MYSQL_PORT")) {
        stateDir = std::make_unique<QTemporaryDir>();
        QProcess start;
        start.start("bash", {script, "start", stateDir->path()});
        start.waitForFinished(120000);
        if (start.exitCode() != 0) {
            std::fprintf(
                stderr, "could not start the MariaDB test server: %s\n", start.readAllStandardError().constData());
            return 1;
        }
        for (const QByteArray& line : start.readAllStandardOutput().split('\n')) {
            if (!line.startsWith("export ")) continue;
            const QByteArray assignment = line.mid(7);
            const int eq = assignment.indexOf('=');
            if (eq > 0) qputenv(assignment.left(eq).constData(), assignment.mid(eq + 1));
        }
    }
    qputenv("SSL_CERT_FILE", qgetenv("VANTREL_MYSQL_CA"));

    const Server s = server();
    SQLCreds creds;
    creds.host = s.host;
    creds.port = s.port;
    creds.userName = s.user;
    creds.password = s.password;
    creds.databaseName = s.database;
    g_helper = QCoro::waitFor(SQLHelper::init(creds));

    benchmark::RegisterBenchmark("SQLHelperPage", SQLHelperPage, false)
        ->MinTime(2.0)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SQLHelperPageReadAll", SQLHelperPage, true)
        ->MinTime(2.0)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("CliPage", CliPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("HelperToCliRatio", HelperToCliRatio)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CliStartup", CliStartup)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    g_helper.reset();
    if (stateDir) {
        QProcess::execute("bash", {script, "stop", stateDir->path()});
    }
    return 0;
}
