// The users view against the emulator's 250 seeded users: blocks of 200
// loaded as the user pages on (the request's maxResults and page token read
// back from the emulator's log), the cells, the details panel, failures.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "admin/auth/user_record.h"
#include "browser_fixture.h"
#include "firestore/authentication_view.h"
#include "firestore_model/user_cells.h"
#include "widgets/custom_grid_pagination.h"
#include "widgets/json_viewer.h"

namespace vantrel::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kBatchGet = QStringLiteral("/accounts:batchGet");
// What a user reads when the listing fails with QUOTA_EXCEEDED.
const QString kQuotaText = QStringLiteral("The project quota for the specified operation has been exceeded.");

TEST(UserCells, TextForms)
{
    struct Case {
        Json value;
        QString text;
    };
    const Case cases[] = {
        {nullptr, "_"},
        {"ann@example.com", "ann@example.com"},
        {"", ""},
        {true, "true"},
        {false, "false"},
        {Json::array(), "[]"},
        {Json::array({Json{{"uid", "g1"}, {"email", nullptr}}, "x"}), "[{uid: g1, email: null}, x]"},
        {Json{{"creationTime", "2023-11-14 22:13:20.000Z"}, {"lastSignInTime", nullptr}},
            "{creationTime: 2023-11-14 22:13:20.000Z, lastSignInTime: null}"},
        {Json{{"admin", true}, {"level", 3}, {"tags", Json::array({1.5, nullptr})}},
            "{admin: true, level: 3, tags: [1.5, null]}"},
    };
    for (const Case& c : cases) EXPECT_EQ(userCellText(c.value), c.text) << c.value.dump();

    EXPECT_EQ(userColumns(),
        QStringList({"uid", "email", "emailVerified", "displayName", "photoUrl", "phoneNumber", "disabled",
            "providerData", "metadata", "passwordHash", "passwordSalt", "tokensValidAfterTime", "multiFactor"}));

    // A second factor that cannot be read is shown in its column as received, with the reason.
    const Json account = Json::parse(R"({"localId": "u", "mfaInfo": [{"mfaEnrollmentId": "t1", "totpInfo": {}}]})");
    const QStringList cells = userCells(UserRecord::fromResponse(account).toJson());
    EXPECT_EQ(cells.last(),
        "{enrolledFactors: [], unreadableFactors: [{unreadable: not a phone (SMS) second factor, the only kind this "
        "version reads, received: {mfaEnrollmentId: t1, totpInfo: {}}}]}");
    EXPECT_EQ(userCells(UserRecord::fromResponse(Json::parse(R"({"localId": "v"})")).toJson()).last(), "_");
}

class AuthenticationViewTest : public BrowserFixture {
protected:
    AuthenticationView* makeView()
    {
        view = new AuthenticationView(auth());
        host->host(view, 1);
        host->show();
        return view;
    }
    int loaded() const { return view->result() ? int(view->result()->users.size()) : 0; }
    CustomGridPagination* bar() const { return qobject_cast<CustomGridPagination*>(view->grid()->footer()); }
    QString cell(int row, const QString& key) const { return view->grid()->cellText(row, key); }
    // Presses the page-number button of `page` in the page bar.
    void pressPage(int page)
    {
        QPushButton* button = nullptr;
        for (auto* b : bar()->findChildren<QPushButton*>())
            if (b->isVisible() && b->text() == QString::number(page)) button = b;
        ASSERT_NE(button, nullptr) << "no button for page " << page;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static std::vector<Json> listings() { return requests("GET", kBatchGet); }
    static QString pathOf(const Json& entry) { return QString::fromStdString(entry["path"].get<std::string>()); }

    AuthenticationView* view = nullptr;
};

TEST_F(AuthenticationViewTest, PagesThroughTheUsersInBlocksOf200)
{
    makeView();
    EXPECT_TRUE(findByText(view, "Loading"));
    ASSERT_TRUE(waitFor([&] { return loaded() > 0; }));
    EXPECT_EQ(loaded(), 200);
    auto calls = listings();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(pathOf(calls[0]).contains("maxResults=200"));
    EXPECT_FALSE(pathOf(calls[0]).contains("nextPageToken"));

    DataGrid* grid = view->grid();
    ASSERT_TRUE(grid->isVisible());
    EXPECT_EQ(grid->rowCount(), 200);
    EXPECT_EQ(grid->pageCount(), 2);
    EXPECT_EQ(grid->rowsOnPage(), 100);
    ASSERT_TRUE(bar());
    EXPECT_EQ(bar()->page(), 1);
    EXPECT_EQ(bar()->totalPage(), 2);
    QStringList titles;
    for (const auto& column : grid->columns()) titles << column.title;
    EXPECT_EQ(titles, userColumns());

    // u000 has no e-mail (and never signed in); u001 has one.
    EXPECT_EQ(cell(0, "uid"), "u000");
    EXPECT_EQ(cell(0, "email"), "_");
    EXPECT_EQ(cell(0, "emailVerified"), "false");
    EXPECT_EQ(cell(1, "email"), "u001@example.com");
    EXPECT_EQ(cell(1, "displayName"), "User 1");
    EXPECT_EQ(cell(9, "disabled"), "true");
    EXPECT_EQ(
        cell(0, "metadata"), "{creationTime: 2023-11-14 22:13:20.000Z, lastSignInTime: null, lastRefreshTime: null}");
    EXPECT_EQ(cell(1, "providerData"),
        "[{uid: g-u001, displayName: G u001, email: null, photoURL: https://example.com/u001.png, "
        "providerId: google.com, phoneNumber: null}]");
    EXPECT_EQ(cell(0, "photoUrl"), "_");
    EXPECT_EQ(cell(2, "tokensValidAfterTime"), "2023-11-14 22:13:22.000Z");
    for (int row = 0; row < grid->rowCount(); ++row) {
        const QString verified = cell(row, "emailVerified");
        ASSERT_TRUE(verified == "true" || verified == "false") << row;
    }
    saveScreenshot(host, QStringLiteral("firestore_users_view"));

    // Page 2 is the last page: the next block is asked for with the token.
    pressPage(2);
    EXPECT_EQ(view->page(), 2);
    EXPECT_EQ(grid->page(), 2);
    ASSERT_TRUE(waitFor([&] { return loaded() == 250; }));
    calls = listings();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(pathOf(calls[1]).contains("maxResults=200"));
    EXPECT_TRUE(pathOf(calls[1]).contains("nextPageToken="));
    EXPECT_EQ(grid->rowCount(), 250);
    EXPECT_EQ(grid->page(), 2);
    EXPECT_EQ(bar()->page(), 2);
    EXPECT_EQ(bar()->totalPage(), 3);
    EXPECT_EQ(cell(249, "uid"), "u249");

    // The uid cell of the first row on page 2 opens its user (the 101st).
    const QRect uidCell = grid->cellRect(0, "uid");
    QTableView* table = nullptr;
    grid->cellRect(0, "uid", &table);
    ASSERT_TRUE(table);
    // What a person's double click delivers: press, release, double click, release.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, uidCell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, uidCell.center());
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, uidCell.center());
    ASSERT_EQ(host->overlays.size(), 1);
    auto* viewer = host->overlays[0]->findChild<JsonViewer*>();
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(findByText(host->overlays[0], "User Details"));
    EXPECT_EQ(viewer->json()["uid"]["uid"], "u100");
    EXPECT_EQ(viewer->json()["uid"]["email"], "u100@example.com");
    EXPECT_EQ(viewer->json()["uid"]["customClaims"], nullptr);
    saveScreenshot(host, QStringLiteral("firestore_user_details"));
    host->closeOverlayOf(host->overlays[0]);

    // A metadata cell opens the three times.
    view->showDetails(2, "metadata");
    ASSERT_EQ(host->overlays.size(), 1);
    const Json metadata = host->overlays[0]->findChild<JsonViewer*>()->json()["metadata"];
    EXPECT_EQ(metadata["creationTime"], "2023-11-14 22:13:22.000Z");
    EXPECT_EQ(metadata.size(), 3u);

    // The last block came without a token: the last page asks for nothing.
    pressPage(3);
    EXPECT_EQ(grid->page(), 3);
    EXPECT_EQ(grid->rowsOnPage(), 50);
    EXPECT_FALSE(view->isFetching());
    EXPECT_EQ(listings().size(), 2u);
}

TEST_F(AuthenticationViewTest, FailedFirstListingOffersRetry)
{
    injectFault(serverError(kBatchGet.toStdString(), "QUOTA_EXCEEDED"));
    makeView();
    ASSERT_TRUE(waitFor([&] { return findByText(view, "Retry") != nullptr; }));
    auto* text = view->findChild<QLabel*>(QStringLiteral("usersFailureText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), kQuotaText); // the message alone, no exception name or code
    EXPECT_FALSE(findByText(view, "Loading"));
    EXPECT_FALSE(view->result());
    saveScreenshot(host, QStringLiteral("firestore_users_failure"));

    QTest::mouseClick(qobject_cast<QPushButton*>(findByText(view, "Retry")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return loaded() == 200; }));
    EXPECT_TRUE(view->grid()->isVisible());
    EXPECT_FALSE(findByText(view, "Retry"));
}

TEST_F(AuthenticationViewTest, FailedLaterBlockKeepsTheLoadedUsers)
{
    makeView();
    ASSERT_TRUE(waitFor([&] { return loaded() == 200; }));
    injectFault(serverError(kBatchGet.toStdString(), "QUOTA_EXCEEDED"));
    pressPage(2);
    ASSERT_TRUE(waitFor([&] { return !host->banners.isEmpty() && !view->isFetching(); }));
    EXPECT_EQ(host->bannerText(), kQuotaText);
    EXPECT_EQ(loaded(), 200);
    EXPECT_EQ(view->grid()->rowCount(), 200);
    EXPECT_EQ(view->grid()->page(), 2);
    EXPECT_TRUE(view->grid()->isVisible());

    // Asking for the last page again loads the rest.
    pressPage(2);
    ASSERT_TRUE(waitFor([&] { return loaded() == 250; }));
    EXPECT_EQ(bar()->totalPage(), 3);
}

} // namespace
} // namespace vantrel::test
