// The Firestore data tab of an open project against the emulator over HTTP:
// batches of 200, paging, sorting, stale batches, deletion, query failures,
// the CSV export, the document count, the JSON view and the detail dialog.
#include <QClipboard>
#include <QGuiApplication>
#include <QFileInfo>
#include <QUrl>

#include "core/labelled_json.h"
#include "data_tab_fixture.h"
#include "firestore/firebase_tree_model.h"
#include "widgets/data_grid_delegate.h"
#include "widgets/json_viewer.h"

namespace vantrel::test {
namespace {

TEST_F(DataTabTest, LoadsInBatchesOf200AsTheUserPagesAndSortsOnHeaderClick)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    // The database root offers a new collection.
    EXPECT_NE(tab->findChild<QWidget*>(QStringLiteral("addCollectionCard")), nullptr);

    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("collectionPathLabel"))->text(), QStringLiteral("big"));
    EXPECT_EQ(pageCount(tab), 2);
    EXPECT_EQ(countText(tab), QStringLiteral("1\u2013100 of 450"));

    // Page 1 is not the last page: nothing more is asked for.
    int before = tab->batchesFinished();
    movePage(tab, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->batchesFinished(), before);

    movePage(tab, 2);
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(pageCount(tab), 4);
    EXPECT_EQ(grid(tab)->grid()->page(), 2);

    before = tab->batchesFinished();
    movePage(tab, 4);
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(pageCount(tab), 5);
    EXPECT_EQ(countText(tab), QStringLiteral("301\u2013400 of 450"));
    EXPECT_EQ(grid(tab)->grid()->cellText(449, QStringLiteral("id")), QStringLiteral("b449"));
    saveScreenshot(&window, QStringLiteral("firestore_grid"));

    std::vector<Json> queries = runQueries();
    ASSERT_EQ(queries.size(), 3u);
    const std::string root = "projects/browser-demo/databases/(default)/documents/big/";
    for (size_t i = 0; i < 3; ++i) {
        const Json& q = queries[i]["structuredQuery"];
        EXPECT_EQ(q["limit"], 200);
        EXPECT_EQ(q["from"][0]["collectionId"], "big");
        EXPECT_FALSE(q.contains("where"));
        if (i == 0) {
            EXPECT_EQ(q["offset"], 0);
            EXPECT_FALSE(q.contains("orderBy"));
            continue;
        }
        // A further batch goes on just after the last document loaded, in
        // the query's full order: no document is read only to be skipped.
        EXPECT_FALSE(q.contains("offset"));
        EXPECT_EQ(q["orderBy"], Json::parse(R"([{"field": {"fieldPath": "__name__"}, "direction": "ASCENDING"}])"));
        const std::string last = root + (i == 1 ? "b199" : "b399");
        EXPECT_EQ(q["startAt"], (Json{{"values", {{{"referenceValue", last}}}}, {"before", false}}));
    }

    // A header click reloads from the start in that order and marks the column.
    before = tab->batchesFinished();
    DataGrid* g = grid(tab)->grid();
    g->headerClicked(g->columnIndex(QStringLiteral("n")));
    ASSERT_TRUE(waitForBatches(tab, before));
    queries = runQueries();
    ASSERT_GE(queries.size(), 4u);
    const Json& orderBy = queries[3]["structuredQuery"]["orderBy"];
    ASSERT_EQ(orderBy.size(), 1u);
    EXPECT_EQ(orderBy[0]["field"]["fieldPath"], "n");
    EXPECT_EQ(orderBy[0]["direction"], "ASCENDING");
    EXPECT_EQ(queries[3]["structuredQuery"]["offset"], 0);
    EXPECT_EQ(grid(tab)->grid()->sortState(QStringLiteral("n")), GridSortState::ascending);
    EXPECT_EQ(pageCount(tab), 2);

    // The refresh button reloads in the server's order.
    before = tab->batchesFinished();
    QTest::mouseClick(tab->findChild<QToolButton*>(QStringLiteral("refreshDocumentsButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForBatches(tab, before));
    queries = runQueries();
    EXPECT_FALSE(queries.back()["structuredQuery"].contains("orderBy"));
    EXPECT_FALSE(tab->state().collectionSort().has_value());
}

// Documents d00000, d00001, ... with a field n in `collection`, by commits of 500.
void writeNumbered(const QString& collection, int count)
{
    for (int start = 0; start < count; start += 500) {
        Json docs = Json::array();
        for (int i = start; i < std::min(count, start + 500); ++i)
            docs.push_back({{"name", QStringLiteral("%1/d%2").arg(collection).arg(i, 5, 10, QLatin1Char('0')).toStdString()},
                {"fields", {{"n", {{"integerValue", std::to_string(i)}}}}}});
        DataTabTest::commitDocuments(docs);
    }
}

TEST_F(DataTabTest, TheCountLineAndThePageBarSayWhatIsShownUpToTheLastPage)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    const struct {
        const char* path;
        int documents;
        int lastPage;
        const char* firstLine;
        const char* lastLine;
    } cases[] = {
        {"paged251", 251, 3, "1\u2013100 of 251", "201\u2013251 of 251"},
        {"paged33052", 33052, 331, "1\u2013100 of 33,052", "33,001\u201333,052 of 33,052"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        writeNumbered(QString::fromLatin1(c.path), c.documents);
        ASSERT_TRUE(select(tab, QString::fromLatin1(c.path)));
        EXPECT_EQ(countText(tab), QString::fromUtf8(c.firstLine));
        auto* bar = qobject_cast<CustomGridPagination*>(grid(tab)->grid()->footer());
        ASSERT_NE(bar, nullptr);
        // The bar knows the last page as soon as the total is counted.
        EXPECT_EQ(bar->totalPage(), c.lastPage);
        EXPECT_EQ(bar->page(), 1);

        // ">|" reads on until the last rows are in, and shows them.
        QTest::mouseClick(bar->findChild<QToolButton*>(QStringLiteral("lastPageButton")), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return grid(tab)->grid()->page() == c.lastPage && !tab->state().batchInFlight(); },
            120000));
        EXPECT_EQ(countText(tab), QString::fromUtf8(c.lastLine));
        DataGrid* g = grid(tab)->grid();
        EXPECT_EQ(g->rowsOnPage(), c.documents - (c.lastPage - 1) * 100);
        EXPECT_EQ(g->cellText(c.documents - 1, QStringLiteral("id")),
            QStringLiteral("d%1").arg(c.documents - 1, 5, 10, QLatin1Char('0')));
        EXPECT_EQ(bar->page(), c.lastPage);
        EXPECT_EQ(bar->totalPage(), c.lastPage);
        EXPECT_TRUE(tab->state().exhausted());
        // Far pages come in a few large reads, never one 200 after another.
        int reads = 0;
        for (const Json& q : runQueries())
            if (q["structuredQuery"]["from"][0]["collectionId"] == c.path) ++reads;
        EXPECT_LE(reads, 2 + c.documents / FirestoreQueryState::kMaxCatchUp);

        // "|<" back to the first rows, without reading anything.
        const int before = tab->batchesFinished();
        QTest::mouseClick(bar->findChild<QToolButton*>(QStringLiteral("firstPageButton")), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(g->page(), 1);
        EXPECT_EQ(countText(tab), QString::fromUtf8(c.firstLine));
        EXPECT_EQ(tab->batchesFinished(), before);
    }
}

TEST_F(DataTabTest, ABatchThatArrivesAfterAnotherSelectionIsDropped)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    emulator->injectFault({{"pathRegex", ":runQuery"}, {"delayMs", 1500}, {"count", 1}});
    const int before = tab->batchesFinished();
    movePage(tab, 2); // asks for offset 200, answered late
    ASSERT_TRUE(waitFor([&] { return runQueries().size() == 2; }));
    ASSERT_EQ(tab->batchesFinished(), before);
    emit tab->sideBar()->nodeClicked(FirebaseList("people", "people", DocumentType::COLLECTION));
    ASSERT_TRUE(waitForBatches(tab, before, 2));

    EXPECT_EQ(tab->state().documents().size(), 2u);
    for (const auto& e : tab->state().documents())
        EXPECT_TRUE(e.document->name->contains(QStringLiteral("/documents/people/")));
    EXPECT_EQ(countText(tab), QStringLiteral("2 Docs"));
    EXPECT_EQ(pageCount(tab), 1);
    const std::vector<Json> queries = runQueries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[1]["structuredQuery"]["startAt"]["values"][0]["referenceValue"],
        "projects/browser-demo/databases/(default)/documents/big/b199");
    EXPECT_EQ(queries[2]["structuredQuery"]["from"][0]["collectionId"], "people");
}

TEST_F(DataTabTest, CountsDocumentsAndOpensTheFormPlaces)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    const struct {
        const char* path;
        const char* count;
        bool noData;
    } cases[] = {{"nothing", "0 Docs", true}, {"single", "1 Doc", false}, {"people", "2 Docs", false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(select(tab, QString::fromLatin1(c.path))) << c.path;
        EXPECT_EQ(countText(tab), QString::fromLatin1(c.count)) << c.path;
        EXPECT_EQ(visibleChild<QLabel>(tab, QStringLiteral("noDataText")) != nullptr, c.noData) << c.path;
    }
    // people: disjoint fields give four field columns, each row "-" where it lacks one.
    DataGrid* g = grid(tab)->grid();
    EXPECT_EQ(g->cellText(0, QStringLiteral("age")), QStringLiteral("-"));
    EXPECT_EQ(g->cellText(1, QStringLiteral("age")), QStringLiteral("31"));
    EXPECT_EQ(g->cellText(1, QStringLiteral("name")), QStringLiteral("-"));
    QStringList filterable;
    for (const auto& f : tab->tableController()->filterFields()) filterable << f.fieldPath;
    EXPECT_EQ(filterable, (QStringList{"name", "note", "age", "city"}));

    ASSERT_TRUE(clickCellButton(tab, 1, QStringLiteral("edit")));
    EXPECT_EQ(tab->view(), FirestoreView::EDIT_DOCUMENT);
    auto* form = visibleChild<AddCollectionDialog>(tab, QStringLiteral("addCollectionDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("formTitle"))->text(), QStringLiteral("EDIT DOCUMENT"));
    EXPECT_EQ(tab->editElement(), 1);
    ASSERT_EQ(form->collection().documents.size(), 1u);
    EXPECT_EQ(form->collection().documents[0]->id, QStringLiteral("p2"));
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("formBackButton")), Qt::LeftButton);
    EXPECT_EQ(tab->view(), FirestoreView::DATA_VIEW);
    QCoreApplication::processEvents();
    ASSERT_NE(tab->dataTabs(), nullptr);

    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("addDocumentButton")), Qt::LeftButton);
    EXPECT_EQ(tab->view(), FirestoreView::ADD_DOCUMENT);
    form = visibleChild<AddCollectionDialog>(tab, QStringLiteral("addCollectionDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("formTitle"))->text(), QStringLiteral("ADD DOCUMENT"));
    emit form->closed();
    QCoreApplication::processEvents();

    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("filtersButton")), Qt::LeftButton);
    EXPECT_NE(overlay(QStringLiteral("collectionFilter")), nullptr);
    app->closeOverlayOf(overlay(QStringLiteral("collectionFilter")));

    // The root: the card opens the new-collection place.
    emit tab->sideBar()->nodeClicked(FirebaseList("Firestore", "", DocumentType::FIRESTORE));
    QCoreApplication::processEvents();
    auto* card = visibleChild<QPushButton>(tab, QStringLiteral("addCollectionCard"));
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_EQ(tab->view(), FirestoreView::ADD_COLLECTION);
}

TEST_F(DataTabTest, DeleteShowsTheServiceErrorOrReloadsWithoutSort)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("doomed")));
    ASSERT_EQ(countText(tab), QStringLiteral("2 Docs"));

    emulator->injectFault({{"pathRegex", ":commit"}, {"status", 500},
        {"body", R"({"error": {"code": 500, "message": "Deletes are switched off", "status": "INTERNAL"}})"}});
    int before = tab->batchesFinished();
    ASSERT_TRUE(clickCellButton(tab, 0, QStringLiteral("delete")));
    QWidget* dialog = overlay(QStringLiteral("deleteDocumentDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(findByText(dialog, QStringLiteral("Are you sure?")), nullptr);
    EXPECT_NE(findByText(dialog, QStringLiteral("This action can not be reverted.")), nullptr);
    // The document and its collection are named on a line of their own.
    auto* subject = dialog->findChild<QLabel*>(QStringLiteral("deleteSubjectText"));
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->text(), QStringLiteral("Document \"d1\" in doomed will be deleted."));
    saveScreenshot(dialog, QStringLiteral("firestore_delete_confirmation"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("deleteConfirmButton")), Qt::LeftButton);
    // The service's sentence in plain words: no exception name, code or JSON.
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    EXPECT_EQ(bannerText(),
        QStringLiteral("Firestore did not answer (500: Deletes are switched off). Try again in a moment. It was read "
                       "again: the document is still there, so it was not deleted."));
    EXPECT_EQ(tab->batchesFinished(), before);
    EXPECT_EQ(countText(tab), QStringLiteral("2 Docs"));
    app->hideBanner();

    // Cancel leaves everything as it is.
    emulator->clearFaults();
    ASSERT_TRUE(clickCellButton(tab, 0, QStringLiteral("delete")));
    ASSERT_TRUE(waitFor([&] { return overlay(QStringLiteral("deleteDocumentDialog")) != nullptr; }))
        << "the delete button opened no confirmation dialog";
    QTest::mouseClick(
        overlay(QStringLiteral("deleteDocumentDialog"))->findChild<QPushButton*>("deleteCancelButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return overlay(QStringLiteral("deleteDocumentDialog")) == nullptr; }));

    // Sorted, then deleted: the reload drops the sort.
    grid(tab)->grid()->headerClicked(grid(tab)->grid()->columnIndex(QStringLiteral("x")));
    ASSERT_TRUE(waitForBatches(tab, before));
    ASSERT_TRUE(tab->state().collectionSort().has_value());
    before = tab->batchesFinished();
    ASSERT_TRUE(clickCellButton(tab, 0, QStringLiteral("delete")));
    ASSERT_TRUE(waitFor([&] { return overlay(QStringLiteral("deleteDocumentDialog")) != nullptr; }))
        << "the delete button opened no confirmation dialog";
    QTest::mouseClick(overlay(QStringLiteral("deleteDocumentDialog"))->findChild<QPushButton*>("deleteConfirmButton"),
        Qt::LeftButton);
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(countText(tab), QStringLiteral("1 Doc"));
    EXPECT_FALSE(tab->state().collectionSort().has_value());
    EXPECT_EQ(overlay(QStringLiteral("deleteDocumentDialog")), nullptr);
    EXPECT_TRUE(bannerText().isEmpty());
    bool deleted = false;
    for (const Json& entry : emulator->requestLog())
        if (entry["path"].get<std::string>().find(":commit") != std::string::npos
            && entry["body"].dump().find("doomed/d1") != std::string::npos)
            deleted = true;
    EXPECT_TRUE(deleted);

    // A delete carried out whose answer is lost: read again, the document is
    // gone, so the delete is reported done and the collection reloads.
    emulator->injectFault({{"pathRegex", ":commit"}, {"afterApply", true}, {"closeConnection", true}});
    before = tab->batchesFinished();
    ASSERT_TRUE(clickCellButton(tab, 0, QStringLiteral("delete")));
    ASSERT_TRUE(waitFor([&] { return overlay(QStringLiteral("deleteDocumentDialog")) != nullptr; }));
    QTest::mouseClick(overlay(QStringLiteral("deleteDocumentDialog"))->findChild<QPushButton*>("deleteConfirmButton"),
        Qt::LeftButton);
    ASSERT_TRUE(waitForBatches(tab, before)) << bannerText().toStdString();
    EXPECT_EQ(countText(tab), QStringLiteral("0 Docs"));
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
}

TEST_F(DataTabTest, AFailedQueryShowsTheErrorAndKeepsTheDocuments)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("people")));
    const struct {
        const char* name;
        Json fault;
        const char* expected; // part of the banner text; "" for any text
    } cases[] = {
        {"500 with an error body",
            {{"pathRegex", ":runQuery"}, {"status", 500},
                {"body", R"({"error": {"code": 500, "message": "Query engine down", "status": "INTERNAL"}})"}},
            "Query engine down"},
        {"a reply that is not JSON",
            {{"pathRegex", ":runQuery"}, {"status", 502}, {"body", "<html>Bad gateway</html>"},
                {"contentType", "text/html"}},
            ""},
        {"a closed connection", {{"pathRegex", ":runQuery"}, {"closeConnection", true}}, ""},
    };
    for (const auto& c : cases) {
        emulator->clearFaults();
        // More than one: the network layer resends a request once when a kept-alive connection closes.
        Json fault = c.fault;
        fault["count"] = 3;
        emulator->injectFault(fault);
        const int before = tab->batchesFinished();
        QTest::mouseClick(tab->findChild<QToolButton*>(QStringLiteral("refreshDocumentsButton")), Qt::LeftButton);
        ASSERT_TRUE(waitForBatches(tab, before)) << c.name;
        EXPECT_FALSE(bannerText().isEmpty()) << c.name;
        EXPECT_TRUE(bannerText().contains(QString::fromLatin1(c.expected)))
            << c.name << ": " << bannerText().toStdString();
        EXPECT_EQ(countText(tab), QStringLiteral("2 Docs")) << c.name;
        EXPECT_EQ(grid(tab)->grid()->rowCount(), 2) << c.name;
        app->hideBanner();
    }
}

TEST_F(DataTabTest, AQueryThatNeedsAnIndexShowsTheWholeLinkOverTheRowsBefore)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("people")));
    // What the service streams back for a query without its composite index.
    const std::string link = "https://console.firebase.google.com/v1/r/project/browser-demo/firestore/"
                             "indexes?create_composite=Ckxwcm9qZWN0cy9icm93c2VyLWRlbW8vZGF0YWJhc2VzLyhkZWZhdWx0KS9jb2"
                             "xsZWN0aW9uR3JvdXBzL3Blb3BsZS9pbmRleGVzL18QARoICgRjaXR5EAEaBwoDYWdlEAIaDAoIX19uYW1lX18QAg";
    const Json body = Json::array({{{"error",
        {{"code", 400}, {"message", "The query requires an index. You can create it here: " + link},
            {"status", "FAILED_PRECONDITION"}}}}});
    emulator->injectFault({{"pathRegex", ":runQuery"}, {"status", 400}, {"body", body.dump()}, {"count", 1}});
    const int before = tab->batchesFinished();
    tab->applyFilter(Json::parse(R"({"fieldFilter": {"field": {"fieldPath": "city"}, "op": "EQUAL",
        "value": {"stringValue": "Paris"}}})"));
    ASSERT_TRUE(waitForBatches(tab, before));

    const QString whole = QString::fromStdString(link);
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    EXPECT_TRUE(bannerText().contains(QStringLiteral("<a href=\"") + whole + QStringLiteral("\""))) << bannerText().toStdString();
    EXPECT_FALSE(bannerText().contains(QChar(0x2026)));
    auto* copy = app->banner()->findChild<QPushButton*>(QStringLiteral("errorBannerCopyLink"));
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->isVisible());
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);

    // The rows of the query before stay, marked as its own.
    EXPECT_EQ(grid(tab)->grid()->rowCount(), 2);
    QWidget* bar = tab->dataTabs()->queryFailureBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    const QString marked = bar->findChild<QLabel*>(QStringLiteral("queryFailureText"))->text();
    EXPECT_TRUE(marked.contains(QStringLiteral("These rows belong to the previous query"))) << marked.toStdString();
    EXPECT_TRUE(marked.contains(QStringLiteral("<a href=\"") + whole + QStringLiteral("\""))) << marked.toStdString();
    auto* copyHere = bar->findChild<QPushButton*>(QStringLiteral("copyLinkButton"));
    ASSERT_NE(copyHere, nullptr);
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copyHere, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);
    saveScreenshot(&window, QStringLiteral("firestore_index_needed"));
    app->hideBanner();

    // The next query that works takes the mark away.
    const int again = tab->batchesFinished();
    tab->applyFilter(Json::object());
    ASSERT_TRUE(waitForBatches(tab, again));
    EXPECT_FALSE(tab->dataTabs()->queryFailureBar()->isVisible());
}

TEST_F(DataTabTest, AFailedLoadOfAnotherCollectionShowsNoRowsOfTheOneBefore)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("doomed")));
    emulator->injectFault({{"pathRegex", ":runQuery"}, {"status", 503}, {"count", 3},
        {"body", R"({"error": {"code": 503, "message": "The service is currently unavailable.",
            "status": "UNAVAILABLE"}})"}});
    ASSERT_TRUE(select(tab, QStringLiteral("people")));
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("collectionPathLabel"))->text(), QStringLiteral("people"));
    auto* failure = visibleChild<QLabel>(tab, QStringLiteral("collectionLoadFailureText"));
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->text().contains(QStringLiteral("503"))) << failure->text().toStdString();
    EXPECT_TRUE(failure->text().contains(QStringLiteral("The service is currently unavailable")));
    EXPECT_FALSE(failure->text().contains(QStringLiteral("Exception"))) << failure->text().toStdString();
    EXPECT_TRUE(tab->state().documents().empty());
    EXPECT_TRUE(!tab->dataTabs() || !tab->dataTabs()->isVisible());
    // Nothing of "doomed" can be edited while "people" is on screen.
    tab->editDocument(0);
    EXPECT_EQ(tab->view(), FirestoreView::DATA_VIEW);
    for (const Json& entry : emulator->requestLog())
        EXPECT_EQ(entry["path"].get<std::string>().find(":commit"), std::string::npos) << entry["path"];

    emulator->clearFaults();
    const int before = tab->batchesFinished();
    QTest::mouseClick(visibleChild<QPushButton>(tab, QStringLiteral("retryLoadButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(countText(tab), QStringLiteral("2 Docs"));
    EXPECT_EQ(grid(tab)->grid()->cellText(0, QStringLiteral("id")), QStringLiteral("p1"));
    EXPECT_EQ(visibleChild<QWidget>(tab, QStringLiteral("collectionLoadFailure")), nullptr);
}

TEST_F(DataTabTest, ASortBelongsToItsCollectionAndIsShown)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    int before = tab->batchesFinished();
    DataGrid* g = grid(tab)->grid();
    g->headerClicked(g->columnIndex(QStringLiteral("n")));
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(countText(tab), QStringLiteral("1\u2013100 of 450, sorted by n (ascending)"));

    // "people" has no field n: sorted by it, it would show nothing.
    ASSERT_TRUE(select(tab, QStringLiteral("people")));
    EXPECT_FALSE(runQueries().back()["structuredQuery"].contains("orderBy"));
    EXPECT_EQ(countText(tab), QStringLiteral("2 Docs"));
}

TEST_F(DataTabTest, AFailedFurtherBatchOffersRetry)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    emulator->injectFault({{"pathRegex", ":runQuery"}, {"status", 500}, {"count", 3},
        {"body", R"({"error": {"code": 500, "message": "Backend hiccup", "status": "INTERNAL"}})"}});
    int before = tab->batchesFinished();
    movePage(tab, 2);
    ASSERT_TRUE(waitForBatches(tab, before));
    QWidget* bar = tab->dataTabs()->moreFailureBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(countText(tab), QStringLiteral("101\u2013200 of 450"));

    emulator->clearFaults();
    before = tab->batchesFinished();
    QTest::mouseClick(bar->findChild<QPushButton*>(QStringLiteral("retryMoreButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(countText(tab), QStringLiteral("101\u2013200 of 450"));
    EXPECT_EQ(tab->state().documents().size(), 400u);
    EXPECT_FALSE(bar->isVisible());
}

// Saves of the edit form: each writes over the document it was opened from,
// and only while nobody else has changed it since.
TEST_F(DataTabTest, EditsNeverUndoAnotherSave)
{
    const QString path = QStringLiteral("/v1/projects/%1/databases/(default)/documents/edits/e1").arg(kProject);
    auto stored = [&] {
        QByteArray reply;
        if (emulator->request("GET", path, {}, &reply) != 200) return Json();
        return Json::parse(reply.toStdString()).value("fields", Json::object());
    };
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("edits")));
    // Opens the form from the grid's row, sets one field and saves.
    auto editAndSave = [&](const char* key, const char* text) -> AddCollectionDialog* {
        tab->editDocument(0);
        auto* form = visibleChild<AddCollectionDialog>(tab, QStringLiteral("addCollectionDialog"));
        if (!form) return nullptr;
        for (const auto& field : form->collection().documents[0]->fields)
            if (field->key == QLatin1String(key)) field->setText(QString::fromLatin1(text));
        form->updateState();
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
        return form;
    };

    // Two saves in a row: the second starts from what the first stored.
    for (const auto& [key, text] : {std::pair{"s", "second"}, std::pair{"t", "changed"}}) {
        const int rereads = tab->rereadsFinished();
        ASSERT_NE(editAndSave(key, text), nullptr);
        ASSERT_TRUE(waitFor([&] { return tab->view() == FirestoreView::DATA_VIEW; })) << bannerText().toStdString();
        ASSERT_TRUE(waitFor([&] { return tab->rereadsFinished() > rereads; }));
        EXPECT_EQ(grid(tab)->grid()->cellText(0, QString::fromLatin1(key)), QString::fromLatin1(text));
    }
    EXPECT_EQ(stored()["s"]["stringValue"], "second");
    EXPECT_EQ(stored()["t"]["stringValue"], "changed");

    // Someone else writes the document while the form is open: nothing is
    // written, the form keeps the user's value and offers the stored one.
    ASSERT_EQ(emulator->request(
                  "PATCH", path, R"({"fields": {"s": {"stringValue": "theirs"}, "t": {"stringValue": "changed"}}})"),
        200);
    app->hideBanner();
    AddCollectionDialog* form = editAndSave("s", "mine");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    EXPECT_TRUE(bannerText().contains(QStringLiteral("changed elsewhere"))) << bannerText().toStdString();
    EXPECT_EQ(tab->view(), FirestoreView::EDIT_DOCUMENT);
    EXPECT_EQ(stored()["s"]["stringValue"], "theirs");
    Json lastWrite;
    for (const Json& entry : emulator->requestLog())
        if (entry["path"].get<std::string>().find(":commit") != std::string::npos)
            lastWrite = Json::parse(entry["body"].get<std::string>())["writes"][0];
    EXPECT_TRUE(lastWrite.contains("currentDocument")) << lastWrite.dump();
    QString kept;
    for (const auto& field : form->collection().documents[0]->fields)
        if (field->key == QLatin1String("s")) kept = field->displayValue();
    EXPECT_EQ(kept, QStringLiteral("mine"));

    QPushButton* reload = form->reloadButton();
    ASSERT_TRUE(reload->isVisible());
    const int rereads = tab->rereadsFinished();
    QTest::mouseClick(reload, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tab->rereadsFinished() > rereads; }));
    auto* fresh = visibleChild<AddCollectionDialog>(tab, QStringLiteral("addCollectionDialog"));
    ASSERT_NE(fresh, nullptr);
    QString shown;
    for (const auto& field : fresh->collection().documents[0]->fields)
        if (field->key == QLatin1String("s")) shown = field->displayValue();
    EXPECT_EQ(shown, QStringLiteral("theirs"));
    EXPECT_EQ(tab->state().documents()[0].document->fields->at("s").dump(), R"({"stringValue":"theirs"})");

    // A write whose answer never comes is read back before anything is said:
    // one that never reached the service was not saved, and the form stays...
    for (const auto& field : fresh->collection().documents[0]->fields)
        if (field->key == QLatin1String("s")) field->setText(QStringLiteral("ours"));
    fresh->updateState();
    emulator->injectFault({{"pathRegex", ":commit"}, {"closeConnection", true}});
    app->hideBanner();
    QTest::mouseClick(fresh->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    EXPECT_TRUE(bannerText().contains(QStringLiteral("it was not saved"))) << bannerText().toStdString();
    EXPECT_EQ(tab->view(), FirestoreView::EDIT_DOCUMENT);
    EXPECT_EQ(stored()["s"]["stringValue"], "theirs");
    // ...while one the service carried out before its answer was lost is saved.
    emulator->injectFault({{"pathRegex", ":commit"}, {"afterApply", true}, {"closeConnection", true}});
    app->hideBanner();
    QTest::mouseClick(fresh->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tab->view() == FirestoreView::DATA_VIEW; })) << bannerText().toStdString();
    EXPECT_EQ(stored()["s"]["stringValue"], "ours");
    EXPECT_FALSE(bannerText().contains(QStringLiteral("may or may not"))) << bannerText().toStdString();
    emulator->clearFaults();
}

TEST_F(DataTabTest, ExportsTheLoadedRowsToCsv)
{
    QTemporaryDir downloads;
    CollectionData::setDownloadDirectory(downloads.path());
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("people")));
    // A hidden column is left out.
    grid(tab)->grid()->setColumnHidden(QStringLiteral("updateTime"), true);
    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("exportCsvButton")), Qt::LeftButton);
    const QString path = QDir(downloads.path()).filePath(QStringLiteral("documents.csv"));
    ASSERT_TRUE(waitFor([&] { return !snackText().isEmpty(); }));
    EXPECT_TRUE(snackText().startsWith(QStringLiteral("File saved in downloads!")));
    EXPECT_TRUE(snackText().contains(QStringLiteral("documents.csv")));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    const QList<QByteArray> records = csv.split('\r');
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0], QByteArray(R"("Id","name","note","age","city","Read Time","Create Time")"));
    // The values of the documents: a field a document lacks is an empty field, not the grid's "-".
    EXPECT_TRUE(records[1].startsWith("\n\"p1\",\"Ann\",\"say \"\"hi\"\", then\nleave\",,,\"20"))
        << records[1].toStdString();
    EXPECT_TRUE(records[2].startsWith("\n\"p2\",,,\"31\",\"Paris\",\"20")) << records[2].toStdString();
    EXPECT_TRUE(records[2].endsWith("Z\"")) << records[2].toStdString();
    EXPECT_FALSE(csv.endsWith('\n'));

    // A downloads folder that is not there yet is made and gets the file.
    const QString missing = QDir(downloads.path()).filePath(QStringLiteral("missing/deeper"));
    CollectionData::setDownloadDirectory(missing);
    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("exportCsvButton")), Qt::LeftButton);
    const QString made = QDir(missing).filePath(QStringLiteral("documents.csv"));
    ASSERT_TRUE(waitFor([&] { return snackText().contains(QDir::toNativeSeparators(made)); }))
        << snackText().toStdString() << " / " << bannerText().toStdString();
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
    QFile madeFile(made);
    ASSERT_TRUE(madeFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(madeFile.readAll(), csv);

    // A folder that cannot be made (under a regular file): the reason is
    // shown and no file appears.
    const QString blocker = QDir(downloads.path()).filePath(QStringLiteral("a-file"));
    {
        QFile plain(blocker);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write("not a folder");
    }
    const QString impossible = QDir(blocker).filePath(QStringLiteral("deeper"));
    CollectionData::setDownloadDirectory(impossible);
    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("exportCsvButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    EXPECT_TRUE(bannerText().startsWith(QStringLiteral("Could not save"))) << bannerText().toStdString();
    EXPECT_TRUE(bannerText().contains(QStringLiteral("documents.csv"))) << bannerText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(impossible).filePath(QStringLiteral("documents.csv"))));
    EXPECT_TRUE(QFileInfo(blocker).isFile());
    CollectionData::setDownloadDirectory(QString());
}

TEST_F(DataTabTest, FieldsNamedLikeTheFixedColumnsAreShownSortedAndExported)
{
    QTemporaryDir downloads;
    CollectionData::setDownloadDirectory(downloads.path());
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("clash")));
    DataGrid* g = grid(tab)->grid();
    EXPECT_EQ(g->cellText(0, QStringLiteral("id")), QStringLiteral("c1"));
    EXPECT_EQ(g->cellText(0, QStringLiteral("__id__")), QStringLiteral("mine"));
    EXPECT_EQ(g->cellText(1, QStringLiteral("__updateTime__")), QStringLiteral("3"));
    EXPECT_NE(g->cellText(0, QStringLiteral("updateTime")), QStringLiteral("5"));

    // Sorting by the user's field sends the field's own name.
    const int before = tab->batchesFinished();
    g->headerClicked(g->columnIndex(QStringLiteral("__updateTime__")));
    ASSERT_TRUE(waitForBatches(tab, before));
    const std::vector<Json> queries = runQueries();
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries.back()["structuredQuery"]["orderBy"][0]["field"]["fieldPath"], "updateTime");
    g = grid(tab)->grid();
    EXPECT_EQ(g->cellText(0, QStringLiteral("id")), QStringLiteral("c2"));
    EXPECT_EQ(g->sortState(QStringLiteral("__updateTime__")), GridSortState::ascending);

    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("exportCsvButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !snackText().isEmpty(); }));
    QFile file(QDir(downloads.path()).filePath(QStringLiteral("documents.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = file.readAll().split('\r');
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0],
        QByteArray(R"csv("Id","updateTime (field)","id (field)","Read Time","Create Time","Update Time")csv"));
    EXPECT_TRUE(records[2].startsWith("\n\"c1\",\"5\",\"mine\",\"")) << records[2].toStdString();
    CollectionData::setDownloadDirectory(QString());
}

TEST_F(DataTabTest, JsonViewAndDetailDialog)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("kinds")));
    DataGrid* g = grid(tab)->grid();
    EXPECT_EQ(g->cellText(0, QStringLiteral("big")), QStringLiteral("9007199254740993"));
    EXPECT_EQ(g->cellText(0, QStringLiteral("notANumber")), QStringLiteral("NaN"));
    EXPECT_EQ(g->cellText(0, QStringLiteral("raw")), QStringLiteral("bytes (3) AAEC"));
    EXPECT_EQ(g->cellText(0, QStringLiteral("empty")), QStringLiteral("[]"));
    EXPECT_EQ(g->cellText(0, QStringLiteral("nothing")), QStringLiteral("null"));
    EXPECT_EQ(g->cellText(0, QStringLiteral("where")), QStringLiteral("[48.85° N, 2.35° E]"));
    EXPECT_EQ(g->cellText(0, QStringLiteral("nested")), QStringLiteral("{list: [1, {deep: \"yes\"}]}"));
    EXPECT_EQ(g->cellText(0, QStringLiteral("when")), QStringLiteral("2024-03-04T17:06:07.123456Z"));
    // A null is drawn apart from texts: in its column's null style (grey italic).
    {
        QTableView* cells = nullptr;
        g->cellRect(0, QStringLiteral("nothing"), &cells);
        ASSERT_NE(cells, nullptr);
        const QModelIndex nothing = g->model()->index(0, g->columnIndex(QStringLiteral("nothing")));
        const QModelIndex text = g->model()->index(0, g->columnIndex(QStringLiteral("text")));
        auto* delegate = qobject_cast<DataGridDelegate*>(cells->itemDelegateForIndex(nothing));
        ASSERT_NE(delegate, nullptr);
        const std::optional<GridTextStyle>& nullStyle = delegate->styleOf(g->columns()[size_t(nothing.column())], nothing);
        ASSERT_TRUE(nullStyle.has_value());
        EXPECT_TRUE(nullStyle->italic);
        const std::optional<GridTextStyle>& textStyle = delegate->styleOf(g->columns()[size_t(text.column())], text);
        EXPECT_FALSE(textStyle && textStyle->italic);
    }

    QTableView* view = nullptr;
    const QRect cell = g->cellRect(0, QStringLiteral("id"), &view);
    ASSERT_NE(view, nullptr);
    const QPoint pos = cell.center() + QPoint(cell.width() / 4, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, pos);
    ASSERT_TRUE(waitFor([&] { return overlay(QStringLiteral("documentDetailDialog")) != nullptr; }));
    QWidget* dialog = overlay(QStringLiteral("documentDetailDialog"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("documentDetailTitle"))->text(),
        QStringLiteral("Document: projects/browser-demo/databases/(default)/documents/kinds/k1"));
    auto* detail = dialog->findChild<JsonViewer*>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->json()["k1"]["big"], 9007199254740993LL);
    QCoreApplication::processEvents();
    saveScreenshot(&window, QStringLiteral("firestore_detail_dialog"));
    app->closeOverlayOf(dialog);

    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("jsonViewTab")), Qt::LeftButton);
    JsonViewer* json = tab->dataTabs()->jsonViewer();
    ASSERT_NE(json, nullptr);
    // The kinds JSON lacks are labelled leaves, never texts or maps; null is JSON's null.
    const auto leaf = [&](const char* field) {
        const std::optional<LabelledLeaf> l = readLabelledLeaf(json->json()["k1"][field]);
        return l ? l->label + QStringLiteral(": ") + l->text : QStringLiteral("<not a leaf>");
    };
    EXPECT_EQ(leaf("ref"), QStringLiteral("Reference: projects/browser-demo/databases/(default)/documents/people/p1"));
    EXPECT_EQ(leaf("raw"), QStringLiteral("Bytes (3): AAEC"));
    EXPECT_EQ(leaf("where"), QStringLiteral("GeoPoint: [48.85° N, 2.35° E]"));
    EXPECT_EQ(leaf("when"), QStringLiteral("Timestamp: 2024-03-04T17:06:07.123456Z"));
    EXPECT_TRUE(json->json()["k1"]["nothing"].is_null());
    EXPECT_EQ(json->json()["k1"]["empty"].dump(), "[]");
    QCoreApplication::processEvents();
    saveScreenshot(&window, QStringLiteral("firestore_json_view"));

    // A reload puts "Loading" in place of the views, then shows the table
    // view again with the rows of the new answer.
    const int before = tab->batchesFinished();
    QTest::mouseClick(tab->findChild<QToolButton*>(QStringLiteral("refreshDocumentsButton")), Qt::LeftButton);
    EXPECT_NE(visibleChild<QLabel>(tab, QStringLiteral("loadingText")), nullptr);
    EXPECT_EQ(visibleChild<CollectionDataTabs>(tab, QStringLiteral("collectionDataTabs")), nullptr);
    ASSERT_TRUE(waitForBatches(tab, before));
    EXPECT_EQ(visibleChild<QLabel>(tab, QStringLiteral("loadingText")), nullptr);
    EXPECT_EQ(tab->dataTabs()->selected(), CollectionViewTabs::TABLE_VIEW);
    ASSERT_NE(grid(tab), nullptr);
    EXPECT_TRUE(grid(tab)->isVisible());
    EXPECT_EQ(grid(tab)->grid()->rowCount(), documentCount(tab->state().documents()));
    EXPECT_EQ(grid(tab)->grid()->cellText(0, QStringLiteral("id")), QStringLiteral("k1"));
}

TEST_F(DataTabTest, BidiControlsInNamesAreDrawnAsMarksAndKeptInTheData)
{
    // A document whose id and one field name hold a right-to-left override:
    // drawn as is, "uni\u202ERTL" would read "uniLTR".
    const QString id = QStringLiteral("uni\u202ERTL");
    const QString field = QStringLiteral("na\u202Eme");
    const Json body = {{"fields", {{field.toStdString(), {{"stringValue", "x"}}}}}};
    ASSERT_EQ(emulator->request("PATCH",
                  QStringLiteral("/v1/projects/%1/databases/(default)/documents/bidi/%2")
                      .arg(kProject, QString::fromLatin1(QUrl::toPercentEncoding(id))),
                  QByteArray::fromStdString(body.dump())),
        200);

    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("bidi")));
    DataGrid* g = grid(tab)->grid();
    ASSERT_EQ(g->rowCount(), 1);
    const int idColumn = g->columnIndex(QStringLiteral("id"));
    const int fieldColumn = g->columnIndex(field);
    ASSERT_GE(fieldColumn, 0);
    // What is drawn shows the marks; the cells behind (copy, CSV, delete) keep the name.
    EXPECT_EQ(g->model()->index(0, idColumn).data(Qt::DisplayRole).toString(), QStringLiteral("uni<U+202E>RTL"));
    EXPECT_EQ(g->cellText(0, idColumn), id);
    EXPECT_EQ(g->model()->headerData(fieldColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
        QStringLiteral("na<U+202E>me"));
    EXPECT_EQ(g->column(field)->title, field);
    EXPECT_EQ(g->model()->index(0, fieldColumn).data(Qt::DisplayRole).toString(), QStringLiteral("x"));

    // The detail dialog's title and its JSON keys.
    QTableView* view = nullptr;
    const QRect cell = g->cellRect(0, QStringLiteral("id"), &view);
    ASSERT_NE(view, nullptr);
    const QPoint pos = cell.center() + QPoint(cell.width() / 4, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, pos);
    ASSERT_TRUE(waitFor([&] { return overlay(QStringLiteral("documentDetailDialog")) != nullptr; }));
    QWidget* dialog = overlay(QStringLiteral("documentDetailDialog"));
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("documentDetailTitle"))
                    ->text()
                    .endsWith(QStringLiteral("/documents/bidi/uni<U+202E>RTL")));
    auto* detail = dialog->findChild<JsonViewer*>();
    ASSERT_NE(detail, nullptr);
    // Under the root object: the document, then its field.
    const QModelIndex document = detail->model()->index(0, 0, detail->model()->index(0, 0));
    EXPECT_EQ(document.data(JsonTreeModel::KeyRole).toString(), QStringLiteral("uni<U+202E>RTL"));
    EXPECT_EQ(
        detail->model()->index(0, 0, document).data(JsonTreeModel::KeyRole).toString(), QStringLiteral("na<U+202E>me"));
    EXPECT_EQ(detail->json().begin().key(), id.toStdString());
    app->closeOverlayOf(dialog);

    // The sidebar names the collection's documents as drawn, too.
    FirebaseTreeModel model({std::make_shared<FirebaseList>(id, QStringLiteral("bidi/") + id, DocumentType::DOCUMENT)});
    EXPECT_EQ(model.index(0, 0).data(Qt::DisplayRole).toString(), QStringLiteral("uni<U+202E>RTL"));
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("bidi/uni<U+202E>RTL"));
}

TEST_F(DataTabTest, ClosingTheTabWhileAQueryIsOnItsWay)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("people")));
    emulator->injectFault({{"pathRegex", ":runQuery"}, {"status", 500}, {"delayMs", 1000},
        {"body", R"({"error": {"code": 500, "message": "Too late", "status": "INTERNAL"}})"}});
    int replies = 0;
    QObject::connect(
        sharedNetworkAccessManager(), &QNetworkAccessManager::finished, &window, [&](QNetworkReply* reply) {
            if (reply->url().path().contains(QStringLiteral(":runQuery"))) ++replies;
        });
    QTest::mouseClick(tab->findChild<QToolButton*>(QStringLiteral("refreshDocumentsButton")), Qt::LeftButton);
    QPointer<FirestoreDataTab> guard(tab);
    home()->closeTab(0);
    ASSERT_TRUE(waitFor([&] { return replies > 0; }));
    ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
}

// The query on its way when the tab is closed is aborted at once, not left
// to be answered (the emulator sits on it far longer than the wait) into a
// screen that is gone.
TEST_F(DataTabTest, ClosingTheTabAbortsTheQueryOnItsWay)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("people")));
    emulator->injectFault({{"pathRegex", ":runQuery$"}, {"delayMs", 45000}});
    std::optional<QNetworkReply::NetworkError> ended;
    QObject::connect(
        sharedNetworkAccessManager(), &QNetworkAccessManager::finished, &window, [&](QNetworkReply* reply) {
            if (reply->url().path().contains(QStringLiteral(":runQuery"))) ended = reply->error();
        });
    QTest::mouseClick(tab->findChild<QToolButton*>(QStringLiteral("refreshDocumentsButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        for (const Json& entry : emulator->requestLog())
            if (entry["path"].get<std::string>().find(":runQuery") != std::string::npos) return true;
        return false;
    })) << "the query never reached the emulator";
    QPointer<FirestoreDataTab> gone(tab);
    home()->closeTab(0);
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); })) << "the query was left to be answered";
    EXPECT_EQ(*ended, QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
}

} // namespace
} // namespace vantrel::test
