// A new user's first minutes on a schema in the style of the Chinook sample
// (fixture tables genre, track, playlist_track): keys the server does not
// fill, a two-column key, foreign keys that refuse deletes, NULL for emptied
// inputs, and a lost connection.
#include <QEvent>
#include <QLabel>
#include <QToolButton>

#include "sql_ui_fixture.h"

namespace vantrel::test {
namespace {

class SQLMusicStoreTest : public SQLUiTest {
protected:
    void SetUp() override
    {
        SQLUiTest::SetUp();
        if (IsSkipped()) return;
        resetStore();
    }
    void TearDown() override
    {
        if (env_) resetStore();
        SQLUiTest::TearDown();
    }
    // The fixture's rows, whatever a test wrote.
    void resetStore()
    {
        AdminConnection admin(env());
        const QString db = env().database;
        admin.exec(QStringLiteral("DELETE FROM `%1`.playlist_track").arg(db));
        admin.exec(QStringLiteral("DELETE FROM `%1`.track").arg(db));
        admin.exec(QStringLiteral("DELETE FROM `%1`.genre").arg(db));
        admin.exec(QStringLiteral("INSERT INTO `%1`.genre VALUES (1, 'Rock'), (2, 'Jazz'), (3, 'Metal')").arg(db));
        admin.exec(QStringLiteral("INSERT INTO `%1`.track VALUES (1, 'For Those About To Rock', 1, 343719, "
                                  "'1981-11-23'), (2, 'Balls to the Wall', 3, 342562, NULL), "
                                  "(3, 'Fast As a Shark', 3, 230619, NULL)")
                       .arg(db));
        admin.exec(QStringLiteral("INSERT INTO `%1`.playlist_track VALUES (1, 1), (1, 2), (8, 1)").arg(db));
    }
    std::vector<TextRow> track(int id)
    {
        return AdminConnection(env()).query(
            QStringLiteral("SELECT Name, GenreId, Milliseconds, Released FROM `%1`.track WHERE TrackId = %2")
                .arg(env().database)
                .arg(id));
    }
    static QStringList labels(SQLDocumentView* doc)
    {
        QStringList out;
        for (auto* l : doc->findChildren<QLabel*>(QStringLiteral("columnLabel"))) out << l->text();
        return out;
    }
};

TEST_F(SQLMusicStoreTest, NewRowTypesTheKeyTheServerDoesNotFill)
{
    SQLHomePage* page = openProject(creds());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("track"));
    ASSERT_TRUE(view);
    press(view, QStringLiteral("addItemButton"));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc && doc->isNewRow());
    // "*" marks what a new row must be given.
    EXPECT_EQ(labels(doc), QStringList({"TrackId*", "Name*", "GenreId", "Milliseconds", "Released"}));
    EXPECT_FALSE(doc->findChild<QLabel*>(QStringLiteral("keyValue")));
    ASSERT_TRUE(field(doc, QStringLiteral("TrackId")));
    typeInto(doc, QStringLiteral("TrackId"), QStringLiteral("10"));
    typeInto(doc, QStringLiteral("Name"), QStringLiteral("Princess of the Dawn"));
    typeInto(doc, QStringLiteral("Milliseconds"), QStringLiteral("375418"));
    saveScreenshot(&window, QStringLiteral("sql_new_row_key_inputs"));
    typeInto(doc, QStringLiteral("Milliseconds"), QString()); // emptied again: NULL, not ''
    press(doc, QStringLiteral("saveChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading() && track(10).size() == 1; }));
    EXPECT_FALSE(doc->errorMessage()) << doc->errorMessage()->toStdString();
    EXPECT_EQ(track(10)[0], (TextRow{QByteArray("Princess of the Dawn"), std::nullopt, std::nullopt, std::nullopt}));

    // An existing row's key stays read-only.
    press(doc, QStringLiteral("backButton"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    ASSERT_TRUE(clickCellButton(view, 0, QStringLiteral("TrackId"), QStringLiteral("edit")));
    doc = waitForEditor();
    ASSERT_TRUE(doc && !doc->isNewRow());
    ASSERT_TRUE(doc->findChild<QLabel*>(QStringLiteral("keyValue")));
    EXPECT_EQ(doc->findChild<QLabel*>(QStringLiteral("keyValue"))->text(), "1");
    EXPECT_FALSE(field(doc, QStringLiteral("TrackId")));
}

TEST_F(SQLMusicStoreTest, EmptiedNullableInputsThatAreNotTextSaveNull)
{
    struct Case {
        QString column;
        int index; // into track()'s columns
    };
    const std::vector<Case> cases = {{"Milliseconds", 2}, {"GenreId", 1}, {"Released", 3}};
    SQLHomePage* page = openProject(creds());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("track"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(clickCellButton(view, 0, QStringLiteral("TrackId"), QStringLiteral("edit")));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    for (const Case& c : cases) {
        SQLInputField* input = field(doc, c.column);
        ASSERT_TRUE(input) << c.column.toStdString();
        if (input->dateTimePicker()) {
            ASSERT_TRUE(input->dateTimePicker()->clearButton());
            QTest::mouseClick(input->dateTimePicker()->clearButton(), Qt::LeftButton);
        } else {
            typeInto(doc, c.column, QString());
        }
        press(doc, QStringLiteral("saveChangesButton"));
        ASSERT_TRUE(waitFor([&] { return !doc->loading(); }));
        EXPECT_FALSE(doc->errorMessage()) << c.column.toStdString() << ": " << doc->errorMessage()->toStdString();
        EXPECT_EQ(track(1)[0][size_t(c.index)], std::nullopt) << c.column.toStdString();
    }
    EXPECT_EQ(track(1)[0][0], QByteArray("For Those About To Rock"));
    // A text column emptied keeps its empty text.
    typeInto(doc, QStringLiteral("Name"), QString());
    press(doc, QStringLiteral("saveChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading(); }));
    EXPECT_EQ(track(1)[0][0], QByteArray(""));
}

TEST_F(SQLMusicStoreTest, RowButtonsShowOnceAndEveryForeignKeyHasItsArrowButNotOnNull)
{
    SQLHomePage* page = openProject(creds());
    ASSERT_TRUE(page && page->sideBar());
    struct Case {
        QString table, column, action;
        bool shown;
    };
    // playlist_track: the row's buttons once, in the first key column; the
    // second key column is a foreign key. book_tags: the first key column is
    // a foreign key too, and holds the row's buttons and its arrow side by side.
    const std::vector<Case> cases = {
        {"playlist_track", "PlaylistId", "delete", true},
        {"playlist_track", "PlaylistId", "edit", true},
        {"playlist_track", "PlaylistId", "open", false},
        {"playlist_track", "TrackId", "delete", false},
        {"playlist_track", "TrackId", "edit", false},
        {"playlist_track", "TrackId", "open", true},
        {"book_tags", "book_id", "delete", true},
        {"book_tags", "book_id", "edit", true},
        {"book_tags", "book_id", "open", true},
        {"book_tags", "tag", "open", true},
    };
    for (const QString table : {"playlist_track", "book_tags"}) {
        SQLTableDataView* view = chooseTable(page, table);
        ASSERT_TRUE(view) << table.toStdString();
        ASSERT_EQ(view->rows().size(), 3u);
        for (int row = 0; row < 3; ++row) {
            QRect taken;
            for (const Case& c : cases) {
                if (c.table != table) continue;
                const QRect r = view->grid()->cellButtonRect(row, c.column, c.action);
                EXPECT_EQ(!r.isNull(), c.shown)
                    << row << " " << c.column.toStdString() << " " << c.action.toStdString();
                // Buttons of one cell lie apart, so that each can be clicked.
                if (c.column == view->sqlColumns().first().name && !r.isNull()) {
                    EXPECT_FALSE(taken.intersects(r)) << row << " " << c.action.toStdString();
                    taken |= r;
                }
            }
        }
    }

    // The arrow of the second key column opens the track; the one edit
    // button still addresses the whole key.
    SQLTableDataView* view = chooseTable(page, QStringLiteral("playlist_track"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(clickCellButton(view, 2, QStringLiteral("TrackId"), QStringLiteral("open")));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->rowKey(), (SQLRowKey{{"TrackId", "1"}}));
    EXPECT_EQ(field(doc, QStringLiteral("Name"))->lineEdit()->text(), "For Those About To Rock");
    press(doc, QStringLiteral("backButton"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    ASSERT_TRUE(clickCellButton(view, 2, QStringLiteral("PlaylistId"), QStringLiteral("edit")));
    doc = waitForEditor();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->rowKey(), (SQLRowKey{{"PlaylistId", "8"}, {"TrackId", "1"}}));
    press(doc, QStringLiteral("backButton"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));

    // A NULL foreign key refers to no row: no arrow, and a dimmed NULL that a
    // text "NULL" does not look like.
    AdminConnection admin(env());
    admin.exec(QStringLiteral("UPDATE `%1`.track SET GenreId = NULL WHERE TrackId = 3").arg(env().database));
    admin.exec(QStringLiteral("UPDATE `%1`.track SET Name = 'NULL' WHERE TrackId = 2").arg(env().database));
    view = chooseTable(page, QStringLiteral("track"));
    ASSERT_TRUE(view);
    ASSERT_EQ(column(view, QStringLiteral("TrackId")), QStringList({"1", "2", "3"}));
    const auto showsNull = [&](int row, const QString& key) {
        const QModelIndex index = view->grid()->model()->index(row, view->grid()->columnIndex(key));
        return index.data(DataGridModel::ShowsDefaultRole).toBool();
    };
    EXPECT_FALSE(view->grid()->cellButtonRect(0, QStringLiteral("GenreId"), QStringLiteral("open")).isNull());
    EXPECT_TRUE(view->grid()->cellButtonRect(2, QStringLiteral("GenreId"), QStringLiteral("open")).isNull());
    EXPECT_TRUE(showsNull(2, QStringLiteral("GenreId")));
    EXPECT_EQ(view->grid()->cellText(1, QStringLiteral("Name")), "NULL");
    EXPECT_FALSE(showsNull(1, QStringLiteral("Name")));
    EXPECT_TRUE(view->grid()->column(QStringLiteral("Name"))->defaultValueStyle->italic);
    saveScreenshot(&window, QStringLiteral("sql_null_foreign_key"));
}

TEST_F(SQLMusicStoreTest, DeleteRefusedByAForeignKeyNamesTheReferencingTable)
{
    struct Case {
        QString table, column, banner;
    };
    const std::vector<Case> cases = {
        {"track", "TrackId",
            "This row cannot be deleted: rows of the table \"playlist_track\" refer to it. Delete or change those "
            "rows first."},
        {"genre", "GenreId",
            "This row cannot be deleted: rows of the table \"track\" refer to it. Delete or change those rows "
            "first."},
    };
    SQLHomePage* page = openProject(creds());
    ASSERT_TRUE(page && page->sideBar());
    for (const Case& c : cases) {
        SQLTableDataView* view = chooseTable(page, c.table);
        ASSERT_TRUE(view) << c.table.toStdString();
        ASSERT_TRUE(clickCellButton(view, 0, c.column, QStringLiteral("delete")));
        press(topOverlayContent(), QStringLiteral("confirmDeleteButton"));
        ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty() && !view->isBusy(); }));
        EXPECT_EQ(bannerText(), c.banner);
        EXPECT_EQ(view->rows().size(), 3u);
    }
    // The editor's "Delete" says the same.
    SQLTableDataView* view = chooseTable(page, QStringLiteral("track"));
    ASSERT_TRUE(clickCellButton(view, 1, QStringLiteral("TrackId"), QStringLiteral("edit")));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    clearError(doc);
    press(doc, QStringLiteral("deleteRowButton"));
    press(topOverlayContent(), QStringLiteral("confirmDeleteButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading() && !bannerText().isEmpty(); }));
    EXPECT_EQ(bannerText(), cases[0].banner);
    EXPECT_EQ(track(2).size(), 1u);
}

TEST_F(SQLMusicStoreTest, LostConnectionIsOpenedAgainAndStaleRowsAreMarked)
{
    AdminConnection admin(env());
    const QString user = QStringLiteral("vantrel_lost_%1").arg(QCoreApplication::applicationPid());
    const QString account = "'" + user + "'@'%'";
    admin.exec("DROP USER IF EXISTS " + account);
    admin.exec("CREATE USER " + account + " IDENTIFIED VIA mysql_native_password USING PASSWORD('lost-pass')");
    admin.exec(QStringLiteral("GRANT ALL ON `%1`.* TO ").arg(env().database) + account);
    const auto kill = [&] {
        for (const TextRow& r :
            admin.query("SELECT id FROM information_schema.processlist WHERE user = '" + user + "'"))
            admin.exec("KILL CONNECTION " + QString::fromUtf8(*r[0]));
    };
    SQLCreds project = creds();
    project.userName = user;
    project.password = QStringLiteral("lost-pass");
    SQLHomePage* page = openProject(project);
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("track"));
    ASSERT_TRUE(view);
    auto* refresh = view->findChild<QToolButton*>(QStringLiteral("refreshButton"));

    // The next action opens a new connection and succeeds.
    kill();
    AdminConnection(env()).exec(
        QStringLiteral("UPDATE `%1`.track SET Name = 'Renamed' WHERE TrackId = 1").arg(env().database));
    ASSERT_TRUE(reload(view, [&] { QTest::mouseClick(refresh, Qt::LeftButton); }));
    EXPECT_EQ(bannerText(), "");
    EXPECT_EQ(column(view, QStringLiteral("Name")).value(0), "Renamed");
    EXPECT_FALSE(view->staleRows());

    // The server refuses the new connection: the rows on screen are marked until a read succeeds.
    admin.exec("ALTER USER " + account + " ACCOUNT LOCK");
    kill();
    ASSERT_TRUE(reload(view, [&] { QTest::mouseClick(refresh, Qt::LeftButton); }));
    EXPECT_FALSE(bannerText().isEmpty());
    EXPECT_TRUE(view->staleRows());
    EXPECT_TRUE(view->staleNotice()->isVisible());
    EXPECT_EQ(view->rows().size(), 3u);
    saveScreenshot(&window, QStringLiteral("sql_stale_rows"));
    admin.exec("ALTER USER " + account + " ACCOUNT UNLOCK");
    ASSERT_TRUE(reload(view, [&] { QTest::mouseClick(refresh, Qt::LeftButton); }));
    EXPECT_FALSE(view->staleRows());
    EXPECT_FALSE(view->staleNotice()->isVisible());
    EXPECT_EQ(bannerText(), ""); // the failed read's banner went with the read that succeeded
    home()->closeTab(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    admin.exec("DROP USER " + account);
}

} // namespace
} // namespace vantrel::test
