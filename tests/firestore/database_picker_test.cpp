// The project page's database bar against the emulator: the databases it
// lists, opening another one by picking or typing it, the pick remembered per
// project, a key that may not list databases, and a database that does not exist.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "admin/firestore/document_reference.h"
#include "browser_fixture.h"
#include "firestore/firestore_data_tab.h"
#include "firestore/firestore_project_page.h"
#include "firestore/project_side_bar.h"

namespace vantrel::test {
namespace {

class DatabasePickerTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        ASSERT_TRUE(dataDir.isValid());
        qputenv("VANTREL_DATA_DIR", dataDir.path().toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("VANTREL_DATA_DIR");
        BrowserFixture::TearDown();
    }

    FirestoreProjectPage* openPage()
    {
        FirebaseAdminCreds creds;
        creds.projectId = kProject;
        creds.clientEmail = kEmail;
        creds.privateKey = testPrivateKeyPem();
        auto* page = new FirestoreProjectPage(creds);
        host->host(page, 1);
        host->show();
        return page;
    }

    static QStringList items(const QComboBox* picker)
    {
        QStringList out;
        for (int i = 0; i < picker->count(); ++i) out << picker->itemText(i);
        return out;
    }

    // The top-level collections the page's sidebar shows once it has loaded.
    static QStringList collections(FirestoreProjectPage* page)
    {
        ProjectSideBar* sideBar = page->dataTab()->sideBar();
        if (!sideBar || !waitFor([&] { return !sideBar->isLoading(); })) return {QStringLiteral("<still loading>")};
        QStringList out;
        for (const auto& node : sideBar->firestoreNode()->children) out << node->label;
        return out;
    }

    static void type(FirestoreProjectPage* page, const QString& text)
    {
        QLineEdit* edit = page->databasePicker()->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    QTemporaryDir dataDir;
};

TEST_F(DatabasePickerTest, ListsTheNativeDatabasesAndOpensThePickedOneNextTimeToo)
{
    test::await(Firestore(app(), "shop-db").doc("orders/o1").set({{"total", 12}}));

    FirestoreProjectPage* page = openPage();
    ASSERT_TRUE(waitFor([&] { return !page->isListingDatabases() && page->databasePicker()->count() >= 2; }));
    EXPECT_TRUE(items(page->databasePicker()).contains("shop-db")) << items(page->databasePicker()).join(", ").toStdString();
    EXPECT_EQ(page->databasePicker()->currentText(), "(default)");
    EXPECT_TRUE(collections(page).contains("users"));
    EXPECT_EQ(countRequests("GET", "/v1/projects/browser-demo/databases\\?"), 1);

    // Picking another database from the list replaces the browser.
    QWidget* before = page->dataTab();
    const int shop = page->databasePicker()->findText("shop-db");
    page->databasePicker()->setFocus();
    while (page->databasePicker()->currentIndex() < shop) QTest::keyClick(page->databasePicker(), Qt::Key_Down);
    ASSERT_EQ(page->databaseId(), "shop-db");
    EXPECT_NE(page->dataTab(), before);
    ASSERT_TRUE(page->dataTab()->firestore());
    EXPECT_EQ(page->dataTab()->firestore()->formattedDatabaseName(), "projects/browser-demo/databases/shop-db");
    EXPECT_EQ(collections(page), QStringList{"orders"});
    EXPECT_GE(countRequests("POST", "/databases/shop-db/documents:listCollectionIds"), 1);

    // The pick is kept for the project: the next page opens it at once.
    delete page;
    emulator->clearRequestLog();
    page = openPage();
    EXPECT_EQ(page->databaseId(), "shop-db");
    EXPECT_EQ(collections(page), QStringList{"orders"});
    EXPECT_EQ(countRequests("POST", "/databases/\\(default\\)/documents:listCollectionIds"), 0);
    ASSERT_TRUE(waitFor([&] { return !page->isListingDatabases(); }));
    EXPECT_EQ(page->databasePicker()->currentText(), "shop-db");
}

TEST_F(DatabasePickerTest, OffersOnlyFirestoreNativeDatabases)
{
    const auto listed = nlohmann::ordered_json{{"databases",
        {{{"name", "projects/browser-demo/databases/(default)"}, {"type", "FIRESTORE_NATIVE"}},
            {{"name", "projects/browser-demo/databases/legacy"}, {"type", "DATASTORE_MODE"}},
            {{"name", "projects/browser-demo/databases/shop-db"}, {"type", "FIRESTORE_NATIVE"}}}}};
    injectFault({{"method", "GET"}, {"pathRegex", "/databases$"}, {"status", 200}, {"body", listed.dump()}});
    FirestoreProjectPage* page = openPage();
    ASSERT_TRUE(waitFor([&] { return !page->isListingDatabases() && page->databasePicker()->count() > 1; }));
    EXPECT_EQ(items(page->databasePicker()), (QStringList{"(default)", "shop-db"}));
    EXPECT_TRUE(page->databaseNote().isEmpty());
}

// A key without the permission to list databases still browses "(default)"
// and lets the user type an id; an id the service refuses and a database
// that does not exist are told in plain words.
TEST_F(DatabasePickerTest, TypedDatabaseIdsWhenTheKeyMayNotListThem)
{
    test::await(Firestore(app(), "shop-db").doc("orders/o1").set({{"total", 12}}));
    injectFault({{"method", "GET"}, {"pathRegex", "/databases$"}, {"status", 403},
        {"body", R"({"error":{"code":403,"message":"The caller does not have permission","status":"PERMISSION_DENIED"}})"}});
    FirestoreProjectPage* page = openPage();
    ASSERT_TRUE(waitFor([&] { return !page->isListingDatabases() && !page->databaseNote().isEmpty(); }));
    EXPECT_EQ(page->databaseNote(),
        "This key may not list the project's databases: type a database id and press Enter.");
    EXPECT_TRUE(collections(page).contains("users")) << "(default) is browsed anyway";
    EXPECT_TRUE(host->banners.isEmpty()) << host->banners.join(" | ").toStdString();

    type(page, "Shop_DB");
    EXPECT_EQ(page->databaseId(), "(default)") << "a refused id changes nothing";
    EXPECT_TRUE(page->databaseNote().startsWith("\"Shop_DB\" is not a database id")) << page->databaseNote().toStdString();

    type(page, "shop-db");
    EXPECT_EQ(page->databaseId(), "shop-db");
    EXPECT_TRUE(page->databaseNote().isEmpty());
    EXPECT_EQ(collections(page), QStringList{"orders"});

    type(page, "nowhere-db");
    ASSERT_TRUE(waitFor([&] { return !host->banners.isEmpty(); }));
    EXPECT_EQ(host->banners.last(), "The database \"nowhere-db\" does not exist in project \"browser-demo\".");
}

// A project on a local emulator: no key, the emulators' administrator token,
// no token exchange, and the page says it is an emulator.
TEST_F(DatabasePickerTest, AnEmulatorProjectOpensWithoutAKey)
{
    FirebaseAdminCreds creds;
    creds.projectId = kProject;
    creds.emulatorHost = emulator->hostPort();
    auto* page = new FirestoreProjectPage(creds);
    host->host(page, 1);
    host->show();
    EXPECT_TRUE(collections(page).contains("users"));
    ASSERT_TRUE(waitFor([&] { return !page->isListingDatabases(); }));
    EXPECT_TRUE(page->databaseNote().isEmpty()) << page->databaseNote().toStdString();
    EXPECT_EQ(countRequests("POST", "^/token"), 0) << "an emulator project asks for no token";
    EXPECT_GE(countRequests("POST", "/databases/\\(default\\)/documents:listCollectionIds"), 1);
    const auto* mark = page->findChild<QLabel*>("emulatorMark");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->text(), "emulator");
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(openPage()->findChild<QLabel*>("emulatorMark"), nullptr) << "a project with a key is not marked";
}

} // namespace
} // namespace vantrel::test
