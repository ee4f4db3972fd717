// The project sidebar against the emulator: what the tree holds once it has
// loaded, what a click loads, and which requests it makes (read back from the
// emulator's log) when refreshes and clicks overlap, listings fail or the
// sidebar goes away while they run.
#include <QTest>
#include <QToolButton>

#include "admin/firestore/collection_reference.h"
#include "admin/firestore/document_reference.h"
#include "browser_fixture.h"
#include "firestore/firebase_tree_model.h"
#include "firestore/project_side_bar.h"
#include "firestore_model/firestore_error_text.h"
#include "widgets/tree_row_view.h"

namespace vantrel::test {
namespace {

// Faults match the path without its query; the log holds it with "?alt=json".
const QString kListRootFault = QStringLiteral("/documents:listCollectionIds$");
const QString kListRoot = QStringLiteral("/documents:listCollectionIds\\?");
// listDocuments of a collection path, e.g. "users" or "users/alice/orders".
QString listDocumentsOf(const QString& collection)
{
    return QStringLiteral("/documents/") + QRegularExpression::escape(collection) + QStringLiteral("\\?");
}

QStringList labels(const std::vector<FirebaseListPtr>& nodes)
{
    QStringList out;
    for (const auto& node : nodes) out << node->label;
    return out;
}

class ProjectSideBarTest : public BrowserFixture {
protected:
    ProjectSideBar* makeSideBar()
    {
        sideBar = new ProjectSideBar(firestore(), QString());
        host->host(sideBar);
        host->show();
        return sideBar;
    }

    // The top-level listing and every children load have ended.
    bool settled() const
    {
        if (sideBar->isLoading()) return false;
        std::vector<FirebaseListPtr> stack{sideBar->firestoreNode()};
        while (!stack.empty()) {
            FirebaseListPtr node = stack.back();
            stack.pop_back();
            if (sideBar->isFetching(node.get())) return false;
            stack.insert(stack.end(), node->children.begin(), node->children.end());
        }
        return true;
    }
    bool waitSettled(int timeoutMs = 30000)
    {
        return waitFor([this] { return !sideBar->firestoreNode()->children.empty() && settled(); }, timeoutMs);
    }

    FirebaseListPtr node(const QString& path) const { return sideBar->model()->findByPath(path); }

    void clickLabel(const QString& path)
    {
        const QModelIndex index = sideBar->model()->indexOf(node(path).get());
        ASSERT_TRUE(index.isValid()) << path.toStdString();
        sideBar->tree()->scrollTo(index);
        const QRect rect = sideBar->tree()->visualRect(index);
        QTest::mouseClick(sideBar->tree()->viewport(), Qt::LeftButton, {},
            QPoint(rect.left() + TreeRowView::arrowSpace + 30, rect.center().y()));
    }
    void clickArrow(const QString& path)
    {
        const QModelIndex index = sideBar->model()->indexOf(node(path).get());
        ASSERT_TRUE(index.isValid()) << path.toStdString();
        QTest::mouseClick(sideBar->tree()->viewport(), Qt::LeftButton, {}, sideBar->tree()->arrowRect(index).center());
    }

    ProjectSideBar* sideBar = nullptr;
};

TEST_F(ProjectSideBarTest, TreeHoldsCollectionsAndTheDocumentsWithSubCollections)
{
    makeSideBar();
    EXPECT_TRUE(sideBar->isLoading());
    EXPECT_TRUE(sideBar->model()->isBusy(sideBar->firestoreNode().get()));
    ASSERT_TRUE(waitSettled());

    const auto& roots = sideBar->model()->roots();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0]->label, "Authentication");
    EXPECT_EQ(roots[0]->path, "Authenticated Users");
    EXPECT_EQ(roots[0]->documentType, DocumentType::FIREAUTH);
    EXPECT_TRUE(roots[0]->children.empty());
    EXPECT_EQ(roots[1]->label, "Firestore");
    EXPECT_FALSE(sideBar->model()->isBusy(roots[1].get()));

    EXPECT_EQ(labels(sideBar->firestoreNode()->children), QStringList({"big", "kinds", "mixed", "users"}));
    // Collections without documents that hold sub-collections have no
    // children and so no arrow; "users" holds alice and the missing ghost.
    for (const QString& path : {"big", "kinds", "mixed"}) {
        EXPECT_TRUE(node(path)->children.empty()) << path.toStdString();
        EXPECT_FALSE(sideBar->model()->hasChildren(sideBar->model()->indexOf(node(path).get())));
    }
    ASSERT_EQ(labels(node("users")->children), QStringList({"alice", "ghost"}));
    EXPECT_EQ(node("users/ghost")->documentType, DocumentType::DOCUMENT);
    EXPECT_EQ(labels(node("users/alice")->children), QStringList({"notes", "orders"}));
    EXPECT_EQ(node("users/alice/orders")->documentType, DocumentType::COLLECTION);
    EXPECT_EQ(labels(node("users/ghost")->children), QStringList({"orders"}));
    // Sub-collections are not listed before they are asked for.
    EXPECT_TRUE(node("users/alice/orders")->children.empty());
    EXPECT_EQ(countRequests("GET", listDocumentsOf("users/alice/orders")), 0);
    // One listing per top-level collection; one sub-collection listing per
    // document of each (450 for "big").
    EXPECT_EQ(countRequests("GET", listDocumentsOf("big")), 1);
    EXPECT_EQ(countRequests("POST", "/documents/big/d[0-9]+:listCollectionIds\\?"), fixtures::kBigCollectionSize);

    // The Firestore root starts highlighted; the open roots show their children.
    EXPECT_TRUE(sideBar->model()->indexOf(roots[1].get()).data(TreeRowRoles::Highlighted).toBool());
    EXPECT_TRUE(sideBar->tree()->isExpanded(sideBar->model()->indexOf(roots[1].get())));
    EXPECT_FALSE(sideBar->tree()->isExpanded(sideBar->model()->indexOf(node("users").get())));

    // Opening "users" with its arrow selects it and reports it too.
    std::vector<std::pair<QString, DocumentType>> clicked;
    QObject::connect(sideBar, &ProjectSideBar::nodeClicked, sideBar,
        [&](const FirebaseList& node) { clicked.emplace_back(node.path, node.documentType); });
    clickArrow("users");
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0].first, "users");
    EXPECT_EQ(sideBar->selectedPath(), "users");
    EXPECT_TRUE(node("users")->expanded);
    EXPECT_TRUE(sideBar->tree()->isExpanded(sideBar->model()->indexOf(node("users").get())));

    // A click on a document's label reports it, highlights it and lists the
    // documents of its sub-collections (three levels down from "users").
    emulator->clearRequestLog();
    clickLabel("users/alice");
    ASSERT_EQ(clicked.size(), 2);
    EXPECT_EQ(clicked[1], std::make_pair(QStringLiteral("users/alice"), DocumentType::DOCUMENT));
    EXPECT_EQ(sideBar->selectedPath(), "users/alice");
    EXPECT_TRUE(sideBar->model()->indexOf(node("users/alice").get()).data(TreeRowRoles::Highlighted).toBool());
    EXPECT_FALSE(sideBar->model()->indexOf(node("users").get()).data(TreeRowRoles::Highlighted).toBool());
    ASSERT_TRUE(waitFor([&] { return !node("users/alice/orders")->children.empty() && settled(); }));
    EXPECT_EQ(labels(node("users/alice/orders")->children), QStringList({"o1"}));
    EXPECT_EQ(labels(node("users/alice/orders/o1")->children), QStringList({"items"}));
    EXPECT_TRUE(node("users/alice/notes")->children.empty());
    EXPECT_EQ(countRequests("GET", listDocumentsOf("users/alice/orders")), 1);
    EXPECT_EQ(countRequests("GET", listDocumentsOf("users/alice/notes")), 1);

    clickLabel("users/alice/orders/o1");
    ASSERT_TRUE(waitFor([&] { return !node("users/alice/orders/o1/items")->children.empty() && settled(); }));
    EXPECT_EQ(labels(node("users/alice/orders/o1/items")->children), QStringList({"i1"}));
    EXPECT_EQ(labels(node("users/alice/orders/o1/items/i1")->children), QStringList({"tags"}));

    for (const QString& path : {"users/alice", "users/alice/orders", "users/alice/orders/o1"}) {
        node(path)->expanded = false;
        clickLabel(path);
    }
    ASSERT_TRUE(waitSettled());
    ASSERT_TRUE(waitFor([&] {
        for (const QString& path : {"users/alice", "users/alice/orders", "users/alice/orders/o1"})
            if (sideBar->tree()->isArrowTurning(sideBar->model()->indexOf(node(path).get()))) return false;
        return true;
    }));
    saveScreenshot(host, QStringLiteral("firestore_sidebar"));
}

TEST_F(ProjectSideBarTest, ListingsAskForNamesOnlyAndRunSeveralAtOnceInListingOrder)
{
    // Slow sub-collection listings show how many run at once; alice, slower
    // than ghost after her, still comes first.
    injectFault({{"method", "POST"}, {"pathRegex", "/documents/big/d[0-9]+:listCollectionIds$"}, {"delayMs", 20},
        {"count", 100000}});
    injectFault({{"method", "POST"}, {"pathRegex", "/documents/users/alice:listCollectionIds$"}, {"delayMs", 500}});
    makeSideBar();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(labels(node("users")->children), QStringList({"alice", "ghost"}));
    EXPECT_EQ(labels(node("users/alice")->children), QStringList({"notes", "orders"}));
    EXPECT_EQ(countRequests("POST", "/documents/big/d[0-9]+:listCollectionIds\\?"), fixtures::kBigCollectionSize);

    int most = 0;
    for (const auto& entry : emulator->requestLog()) most = std::max(most, entry["inFlight"].get<int>());
    EXPECT_LE(most, ProjectSideBar::kMaxListings);
    EXPECT_GE(most, 3);
    const auto listings = requests("GET", "/documents/[^:]+\\?");
    ASSERT_EQ(listings.size(), 4u); // one per top-level collection
    for (const auto& listing : listings)
        EXPECT_NE(
            listing["path"].get<std::string>().find("mask.fieldPaths=__name__&showMissing=true"), std::string::npos)
            << listing["path"];

    // A failed sub-collection listing: the documents before it stay, none
    // after it is placed, and the collection counts as not loaded.
    emulator->clearFaults();
    injectFault(serverError("/documents/users/bob:listCollectionIds$", "bob unavailable"));
    QTest::mouseClick(sideBar->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(labels(node("users")->children), QStringList({"alice"}));
    EXPECT_TRUE(host->banners.isEmpty()) << host->banners.join(" | ").toStdString();
}

TEST_F(ProjectSideBarTest, RefreshWhileListingDoesNothing)
{
    injectFault({{"method", "POST"}, {"pathRegex", kListRootFault.toStdString()}, {"delayMs", 1500}});
    makeSideBar();
    ASSERT_TRUE(sideBar->isLoading());
    QTest::mouseClick(sideBar->refreshButton(), Qt::LeftButton);
    sideBar->refreshData();
    ASSERT_TRUE(waitFor([&] { return !sideBar->isLoading(); }));
    EXPECT_EQ(countRequests("POST", kListRoot), 1);
    EXPECT_EQ(labels(sideBar->firestoreNode()->children), QStringList({"big", "kinds", "mixed", "users"}));

    // Once it has ended, refresh lists again and replaces the children.
    QTest::mouseClick(sideBar->refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(sideBar->isLoading());
    ASSERT_TRUE(waitFor([&] { return !sideBar->isLoading(); }));
    EXPECT_EQ(countRequests("POST", kListRoot), 2);
    EXPECT_EQ(labels(sideBar->firestoreNode()->children), QStringList({"big", "kinds", "mixed", "users"}));
    ASSERT_TRUE(waitFor([&] { return !sideBar->isFetching(node("users").get()); }));
    EXPECT_EQ(labels(node("users")->children), QStringList({"alice", "ghost"}));
}

TEST_F(ProjectSideBarTest, ChildrenLoadsOfOneNodeAreMerged)
{
    // The load that the start begins on "users" is slow; two clicks on
    // "users" meanwhile wait for it instead of listing again.
    injectFault({{"method", "GET"}, {"pathRegex", "/documents/users$"}, {"delayMs", 1500}});
    makeSideBar();
    ASSERT_TRUE(waitFor([&] { return node("users") && sideBar->isFetching(node("users").get()); }));
    clickLabel("users");
    clickLabel("users");
    ASSERT_TRUE(waitFor([&] { return !sideBar->isFetching(node("users").get()); }));
    EXPECT_EQ(countRequests("GET", listDocumentsOf("users")), 1);
    EXPECT_EQ(labels(node("users")->children), QStringList({"alice", "ghost"}));
    // Each document was examined once.
    EXPECT_EQ(countRequests("POST", "/documents/users/alice:listCollectionIds\\?"), 1);
}

TEST_F(ProjectSideBarTest, FailedTopLevelListingShowsTheError)
{
    injectFault(serverError(kListRootFault.toStdString(), "Backend exploded"));
    makeSideBar();
    ASSERT_TRUE(waitFor([&] { return !sideBar->isLoading(); }));
    // The service's sentence, in plain words.
    EXPECT_EQ(host->bannerText(), "Firestore did not answer (500: Backend exploded). Try again in a moment.");
    EXPECT_TRUE(sideBar->firestoreNode()->children.empty());
    EXPECT_FALSE(sideBar->model()->isBusy(sideBar->firestoreNode().get()));

    // A failed children listing is not reported; the next refresh works.
    injectFault(serverError("/documents/users$", "users unavailable"));
    host->banners.clear();
    QTest::mouseClick(sideBar->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return node("users") && !sideBar->isFetching(node("users").get()); }));
    EXPECT_TRUE(host->banners.isEmpty()) << host->banners.join(" | ").toStdString();
    EXPECT_EQ(labels(sideBar->firestoreNode()->children), QStringList({"big", "kinds", "mixed", "users"}));
    EXPECT_TRUE(node("users")->children.empty());
    // Asked for again, the node is listed again.
    clickLabel("users");
    ASSERT_TRUE(waitFor([&] { return !node("users")->children.empty() && !sideBar->isFetching(node("users").get()); }));
    EXPECT_EQ(labels(node("users")->children), QStringList({"alice", "ghost"}));
}

// The sidebar goes while a listing runs: nothing crashes, nothing is shown
// afterwards and nothing that listing would have led to is requested.
TEST_F(ProjectSideBarTest, DestroyedWhileListing)
{
    struct Case {
        const char* name;
        nlohmann::ordered_json fault;
        bool childrenRunning; // destroy while "users" is being listed, else while the top level is
        QString forbiddenMethod;
        QString forbidden; // requests that only the slow listing's result would start
    };
    const Case cases[] = {
        {"top level slow", {{"method", "POST"}, {"pathRegex", kListRootFault.toStdString()}, {"delayMs", 1500}}, false,
            "GET", "/documents/[^/:?]+\\?"},
        {"top level failing late",
            {{"method", "POST"}, {"pathRegex", kListRootFault.toStdString()}, {"delayMs", 1500}, {"status", 500},
                {"body", R"({"error":{"code":500,"message":"late failure","status":"INTERNAL"}})"}},
            false, "GET", "/documents/[^/:?]+\\?"},
        {"children slow", {{"method", "GET"}, {"pathRegex", "/documents/users$"}, {"delayMs", 3000}}, true, "POST",
            "/documents/users/(alice|ghost|bob|carol):listCollectionIds\\?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator->clearFaults();
        emulator->clearRequestLog();
        host->banners.clear();
        injectFault(c.fault);
        makeSideBar();
        if (c.childrenRunning) {
            ASSERT_TRUE(waitFor([&] {
                return countRequests("GET", listDocumentsOf("users")) == 1 && sideBar->isFetching(node("users").get());
            }));
        } else {
            ASSERT_TRUE(waitFor([&] { return countRequests("POST", kListRoot) == 1; }));
            ASSERT_TRUE(sideBar->isLoading());
        }
        ASSERT_GT(pendingReplies(), 0);
        // How the slow listing's reply ends.
        std::vector<QNetworkReply::NetworkError> slowEnded;
        const QRegularExpression slow(QString::fromStdString(c.fault["pathRegex"].get<std::string>()));
        QObject watcher;
        QObject::connect(nam, &QNetworkAccessManager::finished, &watcher, [&](QNetworkReply* reply) {
            if (slow.match(reply->url().path()).hasMatch()) slowEnded.push_back(reply->error());
        });
        delete sideBar;
        sideBar = nullptr;
        // The slow listing is aborted, not answered; nothing would follow it anyway.
        ASSERT_TRUE(waitFor([&] { return pendingReplies() == 0; }));
        EXPECT_EQ(slowEnded, std::vector<QNetworkReply::NetworkError>{QNetworkReply::OperationCanceledError});
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(host->banners.isEmpty()) << host->banners.join(" | ").toStdString();
        EXPECT_EQ(countRequests(c.forbiddenMethod, c.forbidden), 0);
    }
}

// Real failures of the admin client over HTTP read as the notices show them:
// what happened and what to do, with the service's sentence, and never an
// exception name, an error code or JSON.
class FirestoreFailureTextTest : public BrowserFixture { };

template <typename T> QString failureText(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return firestoreErrorText(e);
    }
    return QStringLiteral("no failure");
}

TEST_F(FirestoreFailureTextTest, QueryAndCommitFailuresReadInPlainWords)
{
    const Firestore db = firestore();
    const CollectionReference users = db.collection(QStringLiteral("users"));
    const QString unavailable = QStringLiteral(
        "Firestore did not answer (503: The service is currently unavailable). Try again in a moment.");
    nlohmann::ordered_json fault = {{"method", "POST"}, {"count", 1}, {"status", 503},
        {"body",
            R"({"error": {"code": 503, "message": "The service is currently unavailable.", "status": "UNAVAILABLE"}})"}};

    fault["pathRegex"] = ":runQuery$";
    injectFault(fault);
    EXPECT_EQ(failureText(users.runQuery(nlohmann::ordered_json::object(), 0, {}, 10)), unavailable);

    fault["pathRegex"] = ":commit$";
    injectFault(fault);
    EXPECT_EQ(failureText(users.doc(QStringLiteral("alice")).delete_()), unavailable);
    EXPECT_EQ(countRequests("POST", ":commit\\?"), 1);
    // Nothing was deleted: the fault answered, not the service.
    EXPECT_EQ(await(users.runQuery(nlohmann::ordered_json::object(), 0, {}, 10)).size(), 3u);

    // The service's own refusal: IN needs a list.
    const auto badIn = nlohmann::ordered_json::parse(
        R"({"fieldFilter": {"field": {"fieldPath": "age"}, "op": "IN", "value": {"integerValue": "1"}}})");
    const QString refused = failureText(users.runQuery(badIn, 0, {}, 10));
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Firestore refused the request: "))) << refused.toStdString();
    EXPECT_GT(refused.size(), QStringLiteral("Firestore refused the request: ").size() + 5) << refused.toStdString();
    for (const char* raw : {"Exception", "firestore/", "INVALID_ARGUMENT", "{"})
        EXPECT_FALSE(refused.contains(QLatin1String(raw))) << refused.toStdString();

    // A dropped connection (more than once: a kept-alive connection that
    // closes is tried again).
    injectFault({{"method", "POST"}, {"pathRegex", ":runQuery$"}, {"count", 3}, {"closeConnection", true}});
    const QString dropped = failureText(users.runQuery(nlohmann::ordered_json::object(), 0, {}, 10));
    EXPECT_TRUE(dropped.startsWith(QStringLiteral("Could not reach Firestore"))) << dropped.toStdString();
    EXPECT_TRUE(dropped.endsWith(QStringLiteral(". Check the connection and try again."))) << dropped.toStdString();
}

} // namespace
} // namespace vantrel::test
