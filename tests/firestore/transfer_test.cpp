// The whole query counted, exported and imported, against the emulator over
// HTTP: the count line, "Export…" and "Import…" driven as widgets, and the
// export and import themselves for the tables of cases.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <algorithm>
#include <csignal>
#include <sys/resource.h>

#include "data_tab_fixture.h"
#include "firestore/export_dialog.h"
#include "firestore/import_dialog.h"
#include "firestore_model/collection_export.h"
#include "firestore_model/collection_import.h"
#include "ui/notices.h"

namespace vantrel::test {

namespace {

const std::string kDocs = "projects/browser-demo/databases/(default)/documents/";

class TransferTest : public DataTabTest {
protected:
    QString file(const QString& name) const { return QDir(dir->path()).filePath(name); }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QList<QByteArray> lines(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QList<QByteArray> out = f.readAll().split('\n');
        if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
        return out;
    }

    // Writes documents ({"name": relative path, "fields": ...}) in one commit.
    static void put(EmulatorProcess* to, const Json& docs)
    {
        Json writes = Json::array();
        for (const auto& d : docs)
            writes.push_back({{"update", {{"name", kDocs + d["name"].get<std::string>()}, {"fields", d["fields"]}}}});
        const int status
            = to->request("POST", QStringLiteral("/v1/projects/browser-demo/databases/(default)/documents:commit"),
                QByteArray::fromStdString(Json{{"writes", writes}}.dump()));
        ASSERT_EQ(status, 200);
    }
    // The stored document as the service gives it; null when there is none.
    static Json stored(EmulatorProcess* from, const QString& path)
    {
        QByteArray body;
        const int status = from->request(
            "GET", QStringLiteral("/v1/projects/browser-demo/databases/(default)/documents/") + path, {}, &body);
        return status == 200 ? Json::parse(body.toStdString()) : Json();
    }
    qint64 countOf(const QString& collection)
    {
        return await(tab->firestore()->collection(collection).count(Json::object()));
    }

    ExportResult runExport(ExportRequest request, std::shared_ptr<TransferControl> control = nullptr)
    {
        if (!control) control = std::make_shared<TransferControl>();
        return await(exportQuery(*tab->firestore(), std::move(request), control));
    }
    ImportReport runImport(ImportOptions options, std::shared_ptr<TransferControl> control = nullptr)
    {
        if (!control) control = std::make_shared<TransferControl>();
        return await(importFile(*tab->firestore(), std::move(options), control));
    }

    // A JSON Lines file of `n` documents named <collection>/d0000... with one field.
    QString numberedFile(const QString& name, const QString& collection, int n)
    {
        QByteArray bytes;
        for (int i = 0; i < n; ++i) {
            const Json line
                = {{"name",
                       kDocs + QStringLiteral("%1/d%2").arg(collection).arg(i, 4, 10, QLatin1Char('0')).toStdString()},
                    {"fields", {{"i", {{"integerValue", std::to_string(i)}}}}}};
            bytes += QByteArray::fromStdString(line.dump()) + '\n';
        }
        const QString path = file(name);
        writeFile(path, bytes);
        return path;
    }

    FirestoreDataTab* tab = nullptr;
};

Json fieldFilter(const char* field, const char* op, Json value)
{
    return {{"fieldFilter", {{"field", {{"fieldPath", field}}}, {"op", op}, {"value", std::move(value)}}}};
}

} // namespace

TEST_F(TransferTest, TheCountLineShowsTheTotalOfTheFilteredQueryOrWhyItIsMissing)
{
    tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    EXPECT_EQ(countText(tab), QStringLiteral("1\u2013100 of 450"));
    auto countRequests = [&] {
        int n = 0;
        for (const Json& entry : emulator->requestLog())
            if (entry["path"].get<std::string>().find(":runAggregationQuery") != std::string::npos) ++n;
        return n;
    };
    // A further batch of the same query is not counted again.
    const int countsBefore = countRequests();
    int before = tab->batchesFinished();
    movePage(tab, 2);
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(countText(tab), QStringLiteral("101\u2013200 of 450"));
    EXPECT_EQ(countRequests(), countsBefore);

    before = tab->batchesFinished();
    tab->applyFilter(fieldFilter("n", "GREATER_THAN_OR_EQUAL", {{"integerValue", "100"}}));
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(countText(tab), QStringLiteral("1\u2013100 of 350, filtered: 1 condition"));
    Json counted;
    for (const Json& entry : emulator->requestLog())
        if (entry["path"].get<std::string>().find(":runAggregationQuery") != std::string::npos)
            counted = Json::parse(entry["body"].get<std::string>());
    EXPECT_EQ(counted["structuredAggregationQuery"]["structuredQuery"]["where"]["fieldFilter"]["op"],
        "GREATER_THAN_OR_EQUAL");

    // A failed count leaves the rows and says why on hover.
    emulator->injectFault({{"method", "POST"}, {"pathRegex", ":runAggregationQuery"}, {"count", 1}, {"status", 503},
        {"body", R"([{"error": {"code": 503, "message": "The service is unavailable.", "status": "UNAVAILABLE"}}])"}});
    before = tab->batchesFinished();
    tab->refreshData();
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(countText(tab), QStringLiteral("1\u2013100 of \u2026, filtered: 1 condition"));
    EXPECT_TRUE(tab->dataTabs()->countLabel()->toolTip().contains(QStringLiteral("could not be counted")))
        << tab->dataTabs()->countLabel()->toolTip().toStdString();
    EXPECT_EQ(grid(tab)->grid()->rowCount(), 200);
    EXPECT_TRUE(bannerText().isEmpty()) << "a count that fails is no error of the rows";
}

TEST_F(TransferTest, EveryValueKindAndSubCollectionSurvivesExportAndImport)
{
    tab = openProject();
    ASSERT_NE(tab, nullptr);
    // Every value kind (those of kinds/k1 and the edges of extremes/x1), a
    // document with a sub-collection two levels deep.
    const Json kinds = stored(emulator, QStringLiteral("kinds/k1"))["fields"];
    const Json extremes = stored(emulator, QStringLiteral("extremes/x1"))["fields"];
    // One document of every kind at its edges, and sub-collections under
    // documents that do not exist (rt/ghost, rt/k1/sub/ghosttown).
    const Json every = Json::parse(R"({
        "null": {"nullValue": "NULL_VALUE"}, "yes": {"booleanValue": true}, "no": {"booleanValue": false},
        "min": {"integerValue": "-9223372036854775808"}, "max": {"integerValue": "9223372036854775807"},
        "past53": {"integerValue": "9007199254740993"}, "negZero": {"doubleValue": -0.0},
        "nan": {"doubleValue": "NaN"}, "inf": {"doubleValue": "Infinity"}, "negInf": {"doubleValue": "-Infinity"},
        "tiny": {"doubleValue": 5e-324}, "huge": {"doubleValue": 1.797e308},
        "first": {"timestampValue": "0001-01-01T00:00:00Z"}, "epoch": {"timestampValue": "1970-01-01T00:00:00Z"},
        "micro": {"timestampValue": "2024-03-04T17:06:07.123456Z"},
        "lines": {"stringValue": "one\ntwo"}, "rtl": {"stringValue": "\u200f\u05e9\u05dc\u05d5\u05dd \ud83c\uddeb\ud83c\uddf7"},
        "bytes": {"bytesValue": "AP8="},
        "ref": {"referenceValue": "projects/browser-demo/databases/(default)/documents/countries/FRA"},
        "geo": {"geoPointValue": {"latitude": -33.5, "longitude": 151.25}},
        "emptyMap": {"mapValue": {}}, "emptyList": {"arrayValue": {}},
        "nested": {"mapValue": {"fields": {"a": {"mapValue": {"fields": {"b": {"arrayValue": {"values": [
            {"mapValue": {"fields": {"c": {"nullValue": "NULL_VALUE"}}}}, {"bytesValue": "AAE="}]}}}}}}}}})");
    put(emulator,
        Json::array({{{"name", "rt/k1"}, {"fields", kinds}}, {{"name", "rt/x1"}, {"fields", extremes}},
            {{"name", "rt/all"}, {"fields", every}},
            {{"name", "rt/k1/sub/s1"}, {"fields", {{"v", {{"integerValue", "-9223372036854775808"}}}}}},
            {{"name", "rt/k1/sub/s1/deeper/d1"}, {"fields", {{"b", {{"bytesValue", "/w=="}}}}}},
            {{"name", "rt/ghost/cities/poseidonis"}, {"fields", {{"v", {{"stringValue", "sunk"}}}}}},
            {{"name", "rt/k1/sub/ghosttown/streets/s1"}, {"fields", {{"v", {{"integerValue", "1"}}}}}}}));
    ASSERT_TRUE(stored(emulator, QStringLiteral("rt/ghost")).is_null());
    const QStringList paths{QStringLiteral("k1"), QStringLiteral("x1"), QStringLiteral("all"),
        QStringLiteral("k1/sub/s1"), QStringLiteral("k1/sub/s1/deeper/d1"), QStringLiteral("ghost/cities/poseidonis"),
        QStringLiteral("k1/sub/ghosttown/streets/s1")};
    const int count = int(paths.size());
    ASSERT_TRUE(select(tab, QStringLiteral("rt")));

    // "Export…" beside the CSV button, JSON Lines with sub-collections.
    QTest::mouseClick(visibleChild<QPushButton>(tab, QStringLiteral("exportButton")), Qt::LeftButton);
    auto* exporter = qobject_cast<ExportDialog*>(overlay(QStringLiteral("exportDialog")));
    ASSERT_NE(exporter, nullptr);
    const QString exported = file(QStringLiteral("rt.jsonl"));
    exporter->pathEdit()->setText(exported);
    exporter->findChild<QCheckBox*>(QStringLiteral("exportSubcollections"))->setChecked(true);
    bool written = false;
    QObject::connect(exporter, &ExportDialog::finished, [&](bool ok) { written = ok; });
    QTest::mouseClick(exporter->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !exporter->running(); }));
    ASSERT_TRUE(written) << exporter->statusLabel()->text().toStdString();
    EXPECT_EQ(lines(exported).size(), count);
    // Each line is the document as the service holds it, byte for byte.
    for (const QByteArray& line : lines(exported)) {
        const Json document = Json::parse(line.toStdString());
        const QString path = QString::fromStdString(document["name"].get<std::string>()).mid(int(kDocs.size()));
        EXPECT_EQ(document["fields"].dump(), stored(emulator, path)["fields"].dump()) << path.toStdString();
    }
    saveScreenshot(&window, QStringLiteral("firestore_export_done"));
    closeDialog(exporter);

    // "Import…" into a new collection of the same project.
    QTest::mouseClick(visibleChild<QPushButton>(tab, QStringLiteral("importButton")), Qt::LeftButton);
    auto* importer = qobject_cast<ImportDialog*>(overlay(QStringLiteral("importDialog")));
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(importer->targetEdit()->text(), QStringLiteral("rt"));
    importer->fileEdit()->setText(exported);
    importer->targetEdit()->setText(QStringLiteral("rt_copy"));
    QTest::mouseClick(importer->importButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return importer->report().has_value(); }));
    EXPECT_EQ(importer->report()->written, count) << importer->reportView()->toPlainText().toStdString();
    EXPECT_TRUE(importer->reportView()->toPlainText().startsWith(
        QStringLiteral("Written: %1. Skipped: 0. Failed: 0.").arg(count)));
    // The new collection is in the sidebar at once.
    const auto& listed = tab->sideBar()->firestoreNode()->children;
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const auto& node) { return node->path == "rt_copy"; }));
    saveScreenshot(&window, QStringLiteral("firestore_import_report"));
    for (const QString& p : paths) {
        const Json a = stored(emulator, QStringLiteral("rt/") + p);
        EXPECT_FALSE(a.is_null()) << p.toStdString();
        EXPECT_EQ(stored(emulator, QStringLiteral("rt_copy/") + p)["fields"].dump(), a["fields"].dump())
            << p.toStdString();
    }

    // And into a fresh emulator, under the same path.
    QTemporaryDir other;
    const QString keyFile = writeServiceAccountFile(other.path(), key);
    EmulatorProcess fresh({"--project", kProject, "--trust-key", keyFile});
    ASSERT_TRUE(fresh.start());
    const AdminSettings settings = AdminSettings::forEmulator(fresh.hostPort());
    qputenv("FIRESTORE_EMULATOR_HOST", fresh.hostPort().toUtf8());
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", fresh.hostPort().toUtf8());
    const Credential credential
        = Credential::cert(kEmail, testPrivateKeyPem(), kProject, CredentialOptions::fromEnvironment());
    qputenv("FIRESTORE_EMULATOR_HOST", emulator->hostPort().toUtf8());
    qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulator->hostPort().toUtf8());
    const Firestore freshStore(FirebaseAdminApp::initializeApp(kProject, credential, settings));
    ImportOptions options;
    options.filePath = exported;
    options.targetCollection = QStringLiteral("rt");
    const ImportReport report = await(importFile(freshStore, options, std::make_shared<TransferControl>()));
    EXPECT_EQ(report.written, count);
    for (const QString& p : paths)
        EXPECT_EQ(stored(&fresh, QStringLiteral("rt/") + p)["fields"].dump(),
            stored(emulator, QStringLiteral("rt/") + p)["fields"].dump())
            << p.toStdString();
}

TEST_F(TransferTest, AnExportHoldsExactlyTheQueryInItsOrderAcrossBatches)
{
    tab = openProject();
    ASSERT_NE(tab, nullptr);
    auto label = [](int i) { return "row " + std::to_string(i); };
    const struct {
        const char* name;
        Json filter;
        CollectionSort sort;
    } cases[] = {
        {"n >= 100, n descending", fieldFilter("n", "GREATER_THAN_OR_EQUAL", {{"integerValue", "100"}}),
            {QStringLiteral("n"), CollectionSortDirection::descending}},
        // The sort on another field than the filter's: the inequality field
        // is ordered after it.
        {"n < 150, label ascending", fieldFilter("n", "LESS_THAN", {{"integerValue", "150"}}),
            {QStringLiteral("label"), CollectionSortDirection::ascending}},
    };
    std::vector<int> descending;
    for (int i = 449; i >= 100; --i) descending.push_back(i);
    std::vector<int> byLabel;
    for (int i = 0; i < 150; ++i) byLabel.push_back(i);
    std::sort(byLabel.begin(), byLabel.end(), [&](int a, int b) { return label(a) < label(b); });
    const std::vector<int>* expected[] = {&descending, &byLabel};

    for (size_t c = 0; c < std::size(cases); ++c) {
        ExportRequest request;
        request.collectionPath = QStringLiteral("big");
        request.filter = cases[c].filter;
        request.sort = cases[c].sort;
        request.filePath = file(QStringLiteral("query.jsonl"));
        request.batchSize = 64;
        const ExportResult result = runExport(request);
        EXPECT_EQ(result.documents, qint64(expected[c]->size())) << cases[c].name;
        std::vector<int> got;
        for (const QByteArray& line : lines(request.filePath))
            got.push_back(std::stoi(Json::parse(line.toStdString())["fields"]["n"]["integerValue"].get<std::string>()));
        EXPECT_EQ(got, *expected[c]) << cases[c].name;
    }
}

// Without a filter, "every document" is every document: the grid's sort is
// not used (it would leave out the one without the sorted field), and the
// CSV file has a column for every field of every document, whatever page
// it is on, with values by their CSV form and null as the chosen marker.
TEST_F(TransferTest, EveryDocumentIsExportedWhateverTheSortAndCsvHasEveryField)
{
    tab = openProject();
    ASSERT_NE(tab, nullptr);
    put(emulator, Json::parse(R"([
        {"name": "sparse/a", "fields": {"n": {"integerValue": "2"}, "text": {"stringValue": "NULL"}}},
        {"name": "sparse/b", "fields": {"only": {"bytesValue": "AP8="}, "list": {"arrayValue": {}}}},
        {"name": "sparse/c", "fields": {"n": {"integerValue": "1"}, "text": {"nullValue": "NULL_VALUE"},
            "at": {"timestampValue": "2024-03-04T17:06:07.123456Z"},
            "map": {"mapValue": {"fields": {"k": {"stringValue": "v, \"w\""}, "d": {"doubleValue": -0.0}}}}}}])"));
    ASSERT_TRUE(select(tab, QStringLiteral("sparse")));
    DataGrid* g = grid(tab)->grid();
    const int before = tab->batchesFinished();
    g->headerClicked(g->columnIndex(QStringLiteral("n")));
    ASSERT_TRUE(waitForBatches(tab, before));
    ASSERT_EQ(grid(tab)->grid()->rowCount(), 2) << "the sorted query leaves out b";

    QTest::mouseClick(visibleChild<QPushButton>(tab, QStringLiteral("exportButton")), Qt::LeftButton);
    auto* exporter = qobject_cast<ExportDialog*>(overlay(QStringLiteral("exportDialog")));
    ASSERT_NE(exporter, nullptr);
    ASSERT_TRUE(waitFor([&] { return exporter->scopeLabel()->text().endsWith(QStringLiteral(": 3 documents.")); }))
        << exporter->scopeLabel()->text().toStdString();
    EXPECT_TRUE(
        exporter->scopeLabel()->text().startsWith(QStringLiteral("Every document of sparse, in document id order")));
    const QString jsonl = file(QStringLiteral("sparse.jsonl"));
    exporter->pathEdit()->setText(jsonl);
    bool written = false;
    QObject::connect(exporter, &ExportDialog::finished, [&](bool ok) { written = ok; });
    QTest::mouseClick(exporter->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !exporter->running(); }));
    ASSERT_TRUE(written) << exporter->statusLabel()->text().toStdString();
    std::vector<std::string> names;
    for (const QByteArray& line : lines(jsonl)) names.push_back(Json::parse(line.toStdString())["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{kDocs + "sparse/a", kDocs + "sparse/b", kDocs + "sparse/c"}));

    // CSV through the panel, null as \N.
    exporter->findChild<QRadioButton*>(QStringLiteral("exportCsv"))->setChecked(true);
    auto* marker = exporter->findChild<QComboBox*>(QStringLiteral("exportNullMarker"));
    ASSERT_TRUE(marker->isEnabled());
    marker->setCurrentIndex(marker->findData(QStringLiteral("\\N")));
    const QString csvPath = file(QStringLiteral("sparse.csv"));
    exporter->pathEdit()->setText(csvPath);
    written = false;
    QTest::mouseClick(exporter->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !exporter->running(); }));
    ASSERT_TRUE(written) << exporter->statusLabel()->text().toStdString();
    closeDialog(exporter);
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = csv.readAll().split('\r');
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0], R"("Id","n","text","only","list","at","map","Create Time","Update Time")");
    EXPECT_TRUE(records[1].startsWith(R"(
"a","2","NULL",,,,,")"))
        << records[1].toStdString();
    EXPECT_TRUE(records[2].startsWith(R"(
"b",,,"AP8=","[]",,,")"))
        << records[2].toStdString();
    EXPECT_TRUE(records[3].startsWith(R"(
"c","1",\N,,,"2024-03-04T17:06:07.123456Z","{""k"":""v, \""w\"""",""d"":-0.0}",")"))
        << records[3].toStdString();
    const QList<QByteArray> parts = records[3].split(',');
    const QByteArray created = parts.at(parts.size() - 2);
    EXPECT_TRUE(created.startsWith("\"20") && created.endsWith("Z\"")) << created.toStdString();

    // With a filter the query runs as the grid shows it, sort included, and
    // the panel says which documents that leaves out.
    const int filtering = tab->batchesFinished();
    tab->applyFilter(fieldFilter("n", "GREATER_THAN_OR_EQUAL", {{"integerValue", "0"}}));
    ASSERT_TRUE(waitForBatches(tab, filtering));
    QTest::mouseClick(visibleChild<QPushButton>(tab, QStringLiteral("exportButton")), Qt::LeftButton);
    auto* filtered = qobject_cast<ExportDialog*>(overlay(QStringLiteral("exportDialog")));
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(filtered->scopeLabel()->text(),
        QStringLiteral("The documents of sparse that match the filter, in the "
                       "grid's order (documents without the field n are not "
                       "included): 2 documents."));
    closeDialog(filtered);
}

TEST_F(TransferTest, ImportCases)
{
    tab = openProject();
    ASSERT_NE(tab, nullptr);
    auto line = [](const QString& path, const std::string& v) {
        return QByteArray::fromStdString(
                   Json{{"name", kDocs + path.toStdString()}, {"fields", {{"v", {{"stringValue", v}}}}}}.dump())
            + '\n';
    };
    // A malformed line: nothing written, the line named; skipped on request.
    const QString broken = file(QStringLiteral("broken.jsonl"));
    // A line nested 10,000 deep is refused before it is parsed.
    const QByteArray deep = "{\"v\": " + QByteArray(10000, '[') + QByteArray(10000, ']') + "}\n";
    writeFile(
        broken, line(QStringLiteral("src/a1"), "a") + "{\"name\": oops\n" + line(QStringLiteral("src/a2"), "b") + deep);
    ImportOptions options;
    options.filePath = broken;
    options.targetCollection = QStringLiteral("imp_broken");
    ImportReport report = runImport(options);
    EXPECT_TRUE(report.refused);
    ASSERT_EQ(report.problems.size(), 2u);
    EXPECT_EQ(report.problems[0].text(), QStringLiteral("Line 2: not valid JSON"));
    EXPECT_EQ(report.problems[1].text(), QStringLiteral("Line 4: nested deeper than 64 levels"));
    EXPECT_TRUE(stored(emulator, QStringLiteral("imp_broken/a1")).is_null());
    options.skipMalformed = true;
    report = runImport(options);
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(stored(emulator, QStringLiteral("imp_broken/a2"))["fields"]["v"]["stringValue"], "b");

    // An id that exists, under each policy, and a dry run.
    const QString two = file(QStringLiteral("two.jsonl"));
    writeFile(two, line(QStringLiteral("src/e"), "new") + line(QStringLiteral("src/f"), "f"));
    const struct {
        const char* target;
        ExistingDocumentPolicy policy;
        bool dryRun;
        qint64 written, skipped;
        const char* e; // e's value afterwards
        bool f; // f stored afterwards
        bool stopped;
    } cases[] = {
        {"imp_skip", ExistingDocumentPolicy::skip, false, 1, 1, "old", true, false},
        {"imp_overwrite", ExistingDocumentPolicy::overwrite, false, 2, 0, "new", true, false},
        {"imp_stop", ExistingDocumentPolicy::stop, false, 0, 0, "old", false, true},
        {"imp_dry", ExistingDocumentPolicy::skip, true, 1, 1, "old", false, false},
    };
    for (const auto& c : cases) {
        const QString target = QString::fromLatin1(c.target);
        put(emulator,
            Json::array({{{"name", (target + "/e").toStdString()}, {"fields", {{"v", {{"stringValue", "old"}}}}}}}));
        ImportOptions o;
        o.filePath = two;
        o.targetCollection = target;
        o.policy = c.policy;
        o.dryRun = c.dryRun;
        const ImportReport r = runImport(o);
        EXPECT_EQ(r.written, c.written) << c.target;
        EXPECT_EQ(r.skipped, c.skipped) << c.target;
        EXPECT_EQ(r.stoppedAt.has_value(), c.stopped) << c.target;
        EXPECT_EQ(stored(emulator, target + "/e")["fields"]["v"]["stringValue"], c.e) << c.target;
        EXPECT_EQ(!stored(emulator, target + "/f").is_null(), c.f) << c.target;
    }

    // A JSON array of plain objects: types inferred; without "__id__" the
    // same file imported again finds the same documents.
    const QString plain = file(QStringLiteral("plain.json"));
    writeFile(plain, R"([{"__id__": "x", "i": 9007199254740993, "d": 1.5, "b": true, "n": null,
        "t": "2024-01-02T03:04:05.123456Z", "a": [1, "s"], "m": {"k": "v"}}, {"i": 1}, {"i": 2}])");
    ImportOptions o;
    o.filePath = plain;
    o.targetCollection = QStringLiteral("imp_plain");
    o.timestampsFromText = true;
    EXPECT_EQ(runImport(o).written, 3);
    const Json x = stored(emulator, QStringLiteral("imp_plain/x"))["fields"];
    EXPECT_EQ(x["i"], Json({{"integerValue", "9007199254740993"}}));
    EXPECT_EQ(x["d"], Json({{"doubleValue", 1.5}}));
    EXPECT_EQ(x["b"], Json({{"booleanValue", true}}));
    EXPECT_EQ(x["n"], Json({{"nullValue", nullptr}}));
    EXPECT_EQ(x["t"], Json({{"timestampValue", "2024-01-02T03:04:05.123456Z"}}));
    EXPECT_EQ(x["a"]["arrayValue"]["values"][1], Json({{"stringValue", "s"}}));
    EXPECT_EQ(x["m"]["mapValue"]["fields"]["k"], Json({{"stringValue", "v"}}));
    EXPECT_FALSE(x.contains("__id__"));
    const ImportReport again = runImport(o);
    EXPECT_EQ(again.written, 0);
    EXPECT_EQ(again.skipped, 3);
    EXPECT_EQ(countOf(QStringLiteral("imp_plain")), 3);

    // An "__id__" that is a path would write below the chosen collection: refused.
    const QString nested = file(QStringLiteral("nested.json"));
    writeFile(nested, R"([{"__id__": "x/sub/y", "v": 1}])");
    o.filePath = nested;
    const ImportReport refused = runImport(o);
    EXPECT_TRUE(refused.refused);
    ASSERT_EQ(refused.problems.size(), 1u);
    EXPECT_EQ(
        refused.problems[0].text(), QStringLiteral("Item 1: \"__id__\" holds a \"/\": it must name one document"));
    EXPECT_TRUE(stored(emulator, QStringLiteral("imp_plain/x/sub/y")).is_null());
}

// A disk that fills up in the middle of an export: the file there before is
// kept whole, nothing half-written is left beside it, and the failure names
// the system's reason. A file-size limit stands in for the full disk: a
// write past it fails (EFBIG) as one on a full disk does (ENOSPC).
TEST_F(TransferTest, AFullDiskKeepsTheEarlierFileAndSaysWhy)
{
    tab = openProject();
    ASSERT_NE(tab, nullptr);
    QTemporaryDir out;
    const QString path = QDir(out.path()).filePath(QStringLiteral("big.jsonl"));
    writeFile(path, "the export of yesterday\n");
    for (const ExportFormat format : {ExportFormat::jsonLines, ExportFormat::csv}) {
        ExportRequest request;
        request.collectionPath = QStringLiteral("big");
        request.filePath = path;
        request.format = format;
        request.batchSize = 50;
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const rlimit small{16 * 1024, saved.rlim_max};
        std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString failure;
        try {
            runExport(request);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);
        EXPECT_TRUE(failure.startsWith(QStringLiteral("Could not write ")) && failure.contains(QStringLiteral("large")))
            << failure.toStdString();
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("the export of yesterday\n"));
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.jsonl")});
    }
}

TEST_F(TransferTest, CancelInTheMiddle)
{
    tab = openProject();
    ASSERT_NE(tab, nullptr);
    // An export cancelled after its first batch leaves no file, not even a temporary one.
    emulator->injectFault({{"method", "POST"}, {"pathRegex", ":runQuery"}, {"count", 100}, {"delayMs", 100}});
    QTemporaryDir out;
    ExportRequest request;
    request.collectionPath = QStringLiteral("big");
    request.filePath = QDir(out.path()).filePath(QStringLiteral("big.jsonl"));
    request.batchSize = 50;
    auto control = std::make_shared<TransferControl>();
    QObject::connect(control.get(), &TransferControl::progressed, [&] { control->cancel(); });
    const ExportResult exported = runExport(request, control);
    EXPECT_TRUE(exported.cancelled);
    EXPECT_EQ(exported.documents, 50);
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    emulator->clearFaults();

    // An import cancelled after its first commit keeps that commit only.
    ImportOptions options;
    options.filePath = numberedFile(QStringLiteral("thirty.jsonl"), QStringLiteral("src"), 30);
    options.targetCollection = QStringLiteral("imp_cancel");
    options.commitSize = 10;
    control = std::make_shared<TransferControl>();
    QObject::connect(control.get(), &TransferControl::progressed, [&] { control->cancel(); });
    const ImportReport imported = runImport(options, control);
    EXPECT_TRUE(imported.cancelled);
    EXPECT_EQ(imported.written, 10);
    EXPECT_EQ(countOf(QStringLiteral("imp_cancel")), 10);
}

TEST_F(TransferTest, AFailedCommitIsNamedTheOnesBeforeStayAndARetryDoublesNothing)
{
    tab = openProject();
    ASSERT_NE(tab, nullptr);
    ImportOptions options;
    options.filePath = numberedFile(QStringLiteral("many.jsonl"), QStringLiteral("src"), 1200);
    options.targetCollection = QStringLiteral("imp_fault");
    auto control = std::make_shared<TransferControl>();
    bool injected = false;
    // The second commit meets a server error, and so does the one sending it
    // again once it was found not written.
    QObject::connect(control.get(), &TransferControl::progressed, [&] {
        if (injected) return;
        injected = true;
        emulator->injectFault({{"method", "POST"}, {"pathRegex", ":commit$"}, {"count", 2}, {"status", 500},
            {"body", R"({"error": {"code": 500, "message": "Internal error.", "status": "INTERNAL"}})"}});
    });
    const ImportReport report = runImport(options, control);
    EXPECT_EQ(report.written, 500);
    EXPECT_EQ(report.failed, 500);
    ASSERT_TRUE(report.failure.has_value());
    EXPECT_TRUE(report.failure->startsWith(QStringLiteral("Commit 2 (documents 501 to 1,000) failed:")))
        << report.failure->toStdString();
    EXPECT_TRUE(ImportDialog::reportText(report).contains(QStringLiteral("stay written")));
    EXPECT_EQ(countOf(QStringLiteral("imp_fault")), 500);

    emulator->clearFaults();
    const ImportReport retry = runImport(options);
    EXPECT_EQ(retry.written, 700);
    EXPECT_EQ(retry.skipped, 500);
    EXPECT_EQ(countOf(QStringLiteral("imp_fault")), 1200);
}

} // namespace vantrel::test
