// Start-up time and peak memory: from process start to the first painted
// frame of the landing page (Vantrel exits right after it when
// VANTREL_EXIT_AFTER_FIRST_FRAME is set), next to a minimal Qt Widgets window
// measured the same way. Runs offscreen.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include <QCoro/QCoroTask>

#include "backend/local_backend.h"

extern char** environ;

namespace {

struct RunResult {
    double seconds = 0;
    double peakMb = 0;
    int status = -1;
};

RunResult runOnce(const char* binary, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    for (const auto& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = binary;
    char* argv[] = {bin.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, binary, &actions, nullptr, argv, envp.data()) != 0) return result;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.status = status;
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

void measure(benchmark::State& state, const char* binary, const std::vector<std::string>& env)
{
    double peak = 0;
    for (auto _ : state) {
        const RunResult r = runOnce(binary, env);
        if (r.status != 0) {
            state.SkipWithError("the program did not exit cleanly");
            return;
        }
        state.SetIterationTime(r.seconds);
        peak = std::max(peak, r.peakMb);
    }
    state.counters["peak_MB"] = peak;
}

void BM_MinimalQtWindow(benchmark::State& state)
{
    measure(state, MINIMAL_WINDOW_BIN, {});
}

void BM_VantrelFirstStart(benchmark::State& state)
{
    QTemporaryDir dir;
    measure(state, VANTREL_BIN, {"VANTREL_EXIT_AFTER_FIRST_FRAME=1", "VANTREL_DATA_DIR=" + dir.path().toStdString()});
}

void BM_VantrelStoredGuest(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        vantrel::LocalBackend backend(dir.path());
        QCoro::waitFor(backend.signInAnonymously());
    }
    measure(state, VANTREL_BIN, {"VANTREL_EXIT_AFTER_FIRST_FRAME=1", "VANTREL_DATA_DIR=" + dir.path().toStdString()});
}

BENCHMARK(BM_MinimalQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_VantrelFirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_VantrelStoredGuest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
