// The Firebase backend against the emulator in this process, over loopback
// HTTP: from a sign-in to the first result set of the saved-projects query,
// next to one bare round trip of the same kind (the floor). The counter
// round_trips is the number of requests the backend made for it.
//   BM_SignInToPaintedList  the same from the window: the sign-in page's
//                           "Login" pressed until the project list shows the
//                           account's cards, painted.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <thread>

#include "backend/firebase_helper.h"
#include "backend/firebase_rest_backend.h"
#include "projects/project_list.h"
#include "server.h"
#include "shell/home_page.h"
#include "shell/landing_page.h"
#include "shell/my_app.h"
#include "shell/sign_in_page.h"
#include "ui/theme.h"

using namespace vantrel;

namespace {

// Measures a sign-in followed by the loading of saved projects, once through the backend alone and
// once through the whole window. The emulator runs on its own thread, while the backend and the
// widgets are driven by event loops on the main thread. Both sign-in benchmarks call
// prepareAccount before timing; the floor, registered last, signs in to the account they left.
// Request counts come from the emulator's log, read before and after the timed part.
constexpr int kProjects = 10;

// Owns the server and the thread that runs it. The thread works on the server through this object,
// so the destructor must end the thread before the members go.
struct Fixture {
    std::unique_ptr<emulator::EmulatorServer> server;
    std::thread thread;
    int port = 0;

    Fixture()
    {
        emulator::Options options;
        options.projects = {"bench-project"};
        // The same field that prepareAccount fills with the user's id and that the live query
        // filters on.
        options.ownerField = "userId";
        server = std::make_unique<emulator::EmulatorServer>(options);
        // Binding comes before the thread starts, so the port is already known when settings() or
        // a client asks for it.
        port = server->bind();
        thread = std::thread([this] { server->run(); });
    }
    ~Fixture()
    {
        // Stopping first lets run() return; join() would otherwise wait for a loop that nobody
        // ends.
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
    // Gives the length of the emulator's request log, or 0 when no reply comes. The log spans
    // iterations, so callers subtract two readings.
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

// Turns a task into a blocking call: a small coroutine awaits it, stores the value and ends a
// local event loop, which meanwhile delivers the network events the task waits for.
template <typename T> T run(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    // The lambda needs a name: its coroutine reaches the captures through it, and a temporary
    // would be gone after the first suspension.
    auto driver = [&]() -> QCoro::Task<> {
        result.emplace(co_await task);
        loop.quit();
    };
    auto driving = driver();
    // A task that finishes at once has already called quit(), which does nothing before exec().
    // Entering the loop then would wait forever.
    if (!result) loop.exec();
    return std::move(*result);
}

// An account with kProjects saved projects, made once.
void prepareAccount()
{
    // Both benchmarks call this, and the library may enter a benchmark function several times. A
    // second run would add ten more projects and break the exact counts checked later.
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
        // A new directory and backend for each pass, so nothing that an earlier sign-in stored
        // there shortens this one.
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
        // The first snapshot ends the wait whatever its size; completeness is judged afterwards,
        // with the clock stopped. The loop is also the context object, so the connection ends with
        // it.
        QObject::connect(query, &LiveQuery::snapshot, &loop, [&](const std::vector<StoredDocument>& documents) {
            seen = documents.size();
            loop.quit();
        });
        loop.exec();

        state.PauseTiming();
        if (seen != kProjects) state.SkipWithError("the project list was incomplete");
        trips = fixture().requests() - before;
        // The library stops the timer itself after the last pass, so it must be running again when
        // the body ends.
        state.ResumeTiming();
    }
    // The figure of the last pass, not a sum or a mean.
    state.counters["round_trips"] = double(trips);
}
BENCHMARK(BM_SignInToProjectList)->Unit(benchmark::kMillisecond);

// Waits for `done`, handling events; false after `ms`.
bool waitUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0.
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        // Handles pending events for up to 5 ms but does not sleep when there are none, so the
        // condition is tested again almost at once.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_SignInToPaintedList(benchmark::State& state)
{
    prepareAccount();
    theme::applyTheme(*qApp);
    size_t trips = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir tmp;
        auto backend = std::make_unique<FirebaseRestBackend>(fixture().settings(), tmp.path());
        QCoro::waitFor(backend->open());
        // The backend is opened and installed before the window is built, which keeps its opening
        // out of the measured time.
        FirebaseHelper::setBackend(std::move(backend));
        QMainWindow window;
        window.resize(1300, 800);
        auto* root = new MyApp;
        window.setCentralWidget(root);
        window.show();
        // Each lookup passes a null on to the next, so one test of the button covers every missing
        // step.
        SignInPage* page = root->landingPage() ? root->landingPage()->signInPage() : nullptr;
        QWidget* login = page ? page->findChild<QWidget*>(QStringLiteral("loginAction")) : nullptr;
        auto* button = login ? login->findChild<QPushButton*>(QStringLiteral("actionButton")) : nullptr;
        if (!button) {
            state.SkipWithError("no sign-in page");
            return;
        }
        page->email()->setText(QStringLiteral("bench@example.com"));
        page->password()->setText(QStringLiteral("secret-1"));
        // The condition never holds, so this always handles events for the full 50 ms, and the
        // false result is expected.
        waitUntil([] { return false; }, 50); // let the page settle
        const size_t before = fixture().requests();
        state.ResumeTiming();

        QTest::mouseClick(button, Qt::LeftButton);
        const bool shown = waitUntil([&] {
            // Looked up afresh at each poll, because the pages can change while the sign-in
            // proceeds. The list may be the start page itself or lie somewhere inside it.
            HomePage* home = root->landingPage() ? root->landingPage()->homePage() : nullptr;
            auto* list = home ? qobject_cast<ProjectList*>(home->startPage()) : nullptr;
            if (!list && home && home->startPage()) list = home->startPage()->findChild<ProjectList*>();
            // The list holds one card more than the stored projects: 11 for 10.
            return list && list->cards().size() == kProjects + 1;
        });
        // repaint() draws before it returns, whereas update() would only queue the drawing and
        // leave it outside the timed part.
        window.repaint();

        state.PauseTiming();
        if (!shown) state.SkipWithError("the project list did not show the account's projects");
        trips = fixture().requests() - before;
        // The main window only schedules its old central widget for deletion. Sending the deferred
        // deletes now destroys the pages while the backend is still installed; only then is it
        // taken away.
        window.setCentralWidget(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FirebaseHelper::setBackend(nullptr);
        state.ResumeTiming();
        if (!shown) return;
    }
    state.counters["round_trips"] = double(trips);
}
// A fixed count spares the library's trial runs, as each pass builds a whole window.
BENCHMARK(BM_SignInToPaintedList)->Unit(benchmark::kMillisecond)->Iterations(10);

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
    // Must precede QApplication, which loads the platform plugin in its constructor. A value
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
