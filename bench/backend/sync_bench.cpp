// The Firebase backend against the emulator in this process, over loopback
// HTTP: from a sign-in to the first result set of the saved-projects query,
// next to one bare round trip of the same kind (the floor). The counter
// round_trips is the number of requests the backend made for it.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <thread>

#include "backend/firebase_rest_backend.h"
#include "server.h"

using namespace vantrel;

namespace {

constexpr int kProjects = 10;

struct Fixture {
    std::unique_ptr<emulator::EmulatorServer> server;
    std::thread thread;
    int port = 0;

    Fixture()
    {
        emulator::Options options;
        options.projects = {"bench-project"};
        options.ownerField = "userId";
        server = std::make_unique<emulator::EmulatorServer>(options);
        port = server->bind();
        thread = std::thread([this] { server->run(); });
    }
    ~Fixture()
    {
        server->stop();
        thread.join();
    }
    FirebaseRestSettings settings() const
    {
        FirebaseRestSettings s;
        s.apiKey = QStringLiteral("bench-key");
        s.projectId = QStringLiteral("bench-project");
        s.emulatorHost = QStringLiteral("127.0.0.1:%1").arg(port);
        return s;
    }
    size_t requests()
    {
        httplib::Client client("127.0.0.1", port);
        auto reply = client.Get("/emulator/v1/requests");
        return reply ? emulator::json::parse(reply->body)["requests"].size() : 0;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

template <typename T> T run(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto driver = [&]() -> QCoro::Task<> {
        result.emplace(co_await task);
        loop.quit();
    };
    auto driving = driver();
    if (!result) loop.exec();
    return std::move(*result);
}

// An account with kProjects saved projects, made once.
void prepareAccount()
{
    static bool done = false;
    if (done) return;
    done = true;
    QTemporaryDir tmp;
    FirebaseRestBackend backend(fixture().settings(), tmp.path());
    const BackendUser user = run(backend.createUserWithEmailAndPassword("bench@example.com", "secret-1"));
    for (int i = 0; i < kProjects; ++i) {
        nlohmann::ordered_json record{{"name", "Project " + std::to_string(i)}, {"userId", user.uid.toStdString()},
            {"bytes", nlohmann::ordered_json::array({123, 34, 125})}, {"projectType", "FIREBASE"}};
        run(backend.add(QStringLiteral("firebase_creds"), record));
    }
}

void BM_SignInToProjectList(benchmark::State& state)
{
    prepareAccount();
    size_t trips = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir tmp;
        FirebaseRestBackend backend(fixture().settings(), tmp.path());
        const size_t before = fixture().requests();
        state.ResumeTiming();

        const BackendUser user = run(backend.signInWithEmailAndPassword("bench@example.com", "secret-1"));
        QObject owner;
        LiveQuery* query = backend.whereEqualLive(
            QStringLiteral("firebase_creds"), QStringLiteral("userId"), user.uid.toStdString(), &owner);
        QEventLoop loop;
        size_t seen = 0;
        QObject::connect(query, &LiveQuery::snapshot, &loop, [&](const std::vector<StoredDocument>& documents) {
            seen = documents.size();
            loop.quit();
        });
        loop.exec();

        state.PauseTiming();
        if (seen != kProjects) state.SkipWithError("the project list was incomplete");
        trips = fixture().requests() - before;
        state.ResumeTiming();
    }
    state.counters["round_trips"] = double(trips);
}
BENCHMARK(BM_SignInToProjectList)->Unit(benchmark::kMillisecond);

// The floor: one identity round trip over loopback HTTP.
void BM_OneRoundTrip(benchmark::State& state)
{
    httplib::Client client("127.0.0.1", fixture().port);
    for (auto _ : state) {
        auto reply = client.Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k",
            R"({"email":"bench@example.com","password":"secret-1","returnSecureToken":true})", "application/json");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_OneRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
