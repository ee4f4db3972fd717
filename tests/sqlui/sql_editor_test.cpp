// The row editor on a scratch table of its own.
#include <QCalendarWidget>
#include <QLabel>
#include <QTimeEdit>

#include "sql_ui_fixture.h"

namespace vantrel::test {
namespace {

class SQLEditorTest : public SQLUiTest {
protected:
    void SetUp() override
    {
        SQLUiTest::SetUp();
        if (IsSkipped()) return;
        AdminConnection admin(env());
        const QString db = env().scratchDatabase;
        admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.sqlui_notes").arg(db));
        admin.exec(QStringLiteral("CREATE TABLE `%1`.sqlui_notes ("
                                  " id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                                  " title VARCHAR(40) NOT NULL DEFAULT 'untitled',"
                                  " note VARCHAR(100) NULL,"
                                  " status ENUM('draft','in review','live','gone_2') NOT NULL DEFAULT 'draft',"
                                  " due DATE NULL,"
                                  " at DATETIME NULL,"
                                  " score INT NULL)")
                       .arg(db));
        admin.exec(QStringLiteral("INSERT INTO `%1`.sqlui_notes VALUES"
                                  " (1, 'First', 'keep me', 'live', '2024-01-01', '2024-01-01 10:00:00', 7)")
                       .arg(db));
    }
    std::vector<TextRow> stored(const QString& where = QStringLiteral("1"))
    {
        return AdminConnection(env()).query(
            QStringLiteral("SELECT title, note, status, due, at, score FROM `%1`.sqlui_notes WHERE %2 ORDER BY id")
                .arg(env().scratchDatabase, where));
    }
    static QString text(const std::optional<QByteArray>& v)
    {
        return v ? QString::fromUtf8(*v) : QStringLiteral("<null>");
    }

    SQLTableDataView* notesView(SQLHomePage* page) { return chooseTable(page, QStringLiteral("sqlui_notes")); }
};

TEST(SQLInputFieldRules, EnumEntriesAndDateTexts)
{
    struct EnumCase {
        const char* type;
        QStringList entries;
    };
    for (const EnumCase& c : {EnumCase{"enum('draft','in review','live','gone_2')", {"draft", "live", "gone_2"}},
             EnumCase{"enum('b','a','c')", {"b", "a", "c"}}, EnumCase{"enum('a b','c-d')", {}}}) {
        EXPECT_EQ(enumEntries(QString::fromLatin1(c.type)), c.entries) << c.type;
    }
    EXPECT_EQ(
        parseSQLDateTime(QStringLiteral("2024-03-04 17:06:07.123")), QDateTime(QDate(2024, 3, 4), QTime(17, 6, 7)));
    EXPECT_EQ(parseSQLDateTime(QStringLiteral("2024-03-04")), QDateTime(QDate(2024, 3, 4), QTime(0, 0)));
    EXPECT_FALSE(parseSQLDateTime(QStringLiteral("CURRENT_TIMESTAMP")));
    EXPECT_FALSE(parseSQLDateTime(std::nullopt));
}

TEST_F(SQLEditorTest, EditSavesOnlyChangedColumnsAndStaysOpen)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = notesView(page);
    ASSERT_TRUE(view);
    ASSERT_TRUE(clickCellButton(view, 0, QStringLiteral("id"), QStringLiteral("edit")));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->rowKey(), (SQLRowKey{{"id", "1"}}));

    // Labels: "*" marks the columns a new row must be given; here the server fills or defaults them all.
    QStringList labels;
    for (auto* l : doc->findChildren<QLabel*>(QStringLiteral("columnLabel"))) labels << l->text();
    EXPECT_EQ(labels, QStringList({"id", "title", "note", "status", "due", "at", "score"}));
    // Enum values in declaration order (those with other characters left out).
    QComboBox* status = field(doc, QStringLiteral("status"))->comboBox();
    ASSERT_TRUE(status);
    QStringList entries;
    for (int i = 0; i < status->count(); ++i) entries << status->itemText(i);
    EXPECT_EQ(entries, QStringList({"draft", "live", "gone_2"}));
    EXPECT_EQ(status->currentText(), "live");

    // No change: the button is dimmed and does nothing; a change undone is no change.
    EXPECT_FALSE(doc->anyChanges());
    EXPECT_TRUE(doc->findChild<QPushButton*>(QStringLiteral("saveChangesButton"))->property("dimmed").toBool());
    press(doc, QStringLiteral("saveChangesButton"));
    EXPECT_FALSE(doc->loading());
    typeInto(doc, QStringLiteral("note"), QStringLiteral("other"));
    EXPECT_TRUE(doc->anyChanges());
    typeInto(doc, QStringLiteral("note"), QStringLiteral("keep me"));
    EXPECT_FALSE(doc->anyChanges());

    // Empty the note, pick a date and a time.
    typeInto(doc, QStringLiteral("note"), QString());
    SQLDateTimePicker* due = field(doc, QStringLiteral("due"))->dateTimePicker();
    ASSERT_TRUE(due && !due->timeButton());
    EXPECT_EQ(due->dateButton()->text(), "Mon, 1/1/2024");
    QTest::mouseClick(due->dateButton(), Qt::LeftButton);
    auto* calendar = QApplication::activePopupWidget()
        ? QApplication::activePopupWidget()->findChild<QCalendarWidget*>(QStringLiteral("datePicker"))
        : doc->findChild<QCalendarWidget*>(QStringLiteral("datePicker"));
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2101, 1, 1));
    emit calendar->clicked(QDate(2024, 3, 5));
    SQLDateTimePicker* at = field(doc, QStringLiteral("at"))->dateTimePicker();
    ASSERT_TRUE(at && at->timeButton());
    EXPECT_EQ(at->timeButton()->text(), "10:00 AM");
    QWidget* popup = at->openTimePicker();
    popup->findChild<QTimeEdit*>(QStringLiteral("timePicker"))->setTime(QTime(13, 45));
    press(popup, QStringLiteral("timePickerOk"));
    EXPECT_EQ(
        doc->dataToSave(), (SQLValues{{"note", ""}, {"due", "2024-03-05 00:00:00"}, {"at", "2024-01-01 13:45:00"}}));
    saveScreenshot(&window, QStringLiteral("sql_row_editor_existing"));

    // Someone else changes the title meanwhile: only changed columns are written.
    AdminConnection(env()).exec(
        QStringLiteral("UPDATE `%1`.sqlui_notes SET title = 'Theirs'").arg(env().scratchDatabase));
    const int loads = view->loadsFinished();
    press(doc, QStringLiteral("saveChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading() && view->loadsFinished() > loads && !view->isBusy(); }));
    EXPECT_FALSE(doc->errorMessage());
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(text(rows[0][0]), "Theirs");
    EXPECT_EQ(text(rows[0][1]), ""); // an empty text, not NULL
    EXPECT_EQ(text(rows[0][3]), "2024-03-05");
    EXPECT_EQ(text(rows[0][4]), "2024-01-01 13:45:00");
    // The editor stays open with the stored values.
    EXPECT_EQ(editor(), doc);
    EXPECT_EQ(field(doc, QStringLiteral("title"))->lineEdit()->text(), "Theirs");
    EXPECT_FALSE(doc->anyChanges());

    // A refused value: the server's message under the header, the edits kept.
    typeInto(doc, QStringLiteral("score"), QStringLiteral("abc"));
    press(doc, QStringLiteral("saveChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading() && doc->errorMessage(); }));
    EXPECT_TRUE(doc->errorMessage()->contains(QStringLiteral("score"))) << doc->errorMessage()->toStdString();
    EXPECT_EQ(field(doc, QStringLiteral("score"))->lineEdit()->text(), "abc");
    EXPECT_TRUE(doc->findChild<QLabel*>(QStringLiteral("errorMessageText")));
    // "Reset Changes" brings the read values back.
    press(doc, QStringLiteral("resetChangesButton"));
    EXPECT_EQ(field(doc, QStringLiteral("score"))->lineEdit()->text(), "7");
    EXPECT_FALSE(doc->anyChanges());

    // "Delete" removes the row, closes the editor and reloads the table.
    press(doc, QStringLiteral("deleteRowButton"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty() && view->rows().empty() && !view->isBusy(); }));
    EXPECT_TRUE(stored().empty());
}

TEST_F(SQLEditorTest, RowThatCannotBeReadShowsTheErrorAndAWayBack)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = notesView(page);
    ASSERT_TRUE(view);
    view->openDocument(RefColumn{QStringLiteral("sqlui_notes"), QStringLiteral("id")}, QStringLiteral("999"));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->isLoaded());
    ASSERT_TRUE(doc->loadError());
    EXPECT_TRUE(doc->findChild<QLabel*>(QStringLiteral("errorMessageText")));
    EXPECT_FALSE(doc->findChild<QPushButton*>(QStringLiteral("saveChangesButton")));
    press(doc, QStringLiteral("backButton"));
    EXPECT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
}

TEST_F(SQLEditorTest, NewRowStartsFromDefaultsAndWritesOnlyWhatDiffers)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = notesView(page);
    ASSERT_TRUE(view);
    press(view, QStringLiteral("addItemButton"));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->isNewRow());
    EXPECT_FALSE(doc->findChild<QPushButton*>(QStringLiteral("deleteRowButton")));
    EXPECT_EQ(field(doc, QStringLiteral("title"))->lineEdit()->text(), "untitled");
    EXPECT_EQ(field(doc, QStringLiteral("note"))->lineEdit()->text(), "");
    EXPECT_EQ(field(doc, QStringLiteral("status"))->comboBox()->currentText(), "draft");
    EXPECT_EQ(field(doc, QStringLiteral("due"))->dateTimePicker()->dateButton()->text(), "");
    EXPECT_EQ(field(doc, QStringLiteral("at"))->dateTimePicker()->timeButton()->text(), "");

    typeInto(doc, QStringLiteral("note"), QStringLiteral("fresh"));
    QComboBox* status = field(doc, QStringLiteral("status"))->comboBox();
    status->setCurrentIndex(2);
    emit status->activated(2);
    EXPECT_EQ(doc->dataToSave(), (SQLValues{{"note", "fresh"}, {"status", "gone_2"}}));
    saveScreenshot(&window, QStringLiteral("sql_row_editor_new"));

    const int loads = view->loadsFinished();
    press(doc, QStringLiteral("saveChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading() && view->loadsFinished() > loads && !view->isBusy(); }));
    EXPECT_FALSE(doc->errorMessage());
    const auto rows = stored(QStringLiteral("id > 1"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(text(rows[0][0]), "untitled"); // filled by the server
    EXPECT_EQ(text(rows[0][1]), "fresh");
    EXPECT_EQ(text(rows[0][2]), "gone_2");
    EXPECT_EQ(text(rows[0][3]), "<null>");
    // Ready for the next new row; the table shows both rows.
    EXPECT_TRUE(doc->isNewRow());
    EXPECT_EQ(field(doc, QStringLiteral("note"))->lineEdit()->text(), "");
    EXPECT_EQ(shownRange(view), "Showing 0 - 2 of 2");
}

} // namespace
} // namespace vantrel::test
