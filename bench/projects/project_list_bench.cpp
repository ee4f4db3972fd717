// The project list when every saved key file is as large as is accepted:
// 20 Firebase projects from the embedded backend, each key file 60 KB (a
// real key's fields and padding). BM_ListOfLargeKeys times the list from its
// creation until every card is shown, while a 5 ms timer on the UI thread
// measures how long the thread went without answering:
//   max_ui_gap_ms     the longest such stall over the runs (the goal: under 100 ms)
//   median_ui_gap_ms  the middle run's longest stall (less moved by a busy machine)
//   ratio_to_100ms    max_ui_gap_ms / 100
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <vector>

#include "admin/test_keys.h"
#include "backend/firebase_database.h"
#include "backend/firebase_helper.h"
#include "backend/local_backend.h"
#include "projects/project_list.h"

using namespace vantrel;

namespace {

constexpr int kProjects = 20;
constexpr int kKeyBytes = 60 * 1024;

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

QByteArray largeKeyFile(int n)
{
    nlohmann::ordered_json key = nlohmann::ordered_json::object();
    key["type"] = "service_account";
    key["project_id"] = QStringLiteral("large-%1").arg(n).toStdString();
    key["private_key_id"] = "0123456789abcdef";
    key["private_key"] = test::testPrivateKeyPem().toStdString();
    key["client_email"] = "bench@large.iam.gserviceaccount.com";
    key["client_id"] = "1234";
    key["auth_uri"] = "https://accounts.google.com/o/oauth2/auth";
    key["token_uri"] = "https://oauth2.googleapis.com/token";
    const std::string without = key.dump(2);
    key["padding"] = std::string(kKeyBytes - without.size() - 20, 'x');
    return QByteArray::fromStdString(key.dump(2));
}

void BM_ListOfLargeKeys(benchmark::State& state)
{
    QTemporaryDir dir;
    FirebaseHelper::setBackend(std::make_unique<LocalBackend>(dir.path()));
    run(FirebaseHelper::backend()->signInAnonymously());
    for (int i = 0; i < kProjects; ++i) {
        auto creds = FirebaseAdminCreds::convert(largeKeyFile(i));
        run(FirebaseDatabase().addFirebaseAdminCreds(*creds));
    }
    std::vector<qint64> gaps;
    for (auto _ : state) {
        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        qint64 gap = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { gap = std::max(gap, sinceTick.restart()); });
        tick.start(5);
        sinceTick.start();
        clock.start();
        auto list
            = std::make_unique<ProjectList>([](const ProjectRef&, const QString&) {}, QStringLiteral("Add Project"));
        list->resize(1200, 800);
        list->show();
        while (list->cards().size() < kProjects + 1) QTest::qWait(1);
        QApplication::processEvents();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        gap = std::max(gap, sinceTick.elapsed());
        gaps.push_back(gap);
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["max_ui_gap_ms"] = double(gaps.back());
    state.counters["median_ui_gap_ms"] = double(gaps[gaps.size() / 2]);
    state.counters["ratio_to_100ms"] = double(gaps.back()) / 100.0;
    state.counters["key_kB"] = kKeyBytes / 1024.0;
    FirebaseHelper::setBackend(nullptr);
}
BENCHMARK(BM_ListOfLargeKeys)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
