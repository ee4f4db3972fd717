// The Firestore data tab against a private emulator over HTTP, every figure a
// ratio against a floor measured in the same run:
//   SelectCollection450  choosing a 450-document collection until the first
//                        grid page is painted (the end of the event-loop pass
//                        that painted the grid's cells, its columns already
//                        fitted), against the same runQuery with its decoding
//                        alone (ratio_to_floor)
//   PageTo10000          paging to the end of a 10,000-document collection
//                        (50 batches of 200): from a batch's reply to the
//                        painted grid, the 50th batch against the first
//                        (ratio_50th_to_1st); the heap and peak memory taken
//                        by the 10,000 documents next to the bytes of their
//                        JSON replies
//   JsonView10000        the JSON VIEW tab over those documents until painted
//                        (ratio_to_300ms)
//   CsvExport10000x20    "Export to CSV" of those documents, against writing
//                        the same bytes from strings in memory with a plain
//                        loop (ratio_to_floor)
//   WideDocument20000    choosing a collection whose first document has
//                        20,000 fields until its grid is painted, columns
//                        fitted (ratio_to_1s: the goal is below 1)
//   SaveThenReread       a save of the edit form (a commit with the update
//                        time precondition) next to the batchGet that reads
//                        the saved document again
//   SidebarTree1000      the project sidebar over a 1,000-document collection
//                        of which 50 hold a sub-collection, every request
//                        delayed 5 ms: until the tree is complete, the number
//                        of requests, the bytes of their replies, and the
//                        time against requests x 5 ms
//
// The emulator is started from the build tree with a generated seed file.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include "admin/client/credential.h"
#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "admin/firestore/value.h"
#include "admin/test_keys.h"
#include "firestore/collection_data.h"
#include "firestore/collection_data_tabs.h"
#include "firestore/firestore_data_tab.h"
#include "firestore_model/firestore_value.h"
#include "firestore/project_side_bar.h"
#include "support/emulator_process.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/data_grid.h"
#include "widgets/json_viewer.h"

using namespace vantrel;
using Json = nlohmann::ordered_json;

namespace {

const QString kProject = QStringLiteral("bench-demo");
const QString kEmail = QStringLiteral("bench@bench-demo.iam.gserviceaccount.com");
// Below a document, so that the sidebar (which examines every document of the
// top-level collections when it opens) leaves them alone.
const QString kSmall = QStringLiteral("bench/data/small");
const QString kLarge = QStringLiteral("bench/data/large");
const QString kWide = QStringLiteral("bench/data/wide");
const QString kTree = QStringLiteral("tree");
constexpr int kTreeDocs = 1000;
constexpr int kTreeWithSubCollections = 50;
constexpr int kSmallDocs = 450;
constexpr int kLargeDocs = 10000;
constexpr int kFields = 20;
constexpr int kWideFields = 20000;
constexpr int kWideDocs = 3;

QElapsedTimer gClock;
QWidget* gWindow = nullptr;
FirestoreDataTab* gTab = nullptr;
QTemporaryDir* gDir = nullptr;

// What the shared network manager saw of runQuery replies. Its finished
// signal comes before the awaiting coroutine resumes (the manager connects
// to each reply first), so this is the moment the reply arrived.
struct Replies {
    int count = 0;
    qint64 lastNs = 0;
    double lastCpuMs = 0;
    qint64 bytes = 0;
} gReplies;
// The body bytes of every reply the shared network manager saw.
qint64 gAllReplyBytes = 0;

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

// Writes the seed file a document at a time, so that building it does not
// raise the peak memory that PageTo10000 reports.
bool writeSeed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(R"({"projects": {")" + kProject.toUtf8() + R"(": {"documents": [)");
    bool first = true;
    auto add = [&](const QString& collection, int count) {
        for (int d = 0; d < count; ++d) {
            Json fields = Json::object();
            for (int f = 0; f < kFields; ++f) fields["field" + std::to_string(f)] = valueFor(d, f);
            const Json doc
                = {{"name", QStringLiteral("%1/d%2").arg(collection).arg(d, 5, 10, QLatin1Char('0')).toStdString()},
                    {"fields", std::move(fields)}};
            if (!first) file.write(",");
            first = false;
            file.write(QByteArray::fromStdString(doc.dump()));
        }
    };
    add(kSmall, kSmallDocs);
    add(kLarge, kLargeDocs);
    // The first wide document has every field; the others a few of them.
    for (int d = 0; d < kWideDocs; ++d) {
        Json fields = Json::object();
        const int count = d == 0 ? kWideFields : kFields;
        for (int f = 0; f < count; ++f) fields["w" + std::to_string(f)] = valueFor(d, f);
        const Json doc
            = {{"name", QStringLiteral("%1/w%2").arg(kWide).arg(d).toStdString()}, {"fields", std::move(fields)}};
        file.write(",");
        file.write(QByteArray::fromStdString(doc.dump()));
    }
    file.write(R"(,{"name": "bench/data"})");
    // Every 20th document of the tree has a sub-collection.
    for (int d = 0; d < kTreeDocs; ++d) {
        const QString doc = QStringLiteral("%1/t%2").arg(kTree).arg(d, 4, 10, QLatin1Char('0'));
        file.write(R"(,{"name": ")" + doc.toUtf8() + R"(", "fields": {"n": {"integerValue": ")" + QByteArray::number(d)
            + R"("}}})");
        if (d % (kTreeDocs / kTreeWithSubCollections) == 0)
            file.write(R"(,{"name": ")" + doc.toUtf8() + R"(/items/i1"})");
    }
    file.write("]}}}");
    return file.error() == QFileDevice::NoError;
}

// Sleeps in the event loop between events; `done` is checked after every
// wake-up, so the time of the event that makes it true is what is measured.
bool waitUntil(const std::function<bool()>& done, int ms = 60000)
{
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

// Lets the queued work of a rebuilt view run (zero timers, layout requests,
// deferred deletes), then paints the tab as the screen would.
void settleAndPaint()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    gTab->repaint();
}

CollectionData* gridOf(FirestoreDataTab* tab)
{
    return tab->dataTabs() ? tab->dataTabs()->collectionData() : nullptr;
}

// Sees the paint events of the collection grid's cells, on whatever grid
// the tab shows: the moment the screen shows a page is the end of the
// event-loop pass in which they were painted.
class GridPaintWatch : public QObject {
public:
    bool painted = false;
    QPointer<QTableView> paintedView;
    // The column widths of the view at its first paint.
    std::vector<int> widths;

    static std::vector<int> widthsOf(const QTableView* view)
    {
        std::vector<int> out;
        for (int c = 0; c < view->horizontalHeader()->count(); ++c) out.push_back(view->columnWidth(c));
        return out;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || painted) return false;
        auto* viewport = qobject_cast<QWidget*>(watched);
        CollectionData* data = gridOf(gTab);
        if (!viewport || !data || !data->grid()) return false;
        auto* view = qobject_cast<QTableView*>(viewport->parentWidget());
        if (view && view->viewport() == viewport && data->grid()->isAncestorOf(view)) {
            painted = true;
            widths = widthsOf(view);
            paintedView = view;
        }
        return false;
    }
};

GridPaintWatch* gPaintWatch = nullptr;

// Selects a collection as a sidebar click does and waits for its first batch.
bool select(const QString& path)
{
    const int before = gTab->batchesFinished();
    emit gTab->sideBar()->nodeClicked(FirebaseList(path.section(QLatin1Char('/'), -1), path, DocumentType::COLLECTION));
    return waitUntil([&] { return gTab->batchesFinished() > before; });
}

// CPU time of this process (all its threads), in ms: what the machine's
// other load does not stretch.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QCoro::Task<void> runQueryOnce(CollectionReference collection, bool* done, size_t* count)
{
    auto pending = collection.runQuery(Json::object(), 0, {}, FirestoreQueryState::kBatchSize);
    auto elements = co_await pending;
    *count = elements.size();
    *done = true;
}

// Chooses the collection at `path` as a sidebar click does, until its first
// grid page is painted (the end of the event-loop pass that painted the
// cells), and checks that the page painted was the finished one, its columns
// fitted. `applied` gets the time until the first batch was applied. None
// (the benchmark marked failed) when any step did not happen.
std::optional<double> selectUntilPainted(const QString& path, int paintLimitMs, benchmark::State& state,
    const std::function<void(double appliedMs)>& applied = {})
{
    QElapsedTimer clock;
    clock.start();
    gPaintWatch->painted = false;
    if (!select(path)) {
        state.SkipWithError("the first batch did not arrive");
        return std::nullopt;
    }
    if (applied) applied(double(clock.nsecsElapsed()) / 1e6);
    if (!waitUntil([] { return gPaintWatch->painted; }, paintLimitMs)) {
        state.SkipWithError("the grid was not painted");
        return std::nullopt;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    settleAndPaint();
    if (!gPaintWatch->paintedView || GridPaintWatch::widthsOf(gPaintWatch->paintedView) != gPaintWatch->widths) {
        state.SkipWithError("the grid was painted before its columns were fitted");
        return std::nullopt;
    }
    return ms;
}

void SelectCollection450(benchmark::State& state)
{
    const CollectionReference collection = gTab->firestore()->collection(kSmall);
    std::vector<double> app, floor, reply, applied, floorReply;
    for (auto _ : state) {
        const qint64 startNs = gClock.nsecsElapsed();
        const std::optional<double> painted = selectUntilPainted(kSmall, 10000, state, [&](double appliedMs) {
            reply.push_back(double(gReplies.lastNs - startNs) / 1e6);
            applied.push_back(appliedMs);
        });
        if (!painted) return;
        const double t = *painted;
        state.SetIterationTime(t / 1e3);
        app.push_back(t);
        CollectionData* data = gridOf(gTab);
        if (!data || !data->grid() || data->grid()->rowCount() != FirestoreQueryState::kBatchSize) {
            state.SkipWithError("the grid does not show the first batch");
            return;
        }

        // The floor: the same request and its decoding, nothing drawn.
        bool done = false;
        size_t count = 0;
        QElapsedTimer clock;
        clock.start();
        const qint64 floorStartNs = gClock.nsecsElapsed();
        auto task = runQueryOnce(collection, &done, &count);
        if (!waitUntil([&] { return done; })) {
            state.SkipWithError("the floor's runQuery did not finish");
            return;
        }
        floor.push_back(double(clock.nsecsElapsed()) / 1e6);
        floorReply.push_back(double(gReplies.lastNs - floorStartNs) / 1e6);
        if (count != size_t(FirestoreQueryState::kBatchSize)) {
            state.SkipWithError("the floor's runQuery gave the wrong count");
            return;
        }
    }
    state.counters["reply_ms"] = median(reply);
    state.counters["applied_ms"] = median(applied);
    state.counters["app_ms"] = median(app);
    state.counters["floor_ms"] = median(floor);
    state.counters["floor_reply_ms"] = median(floorReply);
    state.counters["ratio_to_floor"] = median(app) / median(floor);
}

rusage usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
}

qint64 heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

void PageTo10000(benchmark::State& state)
{
    constexpr int kBatches = kLargeDocs / FirestoreQueryState::kBatchSize;
    std::vector<double> first, last, middle, firstCpu, lastCpu;
    bool measuredMemory = false;
    for (auto _ : state) {
        const qint64 heapBefore = heapInUse();
        const long maxRssBefore = usage().ru_maxrss;
        const qint64 bytesBefore = gReplies.bytes;
        std::vector<double> perBatch, perBatchCpu;
        QElapsedTimer total;
        total.start();
        for (int b = 1; b <= kBatches; ++b) {
            const int before = gTab->batchesFinished();
            const int repliesBefore = gReplies.count;
            if (b == 1) {
                emit gTab->sideBar()->nodeClicked(
                    FirebaseList(QStringLiteral("large"), kLarge, DocumentType::COLLECTION));
            } else {
                CollectionData* data = gridOf(gTab);
                auto* bar = data ? qobject_cast<CustomGridPagination*>(data->grid()->footer()) : nullptr;
                if (!bar) {
                    state.SkipWithError("no page bar");
                    return;
                }
                bar->movePage(data->grid()->pageCount()); // the last page asks for the next batch
            }
            if (!waitUntil([&] { return gTab->batchesFinished() > before; })) {
                state.SkipWithError("a batch did not arrive");
                return;
            }
            if (gReplies.count != repliesBefore + 1) {
                state.SkipWithError("the reply was not seen by the network manager first");
                return;
            }
            settleAndPaint();
            perBatch.push_back(double(gClock.nsecsElapsed() - gReplies.lastNs) / 1e6);
            perBatchCpu.push_back(cpuMs() - gReplies.lastCpuMs);
        }
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        CollectionData* data = gridOf(gTab);
        if (!data || data->grid()->rowCount() != kLargeDocs || gTab->state().documents().size() != size_t(kLargeDocs)) {
            state.SkipWithError("not all documents were loaded");
            return;
        }
        first.push_back(perBatch.front());
        middle.push_back(perBatch[size_t(kBatches / 2 - 1)]);
        last.push_back(perBatch.back());
        firstCpu.push_back(perBatchCpu.front());
        lastCpu.push_back(perBatchCpu.back());
        if (!measuredMemory) {
            // The first time 10,000 documents are held: the peak grows with them.
            measuredMemory = true;
            state.counters["heap_MB"] = double(heapInUse() - heapBefore) / 1e6;
            state.counters["maxrss_delta_MB"] = double(usage().ru_maxrss - maxRssBefore) / 1e3;
            state.counters["json_replies_MB"] = double(gReplies.bytes - bytesBefore) / 1e6;
        }
    }
    state.counters["batch1_ms"] = median(first);
    state.counters["batch25_ms"] = median(middle);
    state.counters["batch50_ms"] = median(last);
    state.counters["ratio_50th_to_1st"] = median(last) / median(first);
    state.counters["batch1_cpu_ms"] = median(firstCpu);
    state.counters["batch50_cpu_ms"] = median(lastCpu);
    state.counters["cpu_ratio_50th_to_1st"] = median(lastCpu) / median(firstCpu);
}

void JsonView10000(benchmark::State& state)
{
    if (gTab->state().documents().size() != size_t(kLargeDocs) || !gTab->dataTabs()) {
        state.SkipWithError("PageTo10000 must run first");
        return;
    }
    auto* tableTab = gTab->dataTabs()->findChild<QPushButton*>(QStringLiteral("tableViewTab"));
    auto* jsonTab = gTab->dataTabs()->findChild<QPushButton*>(QStringLiteral("jsonViewTab"));
    std::vector<double> times, cpu, mapMs, viewerMs;
    for (auto _ : state) {
        tableTab->click();
        settleAndPaint();
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = cpuMs();
        jsonTab->click();
        settleAndPaint();
        const double t = double(clock.nsecsElapsed()) / 1e6;
        cpu.push_back(cpuMs() - cpu0);
        state.SetIterationTime(t / 1e3);
        times.push_back(t);
        JsonViewer* viewer = gTab->dataTabs()->jsonViewer();
        if (!viewer || viewer->json().size() != size_t(kLargeDocs)) {
            state.SkipWithError("the JSON view does not hold the documents");
            return;
        }
    }
    // Its two parts, measured apart: the map of display values, the tree.
    for (int i = 0; i < 3; ++i) {
        const double c0 = cpuMs();
        Json map = gTab->dataTabs()->jsonMap();
        const double c1 = cpuMs();
        auto viewer = std::make_unique<JsonViewer>(std::move(map), false);
        mapMs.push_back(c1 - c0);
        viewerMs.push_back(cpuMs() - c1);
    }
    tableTab->click();
    settleAndPaint();
    state.counters["open_cpu_ms"] = median(cpu);
    state.counters["map_cpu_ms"] = median(mapMs);
    state.counters["viewer_cpu_ms"] = median(viewerMs);
    state.counters["open_ms"] = median(times);
    state.counters["ratio_to_300ms"] = median(times) / 300.0;
}

// Writes the cells as the export quotes them, from UTF-8 strings in memory.
// A field of the floor's records: a quoted text, or (none) an empty field
// without quotes, as a field a document lacks is written.
using FloorField = std::optional<std::string>;

bool plainCsv(const QString& path, const std::vector<std::vector<FloorField>>& records)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Room for every field with its quotes and comma, so the floor does not
    // depend on how the allocator grows one large string.
    size_t size = 0;
    for (const auto& record : records)
        for (const auto& field : record) size += (field ? field->size() : 0) + 3;
    std::string out;
    out.reserve(size + 2 * records.size());
    for (size_t r = 0; r < records.size(); ++r) {
        if (r > 0) out += "\r\n";
        for (size_t c = 0; c < records[r].size(); ++c) {
            if (c > 0) out += ',';
            if (!records[r][c]) continue;
            out += '"';
            for (char ch : *records[r][c]) {
                if (ch == '"') out += '"';
                out += ch;
            }
            out += '"';
        }
    }
    file.write(out.data(), qint64(out.size()));
    return file.commit();
}

void CsvExport10000x20(benchmark::State& state)
{
    CollectionData* data = gridOf(gTab);
    if (!data || data->grid()->rowCount() != kLargeDocs) {
        state.SkipWithError("PageTo10000 must run first");
        return;
    }
    const QString appDir = QDir(gDir->path()).filePath(QStringLiteral("app"));
    QDir().mkpath(appDir);
    CollectionData::setDownloadDirectory(appDir);
    const QString appFile = QDir(appDir).filePath(QStringLiteral("documents.csv"));
    const QString floorFile = QDir(gDir->path()).filePath(QStringLiteral("floor.csv"));

    // The floor writes the same values (each field's CSV form, read from the
    // documents before the clock starts) with plain code.
    DataGrid* grid = data->grid();
    const CollectionGridData& gridData = data->data();
    const std::vector<RunQueryResponseElement>& documents = gTab->state().documents();
    std::vector<std::vector<FloorField>> records;
    std::vector<FloorField> header;
    std::vector<const CollectionGridColumn*> columns;
    for (const GridVisibleColumn& c : grid->visibleColumns()) {
        header.push_back(c.title.toStdString());
        columns.push_back(&gridData.columns.at(size_t(gridData.columnIndex(c.key))));
    }
    records.push_back(std::move(header));
    const auto time = [](const std::optional<QString>& t) -> FloorField {
        if (!t) return std::nullopt;
        return FirestoreValue::utcTimestampText(*t).value_or(*t).toStdString();
    };
    for (int r = 0; r < grid->rowCount(); ++r) {
        const RunQueryResponseElement& element = documents.at(size_t(gridData.rows.at(size_t(r)).element));
        const QueryDocument& document = *element.document;
        std::vector<FloorField> record;
        for (const CollectionGridColumn* c : columns) {
            if (c->key == QLatin1String("id")) {
                record.push_back(documentId(document.name.value_or(QString())).toStdString());
            } else if (c->key == QLatin1String("readTime")) {
                record.push_back(time(element.readTime));
            } else if (c->key == QLatin1String("createTime")) {
                record.push_back(time(document.createTime));
            } else if (c->key == QLatin1String("updateTime")) {
                record.push_back(time(document.updateTime));
            } else {
                const auto it = document.fields->find(c->field.toStdString());
                const std::optional<QString> text
                    = it != document.fields->end() ? csvField(*it) : std::optional<QString>();
                record.push_back(text ? FloorField(text->toStdString()) : std::nullopt);
            }
        }
        records.push_back(std::move(record));
    }

    std::vector<double> app, floor, appCpu, floorCpu;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        double c0 = cpuMs();
        data->exportToCsv();
        const double t = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(t / 1e3);
        app.push_back(t);
        appCpu.push_back(cpuMs() - c0);
        clock.restart();
        c0 = cpuMs();
        if (!plainCsv(floorFile, records)) {
            state.SkipWithError("the floor could not write");
            return;
        }
        floor.push_back(double(clock.nsecsElapsed()) / 1e6);
        floorCpu.push_back(cpuMs() - c0);
    }
    QFile a(appFile), f(floorFile);
    a.open(QIODevice::ReadOnly);
    f.open(QIODevice::ReadOnly);
    const QByteArray appBytes = a.readAll();
    if (appBytes.isEmpty() || appBytes != f.readAll()) {
        state.SkipWithError("the export and the floor wrote different bytes");
        return;
    }
    CollectionData::setDownloadDirectory(QString());
    state.counters["csv_MB"] = double(appBytes.size()) / 1e6;
    state.counters["app_ms"] = median(app);
    state.counters["floor_ms"] = median(floor);
    state.counters["ratio_to_floor"] = median(app) / median(floor);
    state.counters["cpu_ratio_to_floor"] = median(appCpu) / median(floorCpu);
}

void WideDocument20000(benchmark::State& state)
{
    std::vector<double> times;
    for (auto _ : state) {
        // From another collection, so that every iteration builds the wide grid anew.
        if (!select(kSmall)) {
            state.SkipWithError("the small collection did not load");
            return;
        }
        settleAndPaint();
        const std::optional<double> painted = selectUntilPainted(kWide, 120000, state);
        if (!painted) return;
        const double t = *painted;
        state.SetIterationTime(t / 1e3);
        times.push_back(t);
        CollectionData* data = gridOf(gTab);
        // The id, every field, the three times.
        if (!data || !data->grid() || data->grid()->rowCount() != kWideDocs
            || data->grid()->columns().size() != size_t(1 + kWideFields + 3)) {
            state.SkipWithError("the grid does not show the wide documents");
            return;
        }
    }
    state.counters["painted_ms"] = median(times);
    state.counters["ratio_to_1s"] = median(times) / 1000.0;
}

// The top-level listing and every children load have ended.
bool treeComplete(const ProjectSideBar* sideBar)
{
    if (sideBar->isLoading() || sideBar->firestoreNode()->children.empty()) return false;
    std::vector<FirebaseListPtr> stack{sideBar->firestoreNode()};
    while (!stack.empty()) {
        FirebaseListPtr node = stack.back();
        stack.pop_back();
        if (sideBar->isFetching(node.get())) return false;
        stack.insert(stack.end(), node->children.begin(), node->children.end());
    }
    return true;
}

test::EmulatorProcess* gEmulator = nullptr;

void SidebarTree1000(benchmark::State& state)
{
    constexpr int kDelayMs = 5;
    std::vector<double> times;
    size_t requests = 0, treeDocs = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const qint64 bytesBefore = gAllReplyBytes;
        gEmulator->clearRequestLog();
        gEmulator->injectFault({{"pathRegex", ".*"}, {"count", 1000000}, {"delayMs", kDelayMs}});
        QWidget host;
        host.resize(ProjectSideBar::kWidth, 800);
        QElapsedTimer clock;
        clock.start();
        auto* sideBar = new ProjectSideBar(*gTab->firestore(), QString(), &host);
        host.show();
        const bool done = waitUntil([&] { return treeComplete(sideBar); }, 120000);
        sideBar->repaint();
        const double t = double(clock.nsecsElapsed()) / 1e6;
        gEmulator->clearFaults();
        if (!done) {
            state.SkipWithError("the tree did not complete");
            return;
        }
        state.SetIterationTime(t / 1e3);
        times.push_back(t);
        requests = gEmulator->requestLog().size();
        bytes = gAllReplyBytes - bytesBefore;
        treeDocs = 0;
        for (const auto& c : sideBar->firestoreNode()->children)
            if (c->path == kTree) treeDocs = c->children.size();
    }
    if (treeDocs != size_t(kTreeWithSubCollections)) {
        state.SkipWithError("the tree does not show the documents with sub-collections");
        return;
    }
    state.counters["complete_ms"] = median(times);
    state.counters["requests"] = double(requests);
    state.counters["reply_kB"] = double(bytes) / 1e3;
    // The floor: the requests one after another with nothing but the latency.
    state.counters["ratio_to_latency_floor"] = median(times) / (double(requests) * kDelayMs);
}

QCoro::Task<void> saveOnce(Firestore firestore, QString path, std::optional<QString> lastUpdateTime, bool* done)
{
    DocumentData data;
    for (int f = 0; f < kFields; ++f)
        data.emplace_back(QStringLiteral("field%1").arg(f), QStringLiteral("saved value %1").arg(f));
    auto pending = firestore.doc(path).set(std::move(data), std::move(lastUpdateTime));
    co_await pending;
    *done = true;
}

QCoro::Task<void> readOnce(Firestore firestore, QString path, std::optional<QString>* updateTime, bool* done)
{
    auto pending = firestore.getAll({path});
    const std::vector<BatchGetElement> read = co_await pending;
    if (!read.empty() && read.front().found && read.front().found->document)
        *updateTime = read.front().found->document->updateTime;
    *done = true;
}

// A save of the edit form (one commit with the update-time precondition)
// next to the batchGet that reads the saved document again.
void SaveThenReread(benchmark::State& state)
{
    const Firestore firestore = *gTab->firestore();
    const QString path = QStringLiteral("bench/data/saved/s1");
    std::optional<QString> updateTime;
    std::vector<double> saves, rereads;
    for (auto _ : state) {
        bool saved = false, read = false;
        QElapsedTimer clock;
        clock.start();
        auto save = saveOnce(firestore, path, updateTime, &saved);
        if (!waitUntil([&] { return saved; }, 10000)) {
            state.SkipWithError("the save did not end (or its precondition failed)");
            return;
        }
        saves.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        auto reread = readOnce(firestore, path, &updateTime, &read);
        if (!waitUntil([&] { return read; }, 10000) || !updateTime) {
            state.SkipWithError("the saved document was not read again");
            return;
        }
        rereads.push_back(double(clock.nsecsElapsed()) / 1e6);
        state.SetIterationTime((saves.back() + rereads.back()) / 1e3);
    }
    state.counters["save_ms"] = median(saves);
    state.counters["reread_ms"] = median(rereads);
    state.counters["reread_to_save"] = median(rereads) / median(saves);
}

BENCHMARK(SelectCollection450)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(PageTo10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(JsonView10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(CsvExport10000x20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(WideDocument20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveThenReread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SidebarTree1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    gClock.start();

    QTemporaryDir dir;
    gDir = &dir;
    const Json key = test::serviceAccountJson(
        kProject, kEmail, test::testPrivateKeyPem(), QStringLiteral("https://oauth2.example/token"));
    const QString keyFile = test::writeServiceAccountFile(dir.path(), key);
    const QString seedFile = QDir(dir.path()).filePath(QStringLiteral("seed.json"));
    if (!writeSeed(seedFile)) return 1;
    test::EmulatorProcess emulator({"--project", kProject, "--trust-key", keyFile, "--seed", seedFile});
    if (!emulator.start(120000)) {
        fprintf(stderr, "firebase-emulator did not start\n");
        return 1;
    }
    gEmulator = &emulator;
    qputenv("FIRESTORE_EMULATOR_HOST", emulator.hostPort().toUtf8());
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulator.hostPort().toUtf8());

    QObject::connect(sharedNetworkAccessManager(), &QNetworkAccessManager::finished, [](QNetworkReply* reply) {
        gAllReplyBytes += reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (!reply->url().path().contains(QStringLiteral(":runQuery"))) return;
        gReplies.lastNs = gClock.nsecsElapsed();
        gReplies.lastCpuMs = cpuMs();
        gReplies.bytes += reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        ++gReplies.count;
    });

    FirebaseAdminCreds creds;
    creds.projectId = kProject;
    creds.clientEmail = kEmail;
    creds.privateKey = test::testPrivateKeyPem();
    creds.bytes = QByteArray::fromStdString(key.dump());
    QWidget window;
    window.resize(1300, 800);
    gWindow = &window;
    gTab = new FirestoreDataTab(creds, &window);
    gTab->resize(window.size());
    window.show();
    GridPaintWatch paintWatch;
    gPaintWatch = &paintWatch;
    QApplication::instance()->installEventFilter(&paintWatch);
    // The first request also fetches the access token: keep it out of the figures.
    if (!gTab->firestore() || !select(kSmall)) {
        fprintf(stderr, "the data tab could not query the emulator\n");
        return 1;
    }
    // The tab's own sidebar examines the tree's documents: let it finish first.
    if (!waitUntil([] { return treeComplete(gTab->sideBar()); }, 120000)) {
        fprintf(stderr, "the data tab's sidebar did not finish\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QApplication::instance()->removeEventFilter(&paintWatch);
    delete gTab;
    return 0;
}
