// The whole-query export and the import against a private emulator over
// HTTP, every figure a ratio against a floor measured in the same run:
//   ExportJsonLines100000x20  exporting 100,000 documents of 20 fields to
//                             JSON Lines, against the floor: the same runQuery
//                             batches (1,000 documents, a cursor on the last
//                             name) fetched and their reply bodies written to
//                             a file as received (ratio_to_floor); the peak
//                             resident memory of the process during the
//                             export (peak_MB)
//   Import10000x20            importing 10,000 documents of 20 fields from a
//                             JSON Lines file (file checked, existing ids
//                             looked for, commits of 500), against sending
//                             the same 20 commits, built beforehand, directly
//                             (ratio_to_floor); the peak resident memory
//                             during the import (peak_MB)
//
// The emulator is started from the build tree with a generated seed file.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <malloc.h>

#include "admin/client/credential.h"
#include "admin/firestore/collection_reference.h"
#include "admin/test_keys.h"
#include "firestore_model/collection_export.h"
#include "firestore_model/collection_import.h"
#include "support/emulator_process.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

const QString kProject = QStringLiteral("transfer-bench");
const QString kEmail = QStringLiteral("bench@transfer-bench.iam.gserviceaccount.com");
const QString kExported = QStringLiteral("big");
constexpr int kExportDocs = 100000;
constexpr int kImportDocs = 10000;
constexpr int kFields = 20;
constexpr int kBatch = 1000;

QTemporaryDir* gDir = nullptr;
test::EmulatorProcess* gEmulator = nullptr;
std::optional<Firestore> gFirestore;

Json valueFor(int doc, int field)
{
    switch (field % 5) {
    case 0:
        return {{"stringValue", "text value " + std::to_string(doc * 31 + field)}};
    case 1:
        return {{"integerValue", std::to_string(9007199254740993LL + doc)}};
    case 2:
        return {{"doubleValue", doc * 0.5 + field}};
    case 3:
        return {{"timestampValue", "2024-01-02T03:04:05.123456Z"}};
    default:
        return {{"mapValue", {{"fields", {{"a", {{"booleanValue", true}}}, {"b", {{"nullValue", nullptr}}}}}}}};
    }
}

Json fieldsFor(int doc)
{
    Json fields = Json::object();
    for (int f = 0; f < kFields; ++f) fields["field" + std::to_string(f)] = valueFor(doc, f);
    return fields;
}

std::string docName(const QString& collection, int d)
{
    return "projects/" + kProject.toStdString() + "/databases/(default)/documents/"
        + QStringLiteral("%1/d%2").arg(collection).arg(d, 6, 10, QLatin1Char('0')).toStdString();
}

bool writeSeed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(R"({"projects": {")" + kProject.toUtf8() + R"(": {"documents": [)");
    for (int d = 0; d < kExportDocs; ++d) {
        const Json doc
            = {{"name", QStringLiteral("%1/d%2").arg(kExported).arg(d, 6, 10, QLatin1Char('0')).toStdString()},
                {"fields", fieldsFor(d)}};
        if (d) file.write(",");
        file.write(QByteArray::fromStdString(doc.dump()));
    }
    file.write("]}}}");
    return file.error() == QFileDevice::NoError;
}

// The peak resident memory since the last reset, in MB.
double peakMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void resetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs `task` to its end in an event loop that sleeps until the next event
// (as the application's does), and gives its result.
template <typename T> T run(QCoro::Task<T> task)
{
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    auto driver = [](QCoro::Task<T> t, std::optional<T>* o, std::exception_ptr* f, bool* d) -> QCoro::Task<> {
        try {
            o->emplace(co_await t);
        } catch (...) {
            *f = std::current_exception();
        }
        *d = true;
    }(std::move(task), &out, &failure, &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One POST to the emulator as the floor makes it: the body bytes as they came.
QByteArray post(QNetworkAccessManager& manager, const QString& path, const Json& body)
{
    QNetworkRequest request(QUrl(gEmulator->baseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer owner");
    QNetworkReply* reply = manager.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    return bytes;
}

const QString kDatabase = QStringLiteral("/v1/projects/transfer-bench/databases/(default)/documents");

// The floor of the export: the same batches, fetched and written as received.
qint64 floorExport(const QString& path)
{
    QNetworkAccessManager manager;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return -1;
    std::optional<std::string> last;
    qint64 documents = 0;
    for (;;) {
        Json query = {{"from", Json::array({{{"collectionId", kExported.toStdString()}}})},
            {"orderBy", Json::array({{{"field", {{"fieldPath", "__name__"}}}, {"direction", "ASCENDING"}}})},
            {"limit", kBatch}};
        if (last) query["startAt"] = {{"values", Json::array({{{"referenceValue", *last}}})}, {"before", false}};
        const QByteArray bytes = post(manager, kDatabase + QStringLiteral(":runQuery"), {{"structuredQuery", query}});
        file.write(bytes);
        const qsizetype got = bytes.count("\"document\"");
        documents += got;
        if (got < kBatch) break;
        const QByteArray marker = "\"name\":\"";
        const qsizetype at = bytes.lastIndexOf(marker) + marker.size();
        last = bytes.mid(at, bytes.indexOf('"', at) - at).toStdString();
    }
    return documents;
}

void ExportJsonLines100000x20(benchmark::State& state)
{
    const QString appFile = QDir(gDir->path()).filePath(QStringLiteral("export.jsonl"));
    const QString floorFile = QDir(gDir->path()).filePath(QStringLiteral("floor.json"));
    std::vector<double> app, floor;
    double peak = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (floorExport(floorFile) != kExportDocs) {
            state.SkipWithError("the floor did not read every document");
            return;
        }
        floor.push_back(double(clock.nsecsElapsed()) / 1e9);

        resetPeak();
        clock.restart();
        ExportRequest request;
        request.collectionPath = kExported;
        request.filePath = appFile;
        request.batchSize = kBatch;
        const ExportResult result = run(exportQuery(*gFirestore, request, std::make_shared<TransferControl>()));
        const double t = double(clock.nsecsElapsed()) / 1e9;
        peak = std::max(peak, peakMb());
        state.SetIterationTime(t);
        app.push_back(t);
        if (result.documents != kExportDocs) {
            state.SkipWithError("the export did not write every document");
            return;
        }
    }
    state.counters["app_s"] = median(app);
    state.counters["floor_s"] = median(floor);
    state.counters["ratio_to_floor"] = median(app) / median(floor);
    state.counters["peak_MB"] = peak;
    state.counters["file_MB"] = double(QFileInfo(appFile).size()) / 1e6;
}

void Import10000x20(benchmark::State& state)
{
    const QString source = QDir(gDir->path()).filePath(QStringLiteral("import.jsonl"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("the source file could not be written");
            return;
        }
        for (int d = 0; d < kImportDocs; ++d)
            file.write(QByteArray::fromStdString(
                           Json{{"name", docName(QStringLiteral("src"), d)}, {"fields", fieldsFor(d)}}.dump())
                + '\n');
    }
    std::vector<double> app, floor;
    double peak = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // The floor: the same commits, built before the clock starts.
        const QString floorCollection = QStringLiteral("floor%1").arg(round);
        std::vector<Json> commits;
        for (int first = 0; first < kImportDocs; first += 500) {
            Json writes = Json::array();
            for (int d = first; d < first + 500; ++d)
                writes.push_back({{"update", {{"name", docName(floorCollection, d)}, {"fields", fieldsFor(d)}}},
                    {"currentDocument", {{"exists", false}}}});
            commits.push_back({{"writes", std::move(writes)}});
        }
        QNetworkAccessManager manager;
        QElapsedTimer clock;
        clock.start();
        for (const Json& commit : commits) post(manager, kDatabase + QStringLiteral(":commit"), commit);
        floor.push_back(double(clock.nsecsElapsed()) / 1e9);
        commits.clear();

        resetPeak();
        clock.restart();
        ImportOptions options;
        options.filePath = source;
        options.targetCollection = QStringLiteral("imported%1").arg(round);
        const ImportReport report = run(importFile(*gFirestore, options, std::make_shared<TransferControl>()));
        const double t = double(clock.nsecsElapsed()) / 1e9;
        peak = std::max(peak, peakMb());
        state.SetIterationTime(t);
        app.push_back(t);
        if (report.written != kImportDocs) {
            state.SkipWithError("the import did not write every document");
            return;
        }
    }
    state.counters["app_s"] = median(app);
    state.counters["floor_s"] = median(floor);
    state.counters["ratio_to_floor"] = median(app) / median(floor);
    state.counters["peak_MB"] = peak;
}

BENCHMARK(ExportJsonLines100000x20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Import10000x20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    gDir = &dir;
    const Json key = test::serviceAccountJson(
        kProject, kEmail, test::testPrivateKeyPem(), QStringLiteral("https://oauth2.example/token"));
    const QString keyFile = test::writeServiceAccountFile(dir.path(), key);
    const QString seedFile = QDir(dir.path()).filePath(QStringLiteral("seed.json"));
    if (!writeSeed(seedFile)) return 1;
    test::EmulatorProcess emulator({"--project", kProject, "--trust-key", keyFile, "--seed", seedFile});
    if (!emulator.start(300000)) {
        fprintf(stderr, "firebase-emulator did not start\n");
        return 1;
    }
    QFile::remove(seedFile);
    gEmulator = &emulator;
    qputenv("FIRESTORE_EMULATOR_HOST", emulator.hostPort().toUtf8());
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulator.hostPort().toUtf8());
    const Credential credential
        = Credential::cert(kEmail, test::testPrivateKeyPem(), kProject, CredentialOptions::fromEnvironment());
    gFirestore.emplace(FirebaseAdminApp::initializeApp(kProject, credential));
    // The first request also fetches the access token: keep it out of the figures.
    const qint64 total = run(gFirestore->collection(kExported).count(Json::object()));
    if (total != kExportDocs) {
        fprintf(stderr, "the emulator holds %lld documents, not %d\n", total, kExportDocs);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFirestore.reset();
    return 0;
}
