// The document form over a large stored document, until painted, each figure
// a ratio against the form of a one-field document measured in the same run:
//   Array20000    a document whose one field is a list of 20,000 elements
//   Fields20000   a document of 20,000 fields
// Opening is what the data tab's "Edit" does: the edit collection is made
// from the stored fields, the form drawn, and its side panel opened for the
// document; the figure ends with the event-loop pass that painted both.
// Counters: ms (the time), ratio_to_floor, ratio_to_1s (the goal is below 1)
// and maxrss_delta_MB (the goal is below 200).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include "admin/client/credential.h"
#include "admin/client/firebase_admin_app.h"
#include "admin/firestore/firestore.h"
#include "admin/test_keys.h"
#include "firestore/add_collection_dialog.h"
#include "firestore/test_notice_host.h"
#include "firestore_model/edit_document.h"

namespace vantrel {
namespace {

using Json = nlohmann::ordered_json;
const QString kProject = QStringLiteral("bench-demo");
const QString kDatabase = QStringLiteral("projects/bench-demo/databases/(default)");

Firestore firestore()
{
    static const FirebaseAdminApp app = FirebaseAdminApp::initializeApp(kProject,
        Credential::cert(QStringLiteral("bench@bench-demo.iam.gserviceaccount.com"), test::testPrivateKeyPem(),
            QStringLiteral("1"), CredentialOptions()),
        AdminSettings::forEmulator(QStringLiteral("127.0.0.1:9")));
    return Firestore(app);
}

Json element(int i)
{
    switch (i % 4) {
    case 0:
        return {{"stringValue", "element " + std::to_string(i)}};
    case 1:
        return {{"integerValue", std::to_string(9007199254740993LL + i)}};
    case 2:
        return {{"doubleValue", i * 0.5}};
    default:
        return {{"timestampValue", "2024-01-02T03:04:05.123456Z"}};
    }
}

Json arrayDocument(int n)
{
    Json values = Json::array();
    for (int i = 0; i < n; ++i) values.push_back(element(i));
    return {{"list", {{"arrayValue", {{"values", std::move(values)}}}}}};
}

Json wideDocument(int n)
{
    Json fields = Json::object();
    for (int i = 0; i < n; ++i) fields["field" + std::to_string(i)] = element(i);
    return fields;
}

long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Opens the edit form of `fields` until it and its side panel are painted; ms.
double openUntilPainted(const Json& fields)
{
    test::TestNoticeHost host;
    host.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    auto* form = new AddCollectionDialog(QStringLiteral("EDIT DOCUMENT"), QStringLiteral("big"), firestore(), false,
        makeEditCollection(QStringLiteral("d1"), fields, kDatabase));
    host.host(form, 1);
    while (!form->dialogController() || !form->dialogController()->isVisible()) QApplication::processEvents();
    form->repaint();
    form->dialogController()->repaint();
    QApplication::processEvents();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    delete form;
    QApplication::processEvents();
    return ms;
}

void report(benchmark::State& state, const Json& fields)
{
    const double floorMs = openUntilPainted(Json{{"one", element(0)}});
    const long rssBefore = maxRssKb();
    double ms = 0;
    for (auto _ : state) ms = openUntilPainted(fields);
    state.counters["ms"] = ms;
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio_to_floor"] = ms / floorMs;
    state.counters["ratio_to_1s"] = ms / 1000.0;
    state.counters["maxrss_delta_MB"] = double(maxRssKb() - rssBefore) / 1e3;
}

void Array20000(benchmark::State& state)
{
    report(state, arrayDocument(20000));
}

void Fields20000(benchmark::State& state)
{
    report(state, wideDocument(20000));
}

BENCHMARK(Array20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Fields20000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace vantrel

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
