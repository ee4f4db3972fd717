#pragma once
// A signed-in workspace with a Firebase project open in a tab, served by a
// private emulator seeded with small collections, and the ways a person
// reaches the data tab's parts.
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "admin/client/credential.h"
#include "admin/test_keys.h"
#include "firestore/add_collection_dialog.h"
#include "firestore/collection_data.h"
#include "firestore/collection_data_tabs.h"
#include "firestore/firestore_data_tab.h"
#include "firestore/project_side_bar.h"
#include "shell/shell_fixture.h"
#include "support/emulator_process.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/data_grid.h"

namespace vantrel::test {

using Json = nlohmann::ordered_json;

inline const QString kProject = QStringLiteral("browser-demo");
inline const QString kEmail = QStringLiteral("browser@browser-demo.iam.gserviceaccount.com");

inline Json seedDocuments()
{
    Json docs = Json::array();
    for (int i = 0; i < 450; ++i) {
        docs.push_back({{"name", QStringLiteral("big/b%1").arg(i, 3, 10, QLatin1Char('0')).toStdString()},
            {"fields",
                {{"n", {{"integerValue", std::to_string(i)}}},
                    {"label", {{"stringValue", "row " + std::to_string(i)}}}}}});
    }
    docs.push_back(Json::parse(R"({"name": "people/p1", "fields": {"name": {"stringValue": "Ann"},
        "note": {"stringValue": "say \"hi\", then\nleave"}}})"));
    docs.push_back(Json::parse(R"({"name": "people/p2", "fields": {"age": {"integerValue": "31"},
        "city": {"stringValue": "Paris"}}})"));
    docs.push_back(Json::parse(R"({"name": "single/s1", "fields": {"x": {"booleanValue": true}}})"));
    docs.push_back(Json::parse(R"({"name": "edits/e1", "fields": {"s": {"stringValue": "first"},
        "t": {"stringValue": "other"}}})"));
    // Fields named like the grid's fixed columns.
    docs.push_back(Json::parse(R"({"name": "clash/c1", "fields": {"id": {"stringValue": "mine"},
        "updateTime": {"integerValue": "5"}}})"));
    docs.push_back(Json::parse(R"({"name": "clash/c2", "fields": {"updateTime": {"integerValue": "3"}}})"));
    docs.push_back(Json::parse(R"({"name": "doomed/d1", "fields": {"x": {"integerValue": "1"}}})"));
    docs.push_back(Json::parse(R"({"name": "doomed/d2", "fields": {"x": {"integerValue": "2"}}})"));
    docs.push_back(Json::parse(R"({"name": "kinds/k1", "fields": {
        "text": {"stringValue": "hello"},
        "big": {"integerValue": "9007199254740993"},
        "ratio": {"doubleValue": 0.25},
        "notANumber": {"doubleValue": "NaN"},
        "flag": {"booleanValue": false},
        "nothing": {"nullValue": null},
        "raw": {"bytesValue": "AAEC"},
        "when": {"timestampValue": "2024-03-04T17:06:07.123456Z"},
        "where": {"geoPointValue": {"latitude": 48.85, "longitude": 2.35}},
        "ref": {"referenceValue": "projects/browser-demo/databases/(default)/documents/people/p1"},
        "nested": {"mapValue": {"fields": {"list": {"arrayValue": {"values": [{"integerValue": "1"},
            {"mapValue": {"fields": {"deep": {"stringValue": "yes"}}}}]}}}}},
        "empty": {"arrayValue": {}}}})"));
    // The edges of what the service holds: the first and last instants, a
    // fraction below the millisecond, the special doubles, whole doubles.
    docs.push_back(Json::parse(R"({"name": "extremes/x1", "fields": {
        "first": {"timestampValue": "0001-01-01T00:00:00Z"},
        "last": {"timestampValue": "9999-12-31T23:59:59.999999Z"},
        "fraction": {"timestampValue": "2024-03-04T17:06:07.123456Z"},
        "nan": {"doubleValue": "NaN"},
        "inf": {"doubleValue": "Infinity"},
        "negInf": {"doubleValue": "-Infinity"},
        "negZero": {"doubleValue": -0.0},
        "five": {"doubleValue": 5.0},
        "count": {"integerValue": "5"},
        "flag": {"booleanValue": true},
        "where": {"geoPointValue": {"latitude": -90.0, "longitude": 180.0}},
        "deep": {"mapValue": {"fields": {"l1": {"mapValue": {"fields": {"l2": {"mapValue": {"fields": {
            "n": {"integerValue": "5"}, "b": {"booleanValue": false}}}}}}}}}}}})"));
    return docs;
}

class DataTabTest : public ShellTest {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        key = serviceAccountJson(kProject, kEmail, testPrivateKeyPem(), QStringLiteral("https://oauth2.example/token"));
        const QString keyFile = writeServiceAccountFile(dir->path(), key);
        Json seed;
        seed["projects"][kProject.toStdString()]["documents"] = seedDocuments();
        const QString seedFile = QDir(dir->path()).filePath(QStringLiteral("seed.json"));
        QFile file(seedFile);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(seed.dump()));
        file.close();
        emulator = new EmulatorProcess({"--project", kProject, "--trust-key", keyFile, "--seed", seedFile});
        started = emulator->start();
        if (started) {
            qputenv("FIRESTORE_EMULATOR_HOST", emulator->hostPort().toUtf8());
            qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulator->hostPort().toUtf8());
        }
    }
    static void TearDownTestSuite()
    {
        qunsetenv("FIRESTORE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        delete emulator;
        delete dir;
        emulator = nullptr;
        dir = nullptr;
    }

    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(started) << "firebase-emulator did not start";
        emulator->clearFaults();
        emulator->clearRequestLog();
    }

    FirestoreDataTab* openProject()
    {
        signUpDirectly(QStringLiteral("fs@example.com"), QStringLiteral("s3cret-pass"));
        start();
        FirebaseAdminCreds creds;
        creds.projectId = kProject;
        creds.clientEmail = kEmail;
        creds.privateKey = testPrivateKeyPem();
        creds.bytes = QByteArray::fromStdString(key.dump());
        home()->addTab(creds);
        return window.findChild<FirestoreDataTab*>();
    }

    // A click on a collection in the sidebar, then its first batch.
    static bool select(FirestoreDataTab* tab, const QString& path)
    {
        const int before = tab->batchesFinished();
        emit tab->sideBar()->nodeClicked(
            FirebaseList(path.section(QLatin1Char('/'), -1), path, DocumentType::COLLECTION));
        return waitForBatches(tab, before);
    }
    static bool waitForBatches(FirestoreDataTab* tab, int before, int count = 1)
    {
        const bool done = waitFor([&] { return tab->batchesFinished() >= before + count; });
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        return done;
    }

    // The shown child of that name (replaced views linger hidden until deleted).
    template <typename T> static T* visibleChild(QWidget* root, const QString& name)
    {
        for (T* w : root->findChildren<T*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }

    static CollectionData* grid(FirestoreDataTab* tab)
    {
        return tab->dataTabs() ? tab->dataTabs()->collectionData() : nullptr;
    }
    // The count line once the query's total has come (it follows the rows).
    static QString countText(FirestoreDataTab* tab)
    {
        waitFor([tab] { return !tab->dataTabs() || !tab->dataTabs()->counting(); });
        return tab->dataTabs() ? tab->dataTabs()->countLabel()->text() : QString();
    }
    static int pageCount(FirestoreDataTab* tab)
    {
        CollectionData* data = grid(tab);
        return data && data->grid() ? data->grid()->pageCount() : 0;
    }
    // Picks a page on the grid's page bar.
    static void movePage(FirestoreDataTab* tab, int page)
    {
        auto* bar = qobject_cast<CustomGridPagination*>(grid(tab)->grid()->footer());
        ASSERT_NE(bar, nullptr);
        bar->movePage(page);
    }
    static bool clickCellButton(FirestoreDataTab* tab, int row, const QString& action)
    {
        QTableView* view = nullptr;
        const QRect r = grid(tab)->grid()->cellButtonRect(row, QStringLiteral("id"), action, &view);
        if (r.isNull() || !view) return false;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        return true;
    }

    QWidget* overlay(const QString& objectName) const
    {
        for (ModalOverlay* o : app->overlays()) {
            if (!o->content()) continue;
            if (o->content()->objectName() == objectName) return o->content();
            if (auto* w = o->content()->findChild<QWidget*>(objectName)) return w;
        }
        return nullptr;
    }
    QString snackText() const
    {
        if (!app->snackBar()->isVisible()) return {};
        return app->snackBar()->findChild<QLabel*>(QStringLiteral("successSnackBarText"))->text();
    }

    // The bodies of the runQuery requests received, in order.
public:
    // Writes documents ({"name": "c/d", "fields": {...}}, as stored) in one commit.
    static void commitDocuments(const Json& docs)
    {
        const std::string root = "projects/" + kProject.toStdString() + "/databases/(default)/documents/";
        Json writes = Json::array();
        for (const Json& d : docs)
            writes.push_back({{"update", {{"name", root + d["name"].get<std::string>()},
                                             {"fields", d.value("fields", Json::object())}}}});
        const Json body = {{"writes", writes}};
        ASSERT_EQ(emulator->request("POST",
                      QStringLiteral("/v1/projects/%1/databases/(default)/documents:commit").arg(kProject),
                      QByteArray::fromStdString(body.dump())),
            200);
    }

protected:
    static std::vector<Json> runQueries()
    {
        std::vector<Json> out;
        for (const Json& entry : emulator->requestLog()) {
            if (entry["path"].get<std::string>().find(":runQuery") == std::string::npos) continue;
            const Json& body = entry["body"];
            out.push_back(body.is_string() ? Json::parse(body.get<std::string>()) : body);
        }
        return out;
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline EmulatorProcess* emulator = nullptr;
    static inline bool started = false;
    static inline Json key;
};

} // namespace vantrel::test
