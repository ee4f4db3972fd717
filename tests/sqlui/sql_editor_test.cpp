// The row editor on a scratch table of its own.
#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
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
    // Every allowed value, whatever it holds: blanks, dashes, quotes, commas, backslashes.
    for (const EnumCase& c : {EnumCase{"enum('draft','in review','live','gone_2')", {"draft", "in review", "live", "gone_2"}},
             EnumCase{"enum('b','a','c')", {"b", "a", "c"}}, EnumCase{"enum('a b','c-d')", {"a b", "c-d"}},
             EnumCase{"enum('G','PG','PG-13','R','NC-17')", {"G", "PG", "PG-13", "R", "NC-17"}},
             EnumCase{"set('it''s','a,b','back\\\\slash','(x)')", {"it's", "a,b", "back\\slash", "(x)"}}}) {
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
    EXPECT_EQ(entries, QStringList({"draft", "in review", "live", "gone_2"}));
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
    // 24-hour time with its seconds.
    EXPECT_EQ(at->timeButton()->text(), "10:00:00");
    QWidget* popup = at->openTimePicker();
    popup->findChild<QTimeEdit*>(QStringLiteral("timePicker"))->setTime(QTime(13, 45));
    press(popup, QStringLiteral("timePickerOk"));
    EXPECT_EQ(
        doc->dataToSave(), (SQLValues{{"note", ""}, {"due", "2024-03-05"}, {"at", "2024-01-01 13:45:00"}}));
    saveScreenshot(&window, QStringLiteral("sql_row_editor_existing"));

    // Someone else changes the title meanwhile: only changed columns are written.
    AdminConnection(env()).exec(
        QStringLiteral("UPDATE `%1`.sqlui_notes SET title = 'Theirs'").arg(env().scratchDatabase));
    const int reads = doc->fieldKey();
    press(doc, QStringLiteral("saveChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading() && doc->fieldKey() > reads && !view->isBusy(); }));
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

    // "Delete" asks first, as the grid's delete button does: "Cancel" keeps the row.
    press(doc, QStringLiteral("deleteRowButton"));
    QWidget* question = topOverlayContent();
    ASSERT_TRUE(question && question != doc && !question->isAncestorOf(doc));
    EXPECT_TRUE(findByText(question, QStringLiteral("Are you sure?")));
    EXPECT_TRUE(findByText(question, QStringLiteral("This action can not be reverted.")));
    press(question, QStringLiteral("cancelDeleteButton"));
    ASSERT_TRUE(waitFor([&] { return editor() == doc; }));
    EXPECT_EQ(stored().size(), 1u);
    // Confirmed, it removes the row, closes the editor and reloads the table.
    press(doc, QStringLiteral("deleteRowButton"));
    press(topOverlayContent(), QStringLiteral("confirmDeleteButton"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty() && view->rows().empty() && !view->isBusy(); }));
    EXPECT_TRUE(stored().empty());
}

// A saved row is read back and put in its place: the page, the selection and
// the scroll position stay, and no page is read again.
TEST_F(SQLEditorTest, SavedRowIsReplacedInPlaceOnItsPage)
{
    AdminConnection admin(env());
    const QString db = env().scratchDatabase;
    admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.sqlui_pages").arg(db));
    admin.exec(QStringLiteral("CREATE TABLE `%1`.sqlui_pages (id INT PRIMARY KEY, label VARCHAR(40) NOT NULL,"
                              " a VARCHAR(60), b VARCHAR(60), c VARCHAR(60), d VARCHAR(60), e VARCHAR(60))")
                   .arg(db));
    admin.exec(QStringLiteral("INSERT INTO `%1`.sqlui_pages WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                              " WHERE i < 300) SELECT i, CONCAT('row ', i), REPEAT('a', 50), REPEAT('b', 50),"
                              " REPEAT('c', 50), REPEAT('d', 50), REPEAT('e', 50) FROM n")
                   .arg(db));
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("sqlui_pages"));
    ASSERT_TRUE(view);
    ASSERT_EQ(shownRange(view), "Showing 1–100 of 300");
    ASSERT_TRUE(reload(view, [&] { view->changePage(3); }));
    ASSERT_EQ(view->currentPage(), 3);

    // Row 250 (the 50th of page 3) selected, the grid scrolled down and sideways.
    QTableView* table = view->grid()->tableView();
    const int row = 49;
    ASSERT_EQ(view->rows()[row].value("id"), QStringLiteral("250"));
    table->selectRow(row);
    table->scrollTo(table->model()->index(row, table->model()->columnCount() - 1), QAbstractItemView::PositionAtCenter);
    QCoreApplication::processEvents();
    const int down = table->verticalScrollBar()->value();
    const int across = table->horizontalScrollBar()->value();
    ASSERT_GT(down, 0);
    ASSERT_GT(across, 0);
    const int loads = view->loadsFinished();

    ASSERT_TRUE(clickCellButton(view, row, QStringLiteral("id"), QStringLiteral("edit")));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->rowKey(), (SQLRowKey{{"id", "250"}}));
    typeInto(doc, QStringLiteral("label"), QStringLiteral("edited 250"));
    const int reads = doc->fieldKey();
    press(doc, QStringLiteral("saveChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading() && doc->fieldKey() > reads && !view->isBusy(); }));
    ASSERT_FALSE(doc->errorMessage()) << doc->errorMessage()->toStdString();
    QCoreApplication::processEvents();

    EXPECT_EQ(AdminConnection(env()).query(QStringLiteral("SELECT label FROM `%1`.sqlui_pages WHERE id = 250").arg(db))[0][0],
        QByteArray("edited 250"));
    EXPECT_EQ(view->currentPage(), 3);
    EXPECT_EQ(shownRange(view), "Showing 201–300 of 300");
    EXPECT_EQ(view->loadsFinished(), loads); // no page was read again
    EXPECT_EQ(view->grid()->cellText(row, QStringLiteral("label")), "edited 250");
    EXPECT_EQ(view->grid()->cellText(row - 1, QStringLiteral("label")), "row 249");
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), row);
    EXPECT_EQ(table->verticalScrollBar()->value(), down);
    EXPECT_EQ(table->horizontalScrollBar()->value(), across);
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
    status->setCurrentIndex(3);
    emit status->activated(3);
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
    EXPECT_EQ(shownRange(view), "Showing 1–2 of 2");
}

TEST_F(SQLEditorTest, KeyboardOpensARowSavesAndAsksBeforeDroppingChanges)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = notesView(page);
    ASSERT_TRUE(view);
    QTableView* table = view->grid()->tableView();

    // Ctrl+F from the grid goes to the search line.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), view->searchField());

    // Enter on a row opens it; Escape without changes closes at once.
    table->setFocus();
    table->setCurrentIndex(view->grid()->model()->index(0, view->grid()->columnIndex(QStringLiteral("note"))));
    QTest::keyClick(table, Qt::Key_Return);
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->rowKey(), (SQLRowKey{{"id", "1"}}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));

    // So does a double click.
    QTableView* shown = nullptr;
    const QRect cell = view->grid()->cellRect(0, QStringLiteral("title"), &shown);
    ASSERT_TRUE(shown);
    // What a person's double click delivers: press, release, double click, release.
    QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(shown->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseRelease(shown->viewport(), Qt::LeftButton, {}, cell.center());
    doc = waitForEditor();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->rowKey(), (SQLRowKey{{"id", "1"}}));

    // Escape with a change asks first; "Keep editing" keeps the typed value.
    const auto title = [&] { return field(doc, QStringLiteral("title"))->lineEdit(); };
    QTest::mouseClick(title(), Qt::LeftButton);
    typeInto(doc, QStringLiteral("title"), QStringLiteral("Typed"));
    QTest::keyClick(title(), Qt::Key_Escape);
    QWidget* ask = topOverlayContent();
    ASSERT_TRUE(ask && ask->objectName() == "discardChangesDialog");
    EXPECT_TRUE(findByText(ask, QStringLiteral("Discard changes?")));
    press(ask, QStringLiteral("keepEditingButton"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().size() == 1; }));
    EXPECT_EQ(editor(), doc);
    EXPECT_EQ(title()->text(), "Typed");

    // Ctrl+S saves, and so does Enter in a one-line field.
    struct Save {
        const char* what;
        QString typed;
        std::function<void(QWidget*)> keys;
    };
    const std::vector<Save> saves = {
        {"Ctrl+S", "Typed", [](QWidget* w) { QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier); }},
        {"Enter", "Entered", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }},
    };
    for (const Save& save : saves) {
        SCOPED_TRACE(save.what);
        typeInto(doc, QStringLiteral("title"), save.typed);
        QTest::mouseClick(title(), Qt::LeftButton);
        save.keys(title());
        ASSERT_TRUE(waitFor([&] { return !doc->loading() && text(stored()[0][0]) == save.typed; }));
        EXPECT_FALSE(doc->errorMessage());
        EXPECT_FALSE(doc->anyChanges());
    }

    // The back arrow asks too; "Discard" closes the editor and writes nothing.
    ASSERT_TRUE(waitFor([&] { return !view->isBusy(); }));
    typeInto(doc, QStringLiteral("title"), QStringLiteral("Dropped"));
    press(doc, QStringLiteral("backButton"));
    ask = topOverlayContent();
    ASSERT_TRUE(ask && ask->objectName() == "discardChangesDialog");
    press(ask, QStringLiteral("discardChangesButton"));
    ASSERT_TRUE(waitFor([&] { return app->overlays().isEmpty(); }));
    EXPECT_EQ(text(stored()[0][0]), "Entered");
}

TEST_F(SQLEditorTest, NullIsToldApartFromAnEmptyTextAndBothAreSaved)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = notesView(page);
    ASSERT_TRUE(view);
    ASSERT_TRUE(clickCellButton(view, 0, QStringLiteral("id"), QStringLiteral("edit")));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    // A NOT NULL column has no toggle.
    EXPECT_FALSE(field(doc, QStringLiteral("title"))->nullToggle());

    const auto toggleNull
        = [&](const QString& column) { QTest::mouseClick(field(doc, column)->nullToggle(), Qt::LeftButton); };
    struct Case {
        const char* what;
        QString column;
        int index; // into stored()'s columns
        std::function<void()> edit;
        std::optional<QByteArray> stored;
    };
    const std::vector<Case> cases = {
        {"text set to NULL", "note", 1, [&] { toggleNull("note"); }, std::nullopt},
        {"NULL emptied into a text", "note", 1, [&] { typeInto(doc, "note", QString()); }, QByteArray("")},
        {"the text null", "note", 1, [&] { typeInto(doc, "note", "null"); }, QByteArray("null")},
        {"text set to NULL again", "note", 1, [&] { toggleNull("note"); }, std::nullopt},
        {"number set to NULL", "score", 5, [&] { toggleNull("score"); }, std::nullopt},
        {"number typed after NULL", "score", 5, [&] { typeInto(doc, "score", "12"); }, QByteArray("12")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        const int reads = doc->fieldKey();
        press(doc, QStringLiteral("saveChangesButton"));
        ASSERT_TRUE(waitFor([&] { return !doc->loading() && doc->fieldKey() > reads && !view->isBusy(); }));
        EXPECT_FALSE(doc->errorMessage()) << doc->errorMessage().value_or(QString()).toStdString();
        const auto rows = stored();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][size_t(c.index)], c.stored);
        // Read back: the editor's toggle and the grid's dimmed NULL follow the stored value.
        SQLInputField* input = field(doc, c.column);
        EXPECT_EQ(input->isNull(), !c.stored.has_value());
        // A NULL field stays open: typing into it gives the column a value again.
        EXPECT_TRUE(input->lineEdit()->isEnabled());
        EXPECT_EQ(input->lineEdit()->text(), QString::fromUtf8(c.stored.value_or(QByteArray())));
        const QModelIndex cell = view->grid()->model()->index(0, view->grid()->columnIndex(c.column));
        EXPECT_EQ(cell.data(DataGridModel::ShowsDefaultRole).toBool(), !c.stored.has_value());
    }
    saveScreenshot(&window, QStringLiteral("sql_row_editor_null"));
}

TEST_F(SQLEditorTest, LongTextsOpenOnSeveralLinesAndAreSavedWhole)
{
    AdminConnection admin(env());
    const QString db = env().scratchDatabase;
    admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.sqlui_long").arg(db));
    admin.exec(QStringLiteral("CREATE TABLE `%1`.sqlui_long (id INT PRIMARY KEY, body MEDIUMTEXT NULL,"
                              " wide VARCHAR(40000) CHARACTER SET latin1 NULL, short VARCHAR(20) NULL)")
                   .arg(db));
    admin.exec(QStringLiteral("INSERT INTO `%1`.sqlui_long VALUES"
                              " (1, REPEAT('0123456789', 7000), REPEAT('abcdefghij', 4000), 'x')")
                   .arg(db));
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("sqlui_long"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(clickCellButton(view, 0, QStringLiteral("id"), QStringLiteral("edit")));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    EXPECT_TRUE(field(doc, QStringLiteral("short"))->lineEdit());

    struct Case {
        QString column;
        QString stored;
    };
    const std::vector<Case> cases = {
        {"body", QStringLiteral("0123456789").repeated(7000)},
        {"wide", QStringLiteral("abcdefghij").repeated(4000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column.toStdString());
        SQLInputField* input = field(doc, c.column);
        ASSERT_TRUE(input && input->textEdit());
        EXPECT_FALSE(input->lineEdit());
        EXPECT_EQ(input->textEdit()->toPlainText().size(), c.stored.size());
        EXPECT_TRUE(input->textEdit()->toPlainText() == c.stored);
        // The last character typed over.
        input->textEdit()->moveCursor(QTextCursor::End);
        QTest::keyClick(input->textEdit(), Qt::Key_Backspace);
        QTest::keyClicks(input->textEdit(), QStringLiteral("!"));
    }
    press(doc, QStringLiteral("saveChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading(); }));
    EXPECT_FALSE(doc->errorMessage()) << doc->errorMessage().value_or(QString()).left(200).toStdString();
    const auto rows = admin.query(QStringLiteral("SELECT body, wide FROM `%1`.sqlui_long").arg(db));
    ASSERT_EQ(rows.size(), 1u);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].column.toStdString());
        ASSERT_TRUE(rows[0][i]);
        const QString expected = cases[i].stored.chopped(1) + QStringLiteral("!");
        EXPECT_EQ(rows[0][i]->size(), expected.size());
        EXPECT_TRUE(QString::fromUtf8(*rows[0][i]) == expected) << "ends in " << rows[0][i]->right(12).toStdString();
    }
}

// A foreign key into a table whose rows no key tells apart: the row opens,
// shown but not changeable, with the reason, and nothing is written.
// Bytes, geometry and moments through the editor's own inputs, each write
// read back with HEX(), ST_AsText() and ST_SRID() from a direct query.
class SQLTypedEditorTest : public SQLEditorTest {
protected:
    void SetUp() override
    {
        SQLEditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        AdminConnection admin(env());
        const QString db = env().scratchDatabase;
        admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.sqlui_typed").arg(db));
        admin.exec(QStringLiteral("CREATE TABLE `%1`.sqlui_typed (id INT PRIMARY KEY, other INT NOT NULL, "
                                  "pic BLOB NULL, loc POINT REF_SYSTEM_ID=4326 NULL, at DATETIME(6) NULL)")
                       .arg(db));
        admin.exec(QStringLiteral("INSERT INTO `%1`.sqlui_typed VALUES (1, 0, X'000D0AC2A0FF', "
                                  "ST_GeomFromText('POINT(-112.8 49.7)', 4326), '2024-01-02 11:30:37.123456')")
                       .arg(db));
    }
    QString storedText(const QString& expression)
    {
        const auto rows = AdminConnection(env()).query(
            QStringLiteral("SELECT %1 FROM `%2`.sqlui_typed WHERE id = 1").arg(expression, env().scratchDatabase));
        return rows.empty() ? QStringLiteral("<no row>") : text(rows[0][0]);
    }
    SQLDocumentView* openRow(SQLHomePage* page)
    {
        SQLTableDataView* view = chooseTable(page, QStringLiteral("sqlui_typed"));
        if (!view || !clickCellButton(view, 0, QStringLiteral("id"), QStringLiteral("edit"))) return nullptr;
        view_ = view;
        return waitForEditor();
    }
    // Saves and waits for the table to show the stored row again.
    void save(SQLDocumentView* doc)
    {
        const int reads = doc->fieldKey();
        press(doc, QStringLiteral("saveChangesButton"));
        ASSERT_TRUE(waitFor([&] { return !doc->loading() && doc->fieldKey() > reads && !view_->isBusy(); }));
        EXPECT_FALSE(doc->errorMessage()) << doc->errorMessage().value_or(QString()).toStdString();
    }
    SQLTableDataView* view_ = nullptr;
};

TEST_F(SQLTypedEditorTest, BinaryFieldLoadsSavesAndSetsNullAndLeavesUntouchedBytesAlone)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLDocumentView* doc = openRow(page);
    ASSERT_TRUE(doc);
    SQLInputField* pic = field(doc, QStringLiteral("pic"));
    ASSERT_TRUE(pic && pic->kind() == SQLInputField::Kind::BYTES);
    EXPECT_EQ(pic->bytesSummary()->text(), "6 bytes");
    saveScreenshot(&window, QStringLiteral("sql_row_editor_binary"));

    // Another column saved: the bytes are not sent, and stay as they were.
    typeInto(doc, QStringLiteral("other"), QStringLiteral("1"));
    EXPECT_EQ(doc->dataToSave(), (SQLValues{{"other", SQLValue("1")}}));
    save(doc);
    EXPECT_EQ(storedText(QStringLiteral("HEX(pic)")), "000D0AC2A0FF");

    // "Save to file…" writes the bytes read (the fields are made anew from the row stored).
    pic = field(doc, QStringLiteral("pic"));
    const QString out = dataDir.filePath("pic.bin");
    ASSERT_TRUE(pic->saveBytesTo(out));
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("\x00\x0D\x0A\xC2\xA0\xFF", 6));

    // "Load from file…": the file's bytes exactly.
    const QString in = dataDir.filePath("new.bin");
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\xFF\xFE\x0D\x0A\x00\xEF\xBF\xBD", 8));
    file.close();
    ASSERT_TRUE(pic->loadBytesFrom(in));
    EXPECT_EQ(pic->bytesSummary()->text(), "8 bytes");
    save(doc);
    EXPECT_EQ(storedText(QStringLiteral("HEX(pic)")), "FFFE0D0A00EFBFBD");
    pic = field(doc, QStringLiteral("pic"));
    EXPECT_FALSE(pic->loadBytesFrom(dataDir.filePath("missing.bin")));

    // "Set NULL".
    press(field(doc, QStringLiteral("pic")), QStringLiteral("setNullButton"));
    EXPECT_TRUE(field(doc, QStringLiteral("pic"))->isNull());
    save(doc);
    EXPECT_EQ(storedText(QStringLiteral("pic IS NULL")), "1");
}

TEST_F(SQLTypedEditorTest, PointIsEditedAsWktAndKeepsItsSrid)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLDocumentView* doc = openRow(page);
    ASSERT_TRUE(doc);
    SQLInputField* loc = field(doc, QStringLiteral("loc"));
    ASSERT_TRUE(loc && loc->kind() == SQLInputField::Kind::SPATIAL && loc->textEdit());
    EXPECT_EQ(loc->textEdit()->toPlainText(), "POINT(-112.8 49.7)");
    EXPECT_EQ(loc->findChild<QLabel*>(QStringLiteral("sridLabel"))->text(), "WKT, SRID 4326");
    loc->textEdit()->selectAll();
    QTest::keyClicks(loc->textEdit(), QStringLiteral("POINT(0.5 -33.25)"));
    saveScreenshot(&window, QStringLiteral("sql_row_editor_wkt"));
    save(doc);
    EXPECT_EQ(storedText(QStringLiteral("CONCAT(ST_SRID(loc), ' ', ST_AsText(loc))")), "4326 POINT(0.5 -33.25)");
    EXPECT_EQ(field(doc, QStringLiteral("loc"))->textEdit()->toPlainText(), "POINT(0.5 -33.25)");
}

TEST_F(SQLTypedEditorTest, PickersChangeOnlyThePartPicked)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLDocumentView* doc = openRow(page);
    ASSERT_TRUE(doc);
    SQLDateTimePicker* at = field(doc, QStringLiteral("at"))->dateTimePicker();
    ASSERT_TRUE(at && at->timeButton());
    EXPECT_EQ(at->timeButton()->text(), "11:30:37.123456");

    // OK in the time popup without a change: nothing to save.
    QWidget* popup = at->openTimePicker();
    ASSERT_TRUE(popup);
    press(popup, QStringLiteral("timePickerOk"));
    EXPECT_FALSE(doc->anyChanges());
    EXPECT_TRUE(doc->dataToSave().empty());

    // Another day: the time, its seconds and fraction stay.
    QTest::mouseClick(at->dateButton(), Qt::LeftButton);
    auto* calendar = QApplication::activePopupWidget()
        ? QApplication::activePopupWidget()->findChild<QCalendarWidget*>(QStringLiteral("datePicker"))
        : doc->findChild<QCalendarWidget*>(QStringLiteral("datePicker"));
    ASSERT_TRUE(calendar);
    emit calendar->clicked(QDate(2024, 5, 2));
    EXPECT_EQ(doc->dataToSave(), (SQLValues{{"at", SQLValue("2024-05-02 11:30:37.123456")}}));
    save(doc);
    EXPECT_EQ(storedText(QStringLiteral("at")), "2024-05-02 11:30:37.123456");
}

TEST_F(SQLTypedEditorTest, StaleSaveIsRefusedAndReloadRowShowsTheRowAsItIs)
{
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page);
    SQLDocumentView* doc = openRow(page);
    ASSERT_TRUE(doc);
    typeInto(doc, QStringLiteral("other"), QStringLiteral("1"));
    AdminConnection(env()).exec(
        QStringLiteral("UPDATE `%1`.sqlui_typed SET other = 5, pic = X'AB' WHERE id = 1").arg(env().scratchDatabase));
    press(doc, QStringLiteral("saveChangesButton"));
    ASSERT_TRUE(waitFor([&] { return !doc->loading() && doc->errorMessage(); }));
    EXPECT_TRUE(doc->errorMessage()->contains("changed elsewhere")) << doc->errorMessage()->toStdString();
    EXPECT_EQ(storedText(QStringLiteral("other")), "5");
    auto* reload = doc->findChild<QPushButton*>(QStringLiteral("reloadRowButton"));
    ASSERT_TRUE(reload && reload->isVisible());
    saveScreenshot(&window, QStringLiteral("sql_row_editor_changed_elsewhere"));
    QTest::mouseClick(reload, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !doc->loading() && !doc->errorMessage(); }));
    EXPECT_EQ(field(doc, QStringLiteral("other"))->lineEdit()->text(), "5");
    EXPECT_EQ(field(doc, QStringLiteral("pic"))->bytesSummary()->text(), "1 byte");
    EXPECT_FALSE(doc->anyChanges());
    // A save from the row read again goes through.
    typeInto(doc, QStringLiteral("other"), QStringLiteral("6"));
    save(doc);
    EXPECT_EQ(storedText(QStringLiteral("CONCAT(other, ' ', HEX(pic))")), "6 AB");
}

TEST_F(SQLEditorTest, ARowOfATableWithoutAKeyOpensReadOnlyWithTheReason)
{
    AdminConnection admin(env());
    const QString db = env().scratchDatabase;
    admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.sqlui_members").arg(db));
    admin.exec(QStringLiteral("DROP TABLE IF EXISTS `%1`.sqlui_codes").arg(db));
    admin.exec(
        QStringLiteral("CREATE TABLE `%1`.sqlui_codes (code INT NOT NULL, label VARCHAR(10), INDEX (code))").arg(db));
    admin.exec(QStringLiteral("INSERT INTO `%1`.sqlui_codes VALUES (1, 'a'), (1, 'b'), (1, 'c')").arg(db));
    admin.exec(QStringLiteral("CREATE TABLE `%1`.sqlui_members (id INT PRIMARY KEY, code INT NOT NULL,"
                              " FOREIGN KEY (code) REFERENCES sqlui_codes (code))")
                   .arg(db));
    admin.exec(QStringLiteral("INSERT INTO `%1`.sqlui_members VALUES (1, 1)").arg(db));
    SQLHomePage* page = openProject(scratch());
    ASSERT_TRUE(page && page->sideBar());
    SQLTableDataView* view = chooseTable(page, QStringLiteral("sqlui_members"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(clickCellButton(view, 0, QStringLiteral("code"), QStringLiteral("open")));
    SQLDocumentView* doc = waitForEditor();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(waitFor([&] { return doc->isLoaded(); }));
    ASSERT_TRUE(doc->readOnlyReason().has_value());
    auto* reason = doc->findChild<QLabel*>(QStringLiteral("readOnlyReason"));
    ASSERT_TRUE(reason && reason->isVisible());
    EXPECT_TRUE(reason->text().contains(QStringLiteral("read-only"))) << reason->text().toStdString();
    EXPECT_EQ(doc->findChild<QPushButton*>(QStringLiteral("saveChangesButton")), nullptr);
    EXPECT_EQ(doc->findChild<QPushButton*>(QStringLiteral("deleteRowButton")), nullptr);
    doc->setChangedValue(QStringLiteral("label"), QStringLiteral("z"));
    doc->saveChanges();
    QCoreApplication::processEvents();
    const auto rows = admin.query(QStringLiteral("SELECT label FROM `%1`.sqlui_codes ORDER BY label").arg(db));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(QString::fromUtf8(*rows[0][0]), QStringLiteral("a"));
    EXPECT_EQ(QString::fromUtf8(*rows[2][0]), QStringLiteral("c"));
}

} // namespace
} // namespace vantrel::test
