// A MySQL connection through an SSH tunnel against the same connection made
// directly, on loopback:
//   TunnelToDirectRatio  one page of 100 rows x 20 columns (the fixture table
//                        `items`) read on an open connection, directly and
//                        through the tunnel in alternating rounds; reports both
//                        times per page and the median ratio (tunnel / direct)
//   OpenThroughTunnel    opening a connection through a new tunnel: SSH
//                        connection, host key, login, certificate check and the
//                        MySQL login (seconds per opening)
//
// Uses the servers named by VANTREL_MYSQL_* and VANTREL_SSHD_* (see
// scripts/test-servers/); without them, starts both for the run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "sql/sql_connection.h"
#include "sql/ssh_tunnel.h"

using namespace vantrel;

namespace {

const QByteArray kPage = "SELECT * FROM `items` ORDER BY `id` ASC LIMIT 100 OFFSET 0";

SQLCreds directCreds()
{
    SQLCreds creds;
    creds.host = qEnvironmentVariable("VANTREL_MYSQL_HOST", QStringLiteral("127.0.0.1"));
    creds.port = qEnvironmentVariableIntValue("VANTREL_MYSQL_PORT");
    creds.userName = qEnvironmentVariable("VANTREL_MYSQL_USER");
    creds.password = qEnvironmentVariable("VANTREL_MYSQL_PASSWORD");
    creds.databaseName = qEnvironmentVariable("VANTREL_MYSQL_DATABASE");
    return creds;
}

SQLCreds tunnelledCreds()
{
    SQLCreds creds = directCreds();
    creds.host = QStringLiteral("localhost");
    SSHSettings ssh;
    ssh.host = qEnvironmentVariable("VANTREL_SSHD_HOST");
    ssh.port = qEnvironmentVariableIntValue("VANTREL_SSHD_PORT");
    ssh.user = qEnvironmentVariable("VANTREL_SSHD_USER");
    ssh.auth = SSHAuth::keyFile;
    ssh.keyFile = qEnvironmentVariable("VANTREL_SSHD_KEY");
    creds.ssh = ssh;
    return creds;
}

double secondsPerPage(SQLSession& session, int pages)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < pages; ++i) {
        auto result = session.execute(kPage, {});
        benchmark::DoNotOptimize(result);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9 / pages;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void TunnelToDirectRatio(benchmark::State& state)
{
    SQLSession direct, tunnelled;
    if (!direct.open(directCreds()) || !tunnelled.open(tunnelledCreds())) {
        state.SkipWithError(("no connection: " + direct.openError().text + tunnelled.openError().text).c_str());
        return;
    }
    constexpr int kRounds = 7;
    constexpr int kPages = 300;
    std::vector<double> directTimes, tunnelTimes, ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double straight = secondsPerPage(direct, kPages);
            const double through = secondsPerPage(tunnelled, kPages);
            directTimes.push_back(straight);
            tunnelTimes.push_back(through);
            ratios.push_back(through / straight);
        }
    }
    state.counters["direct_us_per_page"] = median(directTimes) * 1e6;
    state.counters["tunnel_us_per_page"] = median(tunnelTimes) * 1e6;
    state.counters["ratio"] = median(ratios);
}

void OpenThroughTunnel(benchmark::State& state)
{
    for (auto _ : state) {
        // A new tunnel each time: the last session let go of the one before.
        SQLSession session;
        if (!session.open(tunnelledCreds())) {
            state.SkipWithError(session.openError().text.c_str());
            return;
        }
    }
    state.counters["seconds_per_open"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs a test-server script and takes its export lines into the environment.
bool startServer(const QString& name, const QString& stateDir)
{
    QProcess start;
    start.start(QStringLiteral("bash"),
        {QStringLiteral(VANTREL_SOURCE_DIR "/scripts/test-servers/") + name + QStringLiteral(".sh"),
            QStringLiteral("start"), stateDir});
    start.waitForFinished(120000);
    if (start.exitCode() != 0) {
        std::fprintf(stderr, "could not start the %s test server: %s\n", qPrintable(name),
            start.readAllStandardError().constData());
        return false;
    }
    for (const QByteArray& line : start.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("export ")) continue;
        const QByteArray assignment = line.mid(7);
        const int eq = assignment.indexOf('=');
        if (eq > 0) qputenv(assignment.left(eq).constData(), assignment.mid(eq + 1));
    }
    return true;
}

void stopServer(const QString& name, const QString& stateDir)
{
    QProcess::execute(QStringLiteral("bash"),
        {QStringLiteral(VANTREL_SOURCE_DIR "/scripts/test-servers/") + name + QStringLiteral(".sh"),
            QStringLiteral("stop"), stateDir});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    std::vector<QString> started;
    for (const auto& [name, variable] : {std::pair{QStringLiteral("mariadb"), "VANTREL_MYSQL_PORT"},
             std::pair{QStringLiteral("sshd"), "VANTREL_SSHD_PORT"}}) {
        if (!qEnvironmentVariableIsEmpty(variable)) continue;
        QDir().mkpath(scratch.filePath(name));
        if (!startServer(name, scratch.filePath(name))) return 1;
        started.push_back(name);
    }
    qputenv("SSL_CERT_FILE", qgetenv("VANTREL_MYSQL_CA"));
    // The SSH server's key is known: ~/.ssh/known_hosts of a home of the run's own.
    qputenv("HOME", scratch.path().toLocal8Bit());
    qputenv("VANTREL_DATA_DIR", scratch.filePath(QStringLiteral("data")).toLocal8Bit());
    QDir().mkpath(scratch.filePath(QStringLiteral(".ssh")));
    QFile hostKey(qEnvironmentVariable("VANTREL_SSHD_HOST_KEY"));
    QFile known(scratch.filePath(QStringLiteral(".ssh/known_hosts")));
    if (!hostKey.open(QIODevice::ReadOnly) || !known.open(QIODevice::WriteOnly)) return 1;
    const QList<QByteArray> key = hostKey.readAll().trimmed().split(' ');
    known.write(QStringLiteral("[%1]:%2 ")
                    .arg(qEnvironmentVariable("VANTREL_SSHD_HOST"), qEnvironmentVariable("VANTREL_SSHD_PORT"))
                    .toUtf8()
        + key.value(0) + ' ' + key.value(1) + '\n');
    known.close();

    benchmark::RegisterBenchmark("TunnelToDirectRatio", TunnelToDirectRatio)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("OpenThroughTunnel", OpenThroughTunnel)
        ->MinTime(2.0)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const QString& name : started) stopServer(name, scratch.filePath(name));
    return joinConnectionThreads() == 0 ? 0 : 1;
}
