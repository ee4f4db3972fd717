// The document form on screen, against the emulator over HTTP: what a person
// types and picks becomes the commit request the emulator logs, and an edit
// saved without changes leaves the stored document exactly as it was.
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTimeEdit>
#include <QWheelEvent>

#include "admin/firestore/timestamp.h"
#include "core/date_format.h"
#include "firestore/add_collection_dialog.h"
#include "firestore/data_tab_fixture.h"
#include "firestore/document_card.h"
#include "firestore/document_details_panel.h"
#include "firestore/field_view.h"
#include "firestore/firebase_tree_model.h"
#include "shell/my_app.h"
#include "support/await.h"
#include "support/test_support.h"

namespace vantrel::test {
namespace {

using Type = CreateDocumentFieldType;

// Helpers that drive the form as a person would and check it against three sources: the widgets,
// the model behind them and the emulator. Rows and cards are found by the address of their model
// object, because widgets are replaced when the form redraws while the model object stays. Tests
// should therefore hold on to fields and documents, and look widgets up again after each step.
class FormTest : public DataTabTest {
protected:
    AddCollectionDialog* form(FirestoreDataTab* tab)
    {
        return visibleChild<AddCollectionDialog>(tab, QStringLiteral("addCollectionDialog"));
    }

    // The commit requests received, in order: each the "writes" of one body.
    static std::vector<Json> commits()
    {
        std::vector<Json> out;
        for (const Json& entry : emulator->requestLog()) {
            // A request stays in the log even when an injected fault refuses it, so this counts
            // attempts to write, not successful writes.
            if (entry["path"].get<std::string>().find(":commit") == std::string::npos) continue;
            const Json& body = entry["body"];
            // The body may be logged as raw text or as parsed JSON, and both are accepted. With
            // just "writes" kept, commits()[0][0] is the first write of the first commit.
            out.push_back((body.is_string() ? Json::parse(body.get<std::string>()) : body)["writes"]);
        }
        return out;
    }
    static Json storedFields(const QString& path)
    {
        QByteArray reply;
        const int status = emulator->request(
            "GET", QStringLiteral("/v1/projects/%1/databases/(default)/documents/%2").arg(kProject, path), {}, &reply);
        // Failure and emptiness stay distinct: a missing document gives a null Json, while a
        // stored document without fields gives an empty object. Tests can therefore compare with
        // Json() to show that nothing was written.
        if (status != 200) return Json();
        return Json::parse(reply.toStdString()).value("fields", Json::object());
    }

    // The row of `field` as now drawn (rows are drawn again after each change).
    static FieldView* row(QWidget* root, const CreateDocumentField* field)
    {
        // The search is recursive, so rows inside nested maps and lists are found too. The
        // visibility check passes over rows that are hidden or already replaced. The result is
        // null when the field isn't on screen, for instance in a collapsed card.
        for (FieldView* v : root->findChildren<FieldView*>())
            if (v->field().get() == field && v->isVisible()) return v;
        return nullptr;
    }
    static DocumentCard* card(QWidget* root, const CreateDocument* document)
    {
        // A map or list field keeps its children in a CreateDocument of its own, so this also
        // finds the card of a nested value when given that field's nested() document.
        for (DocumentCard* c : root->findChildren<DocumentCard*>())
            if (c->document().get() == document && c->isVisible()) return c;
        return nullptr;
    }
    // Picks `type` in the field's type drop-down with the arrow keys, as a person does.
    static void chooseType(QWidget* root, const CreateDocumentField* field, Type type)
    {
        // Each key press moves the drop-down by one entry and may redraw the row, so the row and
        // its drop-down are fetched again on every pass. With the target three entries below the
        // current one, that makes three Down presses. The limit of 10 ends the loop if the type is
        // never reached, and the check after it then fails.
        for (int i = 0; i < 10 && field->type != type; ++i) {
            FieldView* v = row(root, field);
            ASSERT_NE(v, nullptr);
            auto* combo = v->findChild<QComboBox*>(QStringLiteral("fieldType"));
            const int target = combo->findText(fieldTypeName(type));
            QTest::keyClick(combo, target > combo->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
            QCoreApplication::processEvents();
        }
        // A fatal assertion ends just this helper, not the test that called it. A caller carries
        // on after a failure here, so later failures in the same test may merely follow from this
        // one.
        ASSERT_EQ(field->type, type);
    }
    static void type(QWidget* root, const CreateDocumentField* field, const QString& input, const QString& text)
    {
        FieldView* v = row(root, field);
        ASSERT_NE(v, nullptr);
        auto* edit = v->findChild<QLineEdit*>(input);
        ASSERT_NE(edit, nullptr) << input.toStdString();
        // clear() changes the text without emitting textEdited. An empty `text` counts as typable
        // and sends no keys, so with one the form would hear nothing through that signal.
        edit->clear();
        // Keys for what a keyboard types; pasted text for the rest (line
        // breaks, bidirectional marks, emoji).
        const bool typable = std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u' ' && c < u'\x7f'; });
        // Typable means the characters from space to "~". "people/p1" is sent key by key, while
        // "שלום\n🌍" takes the other branch because of both its letters and its line break.
        if (typable) {
            QTest::keyClicks(edit, text);
        } else {
            // setText() doesn't emit textEdited, which Qt keeps for edits by the user. The signal
            // is sent by hand so that the form handles this text as it handles typing.
            edit->setText(text);
            emit edit->textEdited(text);
        }
        QCoreApplication::processEvents();
    }
    // "Add field" on the card of `document`; gives the new field.
    static std::shared_ptr<CreateDocumentField> addField(QWidget* root, CreateDocument* document)
    {
        // In the tree view the card has to be expanded before this is called, so that its button
        // can be clicked. A null result means that the card isn't on screen.
        DocumentCard* c = card(root, document);
        if (!c) return nullptr;
        QTest::mouseClick(c->findChild<QPushButton*>(QStringLiteral("addFieldButton")), Qt::LeftButton);
        QCoreApplication::processEvents();
        // The new field is taken to be the last one, which relies on the form appending fields.
        // The events are processed first so that the redrawn row can be found by the caller's next
        // lookup.
        return document->fields.back();
    }
    void clickSave(AddCollectionDialog* f)
    {
        // Returns without waiting for the save to finish, which lets a test look at the busy
        // state. Callers wait for what they expect next: the data view after a full success, or
        // the banner after a refusal.
        QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
    }
    // Opens a new collection's form from the root card.
    AddCollectionDialog* newCollectionForm(FirestoreDataTab* tab, const QString& id)
    {
        // The card opens the form in place of the data view, and the events are processed before
        // the form is looked up. A null result is left for the caller to assert.
        QTest::mouseClick(visibleChild<QPushButton>(tab, QStringLiteral("addCollectionCard")), Qt::LeftButton);
        QCoreApplication::processEvents();
        AddCollectionDialog* f = form(tab);
        if (!f) return nullptr;
        auto* input = f->findChild<QLineEdit*>(QStringLiteral("collectionIdInput"));
        // A new collection's id can be typed, unlike that of an existing collection. This is
        // EXPECT because gtest's ASSERT macros return without a value and can't be used in a
        // function that returns one.
        EXPECT_FALSE(input->isReadOnly());
        QTest::keyClicks(input, id);
        return f;
    }
};

// Opens a stored document for editing, visits the side panel, the table and the tree without
// changing a value, then saves. The write still goes out, so the final comparison shows that
// reading the values into the form and encoding them again loses nothing.
TEST_F(FormTest, EditingEveryValueKindAndSavingUnchangedKeepsTheStoredDocument)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("kinds")));
    // The baseline is read from the emulator before the form opens, so the later comparison has
    // the same JSON shape on both sides.
    const Json before = storedFields(QStringLiteral("kinds/k1"));
    ASSERT_EQ(before.size(), 12u) << before.dump();

    ASSERT_TRUE(clickCellButton(tab, 0, QStringLiteral("edit")));
    AddCollectionDialog* f = form(tab);
    ASSERT_NE(f, nullptr);
    // The side panel opens for the document once the form is drawn.
    ASSERT_TRUE(waitFor([&] { return f->dialogController() && f->dialogController()->isVisible(); }));
    QWidget* panel = f->dialogController();
    // Bytes and references are kinds of their own, shown as such.
    ASSERT_NE(panel->findChild<QLineEdit*>(QStringLiteral("fieldBytes")), nullptr);
    EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("fieldBytes"))->text(), QStringLiteral("AAEC"));
    // Four Base64 characters without padding carry three bytes, so the label counts the decoded
    // bytes and not the characters in the box.
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("bytesLength"))->text(), QStringLiteral("3 bytes"));
    ASSERT_NE(panel->findChild<QLineEdit*>(QStringLiteral("fieldReference")), nullptr);
    // The panel shows a reference relative to the database. The table and the commit request below
    // carry the same reference as a full resource name.
    EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("fieldReference"))->text(), QStringLiteral("people/p1"));
    QStringList titles;
    for (auto* c : panel->findChildren<DocumentCard*>()) titles << c->document()->id;
    // Nested maps and lists have cards of their own, titled by kind. The comparison fixes their
    // number and order as well: the document itself, then four nested cards.
    EXPECT_EQ(titles, (QStringList{"k1", "Map Fields", "Array Fields", "Map Fields", "Array Fields"}));
    saveScreenshot(&window, QStringLiteral("document_form_side_panel"));

    QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("documentDetailsBack")), Qt::LeftButton);
    // dialogController() turning null is the sign that the panel has closed. From here on `panel`
    // must not be used.
    ASSERT_TRUE(waitFor([&] { return !f->dialogController(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(f->documentTable()->cellText(0, QStringLiteral("ref")),
        QStringLiteral("projects/browser-demo/databases/(default)/documents/people/p1"));
    // This is 2^53 + 1, the first positive integer a double can't hold. If the value passed
    // through a double on its way to the cell, it would show as 9007199254740992.
    EXPECT_EQ(f->documentTable()->cellText(0, QStringLiteral("big")), QStringLiteral("9007199254740993"));
    saveScreenshot(&window, QStringLiteral("document_form_table_view"));
    QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("treeViewTab")), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The document's card has to be opened for the picture to show its fields in the tree view.
    card(f, f->collection().documents[0].get())->setExpanded(true);
    // Let the layouts take the opened card's height before the picture.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    saveScreenshot(&window, QStringLiteral("document_form_tree_view"));

    clickSave(f);
    // Return to the data view is how the tests recognise a save that went through completely. If
    // the wait runs out, the banner text is printed to tell why.
    ASSERT_TRUE(waitFor([&] { return tab->view() == FirestoreView::DATA_VIEW; })) << bannerText().toStdString();
    EXPECT_EQ(snackText(), QStringLiteral("All docs saved successfully"));
    const std::vector<Json> sent = commits();
    // Saving without edits still sends exactly one commit. That makes the check of the stored
    // document meaningful, since it was really written again.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0]["update"]["fields"]["raw"], Json::parse(R"({"bytesValue": "AAEC"})"));
    EXPECT_EQ(sent[0][0]["update"]["fields"]["ref"]["referenceValue"],
        "projects/browser-demo/databases/(default)/documents/people/p1");
    EXPECT_EQ(storedFields(QStringLiteral("kinds/k1")), before);
}

// A wheel notch over `input`, as a mouse gives it.
void wheelOver(QWidget* input)
{
    // The event sits at the centre of the widget, and -120 is one notch of a common wheel turned
    // towards the user, in eighths of a degree: 15 degrees.
    const QPointF local(input->width() / 2.0, input->height() / 2.0);
    QWheelEvent wheel(local, input->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    // sendEvent() delivers before it returns, so the caller can read the scroll bar straight
    // afterwards. A wheel event that the input ignores is passed on to its parents, which is how
    // it reaches the scroll area.
    QCoreApplication::sendEvent(input, &wheel);
}

// Tries to disturb a document of extreme values by accident: a wheel turned over the inputs, and
// pickers opened and accepted with nothing chosen. The final check compares dumped text, because
// as JSON values -0.0 equals 0.0 and 5 equals 5.0, so a plain comparison would miss a change
// between them.
TEST_F(FormTest, AWheelOverEveryInputAndPickersAcceptedUnchangedKeepTheStoredDocumentExactly)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("extremes")));
    const Json before = storedFields(QStringLiteral("extremes/x1"));
    ASSERT_EQ(before.size(), 12u) << before.dump();

    ASSERT_TRUE(clickCellButton(tab, 0, QStringLiteral("edit")));
    AddCollectionDialog* f = form(tab);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(waitFor([&] { return f->dialogController() && f->dialogController()->isVisible(); }));
    DocumentDetailsPanel* panel = f->dialogController();
    const auto& fields = panel->document()->fields;
    const auto field = [&](const char* key) {
        for (const auto& fd : fields)
            if (fd->key == QLatin1String(key)) return fd.get();
        // The cast gives both return statements the same type. A bare nullptr would have a
        // different one, and the lambda's return type couldn't be deduced.
        return static_cast<CreateDocumentField*>(nullptr);
    };

    // A double reads as a double, an integer as an integer.
    const struct {
        const char* key;
        const char* shown;
    } numbers[] = {{"five", "5.0"}, {"negZero", "-0.0"}, {"count", "5"}, {"nan", "NaN"}, {"negInf", "-Infinity"}};
    for (const auto& n : numbers) {
        ASSERT_NE(field(n.key), nullptr) << n.key;
        FieldView* v = row(panel, field(n.key));
        ASSERT_NE(v, nullptr) << n.key;
        EXPECT_EQ(v->findChild<QLineEdit*>(QStringLiteral("fieldValue"))->text(), QString::fromLatin1(n.shown))
            << n.key;
    }

    // A wheel over every input of the scrolled panel: the panel scrolls, no value changes.
    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    // If everything fitted, no wheel event could move the bar and the scroll check below would
    // fail for the wrong reason.
    ASSERT_GT(bar->maximum(), 0) << "the panel is taller than the window";
    const QStringList inputsBefore = [&] {
        QStringList texts;
        for (QComboBox* c : panel->findChildren<QComboBox*>()) texts << c->objectName() + '=' + c->currentText();
        return texts;
    }();
    // Two empty lists would compare equal, so a lower bound makes sure that the comparison after
    // the wheel events really covers drop-downs.
    ASSERT_GE(inputsBefore.size(), 14);
    // A sum is used because single steps may be zero: once the bar is at its end, further notches
    // move nothing. It is enough that some drop-down let the wheel through to the panel.
    int scrolledBy = 0;
    for (QWidget* input : panel->findChildren<QWidget*>()) {
        // Buttons and line edits get the wheel as well, to show that they don't change. What is
        // added to the sum comes from drop-downs alone.
        if (!qobject_cast<QComboBox*>(input) && !qobject_cast<QLineEdit*>(input)
            && !qobject_cast<QAbstractButton*>(input))
            continue;
        const int at = bar->value();
        wheelOver(input);
        if (qobject_cast<QComboBox*>(input)) scrolledBy += bar->value() - at;
    }
    EXPECT_GT(scrolledBy, 0) << "a wheel over a drop-down scrolls the panel";
    QStringList inputsAfter;
    for (QComboBox* c : panel->findChildren<QComboBox*>()) inputsAfter << c->objectName() + '=' + c->currentText();
    EXPECT_EQ(inputsAfter, inputsBefore);
    // Checks the model and not just the text on screen, as a field could be marked as edited while
    // looking the same. Maps and lists hold a nested document and are let through here; their
    // content is covered by the comparison after the save.
    for (const auto& fd : fields) EXPECT_TRUE(fd->leftAlone() || fd->nested()) << fd->key.toStdString();

    // Each picker opened and accepted on each timestamp, nothing chosen.
    for (const char* key : {"first", "last", "fraction"}) {
        // Three timestamps with two pickers each make six rounds. The row is fetched anew in each
        // one, since accepting a picker may redraw it.
        for (const QString& button : {QStringLiteral("fieldDate"), QStringLiteral("fieldTime")}) {
            FieldView* v = row(panel, field(key));
            ASSERT_NE(v, nullptr) << key;
            QTest::mouseClick(v->findChild<QPushButton*>(button), Qt::LeftButton);
            QDialog* picker = nullptr;
            // A dialog from an earlier round may still be a child of the row, so the visible one
            // is chosen.
            for (auto* d : v->findChildren<QDialog*>())
                if (d->isVisible()) picker = d;
            ASSERT_NE(picker, nullptr) << key << " " << button.toStdString();
            // The time picker gets a wheel notch before it is accepted, which must not move its
            // time. The date picker has no QTimeEdit and skips this step.
            if (auto* edit = picker->findChild<QTimeEdit*>()) wheelOver(edit);
            picker->accept();
            QCoreApplication::processEvents();
            // Accepting the value a picker already shows must not count as an edit. A picker may
            // hold less precision than the stored timestamp, so writing its value back could drop
            // the fraction.
            EXPECT_TRUE(field(key)->leftAlone()) << key << " " << button.toStdString();
        }
    }

    clickSave(f);
    ASSERT_TRUE(waitFor([&] { return tab->view() == FirestoreView::DATA_VIEW; })) << bannerText().toStdString();
    // Byte for byte, -0.0 and the fractions included.
    EXPECT_EQ(storedFields(QStringLiteral("extremes/x1")).dump(), before.dump());
}

// Gives two fields the same key and follows the refusal through the tree, the table and the
// banner. After a rename it saves against a delayed reply to see that a second click during the
// save has no effect.
TEST_F(FormTest, ADuplicateKeyIsRefusedAtBothFieldsAndSaveShowsItIsBusy)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    AddCollectionDialog* f = newCollectionForm(tab, QStringLiteral("twins"));
    ASSERT_NE(f, nullptr);
    QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("addNewDocumentButton")), Qt::LeftButton);
    f->changeTab(CreateCollectionViewTabs::TREE_VIEW);
    const auto document = f->collection().documents[0];
    card(f, document.get())->setExpanded(true);
    std::vector<std::shared_ptr<CreateDocumentField>> twins;
    for (const char* value : {"earlier", "later"}) {
        auto field = addField(f, document.get());
        ASSERT_NE(field, nullptr);
        // Both fields get the key "s" with different values, "earlier" and "later", so the commit
        // at the end can show which value belongs to which field.
        type(f, field.get(), QStringLiteral("fieldKey"), QStringLiteral("s"));
        type(f, field.get(), QStringLiteral("fieldValue"), QString::fromLatin1(value));
        twins.push_back(field);
    }
    // A missing row, a missing label and a hidden label all read as an empty string, so a stale
    // text in a hidden label doesn't count as a message.
    const auto message = [&](const CreateDocumentField* field) {
        FieldView* v = row(f, field);
        auto* label = v ? v->findChild<QLabel*>(QStringLiteral("fieldError")) : nullptr;
        return label && label->isVisible() ? label->text() : QString();
    };

    clickSave(f);
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    EXPECT_EQ(bannerText(), QStringLiteral("Please resolve issues and try again"));
    // The duplicate is caught in the form itself: the banner appears and no request has gone out.
    EXPECT_TRUE(commits().empty());
    for (const auto& twin : twins) EXPECT_EQ(message(twin.get()), QStringLiteral("Duplicate key"));
    // The table shows the message where the value is, not "null".
    f->changeTab(CreateCollectionViewTabs::TABLE_VIEW);
    EXPECT_EQ(f->documentTable()->cellText(0, QStringLiteral("s")), QStringLiteral("⚠ Duplicate key"));

    // Renaming one fixes both.
    f->changeTab(CreateCollectionViewTabs::TREE_VIEW);
    // Rows can be found just while they are visible, so after the switch back from the table the
    // card is opened before typing into one of its rows.
    card(f, document.get())->setExpanded(true);
    type(f, twins[1].get(), QStringLiteral("fieldKey"), QStringLiteral("t"));
    for (const auto& twin : twins) EXPECT_EQ(message(twin.get()), QString());

    // A slow commit: Save is busy until the service answers.
    emulator->injectFault({{"method", "POST"}, {"pathRegex", ":commit"}, {"count", 1}, {"delayMs", 1500}});
    // The fault delays one commit by 1500 ms and sets no status, so the write itself still
    // succeeds. The delay leaves time to check the button and to click it again before the reply.
    auto* save = f->findChild<QPushButton*>(QStringLiteral("saveButton"));
    clickSave(f);
    // Checked without a wait in between: the button has to be disabled by the time the click
    // returns, or a quick double click could send two commits.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->text(), QStringLiteral("Saving…"));
    // Qt doesn't pass mouse clicks to a disabled button, so this must not start a second commit.
    // The count below confirms it.
    clickSave(f);
    ASSERT_TRUE(waitFor([&] { return tab->view() == FirestoreView::DATA_VIEW; })) << bannerText().toStdString();
    ASSERT_EQ(commits().size(), 1u) << "the click while busy wrote nothing";
    EXPECT_EQ(commits()[0][0]["update"]["fields"],
        Json::parse(R"({"s": {"stringValue": "earlier"}, "t": {"stringValue": "later"}})"));
}

// Saves two documents at once, one valid and one with a field that has no key. The valid one is
// written and leaves the form, and the other stays there with its message.
TEST_F(FormTest, SavesTheValidDocumentAndKeepsTheOneThatFailsItsChecks)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    AddCollectionDialog* f = newCollectionForm(tab, QStringLiteral("made"));
    ASSERT_NE(f, nullptr);
    QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("addNewDocumentButton")), Qt::LeftButton);
    QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("addNewDocumentButton")), Qt::LeftButton);
    ASSERT_EQ(f->collection().documents.size(), 2u);
    QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("treeViewTab")), Qt::LeftButton);
    QCoreApplication::processEvents();
    // These are shared pointers copied from the form. They keep both documents alive, so `first`
    // can still give its id after the form has dropped it as saved.
    const auto first = f->collection().documents[0];
    const auto second = f->collection().documents[1];
    card(f, first.get())->setExpanded(true);

    // The entry without typed text for "zero" checks what a number field holds by default: the
    // commit must carry the integer 0.
    const struct {
        const char* key;
        Type type;
        const char* text; // typed into "Value" when set
    } fields[] = {{"zero", Type::NUMBER, nullptr}, {"five", Type::NUMBER, "5"}, {"none", Type::NULL_VALUE, nullptr},
        {"list", Type::ARRAY, nullptr}};
    for (const auto& c : fields) {
        auto field = addField(f, first.get());
        ASSERT_NE(field, nullptr);
        type(f, field.get(), QStringLiteral("fieldKey"), QString::fromLatin1(c.key));
        // The type is chosen before the value is typed, because the value box belongs to the type.
        // The "5" for "five" has to go into a number's box to become an integer and not the string
        // "5".
        chooseType(f, field.get(), c.type);
        if (c.text) type(f, field.get(), QStringLiteral("fieldValue"), QString::fromLatin1(c.text));
    }
    // A list element has no key input.
    const auto list = first->fields.back();
    // A list keeps its elements in a nested document with a card and an "Add field" button of its
    // own, so the same helper adds an element.
    auto element = addField(f, list->nested().get());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(row(f, element.get())->findChild<QLineEdit*>(QStringLiteral("fieldKey")), nullptr);
    type(f, element.get(), QStringLiteral("fieldValue"), QStringLiteral("elem"));
    // The second document: a field without a key.
    card(f, second.get())->setExpanded(true);
    auto keyless = addField(f, second.get());
    // The key is left empty and nothing more is typed, so the message expected below comes from
    // the check made on saving.
    ASSERT_NE(keyless, nullptr);

    clickSave(f);
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    EXPECT_EQ(bannerText(), QStringLiteral("1 docs saved out of 2. Please resolve issues and try again"));
    EXPECT_EQ(tab->view(), FirestoreView::ADD_COLLECTION);
    ASSERT_EQ(f->collection().documents.size(), 1u);
    // Compares the pointer, so the remaining document is the very object the user was editing and
    // not a copy built again after the save.
    EXPECT_EQ(f->collection().documents[0], second);
    EXPECT_EQ(keyless->error, QStringLiteral("Key is required"));
    FieldView* shown = row(f, keyless.get());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("fieldError"))->text(), QStringLiteral("Key is required"));

    const std::vector<Json> sent = commits();
    // One commit for two documents: the one that failed its check was never sent to the service.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0]["update"]["name"],
        "projects/browser-demo/databases/(default)/documents/made/" + first->id.toStdString());
    EXPECT_EQ(sent[0][0]["update"]["fields"], Json::parse(R"({"zero": {"integerValue": "0"},
        "five": {"integerValue": "5"}, "none": {"nullValue": "NULL_VALUE"},
        "list": {"arrayValue": {"values": [{"stringValue": "elem"}]}}})"));
    // The new collection is in the sidebar without a refresh.
    EXPECT_NE(tab->sideBar()->model()->findByPath(QStringLiteral("made")), nullptr);
}

// Works on three documents in an existing collection and removes columns, rows and documents in
// turn. The checks compare object identity, which shows that a button acts on the document of its
// own row even after earlier removals have shifted the rows.
TEST_F(FormTest, AddNewFieldRemoveColumnAndRowButtonsByIdentity)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("single")));
    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("addDocumentButton")), Qt::LeftButton);
    AddCollectionDialog* f = form(tab);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->findChild<QLineEdit*>(QStringLiteral("collectionIdInput"))->isReadOnly());
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("addNewDocumentButton")), Qt::LeftButton);
    QCoreApplication::processEvents();
    // A copy of the list, with its shared pointers. It keeps the original order and the removed
    // documents, so what is left in the form can be compared with docs[0] to docs[2].
    auto docs = f->collection().documents;

    auto* header = visibleChild<QWidget>(f, QStringLiteral("tableHeader"));
    ASSERT_NE(header, nullptr);
    QTest::mouseClick(header->findChild<QPushButton*>(QStringLiteral("addNewFieldButton")), Qt::LeftButton);
    EXPECT_TRUE(docs[0]->fields.empty()) << "an empty key adds nothing";
    for (const char* key : {"city", "age"}) {
        // The header is looked up again on each pass, because adding a column may redraw it and
        // leave the earlier pointer invalid.
        header = visibleChild<QWidget>(f, QStringLiteral("tableHeader"));
        QTest::keyClicks(header->findChild<QLineEdit*>(QStringLiteral("fieldKey")), QString::fromLatin1(key));
        QTest::mouseClick(header->findChild<QPushButton*>(QStringLiteral("addNewFieldButton")), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(f->columnKeys(), (QStringList{"city", "age"}));
    // A new column gives the field to all three documents, not just to the first.
    for (const auto& d : docs) EXPECT_EQ(d->fields.size(), 2u);
    EXPECT_TRUE(visibleChild<QWidget>(f, QStringLiteral("tableHeader"))
                    ->findChild<QLineEdit*>(QStringLiteral("fieldKey"))
                    ->text()
                    .isEmpty());

    // "Remove" in the column menu of "city".
    QMenu* menu = f->documentTable()->makeColumnMenu(QStringLiteral("city"), f);
    QAction* remove = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QLatin1String("Remove")) remove = a;
    ASSERT_NE(remove, nullptr);
    // Triggers the action directly. The menu is never shown, since a popup would wait for input
    // from a person.
    remove->trigger();
    ASSERT_TRUE(waitFor([&] { return f->columnKeys() == QStringList{"age"}; }));
    for (const auto& d : docs) ASSERT_EQ(d->fields.size(), 1u);
    // The menu's parent is the form, so without this it would stay until the form itself is
    // destroyed.
    delete menu;

    // The row's cross removes that row's document; the pencil opens the panel
    // for that document, and removing it there closes the panel.
    QTableView* view = nullptr;
    // `view` is filled with the table view that holds the cell, and the rectangle is in the
    // coordinates of that view's viewport, so the click has to go there and not to the table
    // widget.
    QRect r = f->documentTable()->cellButtonRect(1, QStringLiteral("id"), QStringLiteral("remove"), &view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_TRUE(waitFor([&] { return f->collection().documents.size() == 2u; }));
    EXPECT_EQ(f->collection().documents[0], docs[0]);
    EXPECT_EQ(f->collection().documents[1], docs[2]);
    // The rectangle is asked for again because the rows have moved. With docs[1] gone, row 1 is
    // now docs[2], and a row number kept from before the removal would open the wrong document.
    r = f->documentTable()->cellButtonRect(1, QStringLiteral("id"), QStringLiteral("open"), &view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_TRUE(waitFor([&] { return f->dialogController() != nullptr; }));
    EXPECT_EQ(f->dialogController()->document(), docs[2]);
    QTest::mouseClick(
        f->dialogController()->card()->findChild<QToolButton*>(QStringLiteral("removeDocumentButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !f->dialogController(); }));
    ASSERT_EQ(f->collection().documents.size(), 1u);
    EXPECT_EQ(f->collection().documents[0], docs[0]);
}

// Covers the limits of a geo point and the two pickers of a timestamp: accepting one must change
// its own part of the moment and keep the other, and cancelling must change nothing. The commit
// then shows both values as they were sent.
TEST_F(FormTest, GeoPointLimitsAndDateTimePickers)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    AddCollectionDialog* f = newCollectionForm(tab, QStringLiteral("places"));
    ASSERT_NE(f, nullptr);
    QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("addNewDocumentButton")), Qt::LeftButton);
    f->changeTab(CreateCollectionViewTabs::TREE_VIEW);
    const auto document = f->collection().documents[0];
    card(f, document.get())->setExpanded(true);

    auto geo = addField(f, document.get());
    type(f, geo.get(), QStringLiteral("fieldKey"), QStringLiteral("at"));
    chooseType(f, geo.get(), Type::GEOPOINT);
    // Both limits count as valid: -180 and, further down, 90 are accepted, while 90.5 is refused.
    type(f, geo.get(), QStringLiteral("fieldLongitude"), QStringLiteral("-180"));
    type(f, geo.get(), QStringLiteral("fieldLatitude"), QStringLiteral("90.5"));
    EXPECT_EQ(row(f, geo.get())->findChild<QLabel*>(QStringLiteral("latitudeError"))->text(),
        QStringLiteral("Latitude must be between -90 and 90"));
    EXPECT_EQ(geo->geoTexts().latitude, QStringLiteral("90.5")) << "the value is what the box shows";
    type(f, geo.get(), QStringLiteral("fieldLatitude"), QStringLiteral("90"));
    EXPECT_FALSE(row(f, geo.get())->findChild<QLabel*>(QStringLiteral("latitudeError"))->isVisible());
    EXPECT_FALSE(row(f, geo.get())->findChild<QLabel*>(QStringLiteral("fieldError"))->isVisible());

    auto when = addField(f, document.get());
    type(f, when.get(), QStringLiteral("fieldKey"), QStringLiteral("when"));
    chooseType(f, when.get(), Type::TIMESTAMP);
    // The model keeps a timestamp as text, in microseconds since the epoch, so the milliseconds
    // are multiplied by 1000. The time is local, and its seconds are not zero so that a lost
    // second would show.
    when->value = QString::number(QDateTime(QDate(2024, 3, 4), QTime(17, 6, 7)).toMSecsSinceEpoch() * 1000);
    // The value was set in the model without going through a widget, so the form has to be told to
    // redraw before the picker is opened from the row.
    f->updateState();
    QTest::mouseClick(row(f, when.get())->findChild<QPushButton*>(QStringLiteral("fieldDate")), Qt::LeftButton);
    auto* dateDialog = f->findChild<QDialog*>(QStringLiteral("datePicker"));
    ASSERT_NE(dateDialog, nullptr);
    auto* calendar = dateDialog->findChild<QCalendarWidget*>();
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 3, 4));
    // Every day of the service's range (here in local time).
    EXPECT_EQ(calendar->minimumDate(), QDateTime::fromSecsSinceEpoch(Timestamp::kMinSeconds).date());
    EXPECT_EQ(calendar->maximumDate(), QDateTime::fromSecsSinceEpoch(Timestamp::kMaxSeconds).date());
    calendar->setSelectedDate(QDate(2031, 7, 9));
    dateDialog->accept();
    QCoreApplication::processEvents();
    // The date comes from the picker and the time from the earlier value: 4 March 2024 17:06:07
    // becomes 9 July 2031 17:06:07.
    EXPECT_EQ(when->moment(), QDateTime(QDate(2031, 7, 9), QTime(17, 6, 7)));
    // A cancelled picker changes nothing.
    QTest::mouseClick(row(f, when.get())->findChild<QPushButton*>(QStringLiteral("fieldTime")), Qt::LeftButton);
    auto* timeDialog = f->findChild<QDialog*>(QStringLiteral("timePicker"));
    ASSERT_NE(timeDialog, nullptr);
    timeDialog->findChild<QTimeEdit*>()->setTime(QTime(1, 2));
    timeDialog->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(when->moment(), QDateTime(QDate(2031, 7, 9), QTime(17, 6, 7)));
    QTest::mouseClick(row(f, when.get())->findChild<QPushButton*>(QStringLiteral("fieldTime")), Qt::LeftButton);
    // The cancelled dialog may still be a child of the form under the same name, so the search
    // below takes the visible one. A plain findChild() could return the old dialog with its 01:02.
    timeDialog = nullptr;
    for (auto* d : f->findChildren<QDialog*>(QStringLiteral("timePicker")))
        if (d->isVisible()) timeDialog = d;
    ASSERT_NE(timeDialog, nullptr);
    // A picker opened again starts from the field's value, not from what was entered in the
    // cancelled one.
    EXPECT_EQ(timeDialog->findChild<QTimeEdit*>()->time(), QTime(17, 6, 7));
    timeDialog->findChild<QTimeEdit*>()->setTime(QTime(8, 45));
    timeDialog->accept();
    QCoreApplication::processEvents();
    // The picker sets the whole time of day. The 7 seconds from before are replaced by 0 and not
    // carried over into 08:45.
    const QDateTime picked(QDate(2031, 7, 9), QTime(8, 45, 0));
    EXPECT_EQ(when->moment(), picked);
    EXPECT_EQ(row(f, when.get())->findChild<QPushButton*>(QStringLiteral("fieldDate"))->text(),
        QStringLiteral("Date: ") + VantrelDateFormat::toDateFormat(picked));
    EXPECT_EQ(row(f, when.get())->findChild<QPushButton*>(QStringLiteral("fieldTime"))->text(),
        QStringLiteral("Time: 08:45:00"));

    clickSave(f);
    ASSERT_TRUE(waitFor([&] { return tab->view() == FirestoreView::DATA_VIEW; })) << bannerText().toStdString();
    const std::vector<Json> sent = commits();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0]["update"]["fields"]["at"],
        Json::parse(R"({"geoPointValue": {"latitude": 90.0, "longitude": -180.0}})"));
    // The pickers work in local time while the request carries an absolute moment, so the expected
    // text is made from seconds since the epoch.
    EXPECT_EQ(sent[0][0]["update"]["fields"]["when"]["timestampValue"],
        toGoogleDateTime(picked.toSecsSinceEpoch(), 0).toStdString());
}

// Goes through two kinds of refusal, one by the client before a request is made and one by the
// service. After each, the form must still hold the document so that the user can correct the
// problem and save again.
TEST_F(FormTest, ARejectedCollectionIdOrWriteKeepsEverythingInTheForm)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    AddCollectionDialog* f = newCollectionForm(tab, QStringLiteral("a/b"));
    ASSERT_NE(f, nullptr);
    QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("addNewDocumentButton")), Qt::LeftButton);
    clickSave(f);
    // The id is checked without a request, so processing the pending events is enough here. "a/b"
    // has two components, while a path to a collection needs an odd number.
    QCoreApplication::processEvents();
    const QString message = f->findChild<QLabel*>(QStringLiteral("collectionIdError"))->text();
    // The client's own sentence, without the argument's name in front.
    EXPECT_EQ(message,
        QStringLiteral("Value for argument \"collectionPath\" must point to a collection, but was \"a/b\". Your "
                       "path does not contain an odd number of components."));
    EXPECT_TRUE(commits().empty());

    // Now a valid id, and the service refuses the write.
    auto* input = f->findChild<QLineEdit*>(QStringLiteral("collectionIdInput"));
    input->clear();
    QTest::keyClicks(input, QStringLiteral("refused"));
    EXPECT_TRUE(f->findChild<QLabel*>(QStringLiteral("collectionIdError"))->text().isEmpty());
    // The count of 1 uses up the fault on the first commit, so the same save succeeds when it is
    // repeated.
    emulator->injectFault({{"method", "POST"}, {"pathRegex", ":commit"}, {"count", 1}, {"status", 403},
        {"body", R"({"error": {"code": 403, "message": "Writes are switched off", "status": "PERMISSION_DENIED"}})"}});
    clickSave(f);
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    // The service's sentence, in plain words.
    EXPECT_EQ(bannerText(),
        QStringLiteral("Please resolve issues and try again\nFirestore refused access (Writes are switched off). The "
                       "project's service account needs access to Firestore in this project."));
    EXPECT_EQ(f->collection().documents.size(), 1u);
    EXPECT_EQ(tab->view(), FirestoreView::ADD_COLLECTION);
    // A second save writes it.
    clickSave(f);
    ASSERT_TRUE(waitFor([&] { return tab->view() == FirestoreView::DATA_VIEW; }));
    // The refused commit and the repeated one make two. The attempt with "a/b" added none.
    EXPECT_EQ(commits().size(), 2u);
}

// While the side panel covers the form, the keyboard has to stay inside it, even though redrawn
// rows destroy the input that had the focus. The test types into whatever has the focus, and
// compares the inputs behind the panel before and after to catch text that lands there.
TEST_F(FormTest, FocusStaysInTheSidePanelThroughAddFieldRemovalAndTab)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("people")));
    QApplication::setActiveWindow(&window);
    // Qt reports no focus widget while the window is inactive, so the focus checks below would
    // fail without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(clickCellButton(tab, 0, QStringLiteral("edit")));
    AddCollectionDialog* f = form(tab);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(waitFor([&] { return f->dialogController() && f->dialogController()->isVisible(); }));
    DocumentDetailsPanel* panel = f->dialogController();
    CreateDocument* document = panel->document().get();
    ASSERT_EQ(document->fields.size(), 2u);
    // The last overlay is the topmost one. The check that follows makes sure that it is the side
    // panel's and not another one.
    ModalOverlay* overlay = app->overlays().last();
    ASSERT_TRUE(overlay->isAncestorOf(panel));

    // Every input behind the panel, with its text: the form's and the tab's.
    const auto behind = [&] {
        // Lists name and text of the visible line edits outside the overlay. A key press that went
        // astray would change one of these texts and so the whole list.
        QStringList texts;
        for (QLineEdit* e : window.findChildren<QLineEdit*>())
            if (e->isVisible() && !overlay->isAncestorOf(e)) texts << e->objectName() + QLatin1Char('=') + e->text();
        return texts;
    };
    const auto focusInPanel = [&] {
        QWidget* w = QApplication::focusWidget();
        return w && overlay->panel()->isAncestorOf(w);
    };
    const auto keyBox = [&](const CreateDocumentField* field) {
        FieldView* v = row(panel, field);
        return v ? v->findChild<QLineEdit*>(QStringLiteral("fieldKey")) : nullptr;
    };
    const QStringList before = behind();
    // "fieldKey=" with nothing after it is an empty key box behind the panel, the likeliest place
    // for misdirected typing. Without it, the later comparison would prove little.
    ASSERT_TRUE(before.contains(QStringLiteral("fieldKey="))) << "the form's new-field template is behind the panel";

    // "Add field" draws the card again; what is typed next is the new key.
    QTest::mouseClick(panel->card()->findChild<QPushButton*>(QStringLiteral("addFieldButton")), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(document->fields.size(), 3u);
    const CreateDocumentField* added = document->fields.back().get();
    ASSERT_TRUE(focusInPanel());
    // Sent to the focused widget and not to a box that was looked up, since the question is where
    // the focus went after the redraw.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("color"));
    EXPECT_EQ(added->key, QStringLiteral("color"));
    ASSERT_NE(keyBox(added), nullptr);
    EXPECT_EQ(keyBox(added)->text(), QStringLiteral("color"));
    EXPECT_EQ(behind(), before);

    // Rows drawn again put focus on the input in the old one's place: the
    // same row's type box after a type change, the next row's remove button
    // after a removal from the keyboard.
    const auto input = [&](const CreateDocumentField* field, const QString& name) -> QWidget* {
        FieldView* v = row(panel, field);
        return v ? v->findChild<QWidget*>(name) : nullptr;
    };
    const auto focusName = [] {
        // Used in failure messages alone, to tell which widget had the focus instead of the
        // expected one.
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName().toStdString() + " (" + w->metaObject()->className() + ")" : std::string("none");
    };
    CreateDocumentField* name = document->fields[0].get();
    input(name, QStringLiteral("fieldType"))->setFocus();
    chooseType(panel, name, Type::NUMBER);
    // The focus may return after the redraw has finished, so this waits. The row is looked up
    // again in each check because the old type box no longer exists.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == input(name, QStringLiteral("fieldType")); }))
        << focusName();
    input(name, QStringLiteral("removeFieldButton"))->setFocus();
    // Space presses the focused button and removes the field that `name` points to. From here on
    // `name` must not be used; the checks read fields[0] again, which is now the field "note".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(document->fields.size(), 2u);
    ASSERT_EQ(document->fields[0]->key, QStringLiteral("note"));
    ASSERT_TRUE(waitFor([&] {
        return QApplication::focusWidget() == input(document->fields[0].get(), QStringLiteral("removeFieldButton"));
    })) << focusName();

    // Focus given to an input behind the panel is taken back.
    f->findChild<QLineEdit*>(QStringLiteral("collectionIdInput"))->setFocus();
    // Checked without a wait: the overlay has to take the focus back at once, before a key press
    // could reach the form behind it.
    EXPECT_TRUE(focusInPanel());

    // Tab and Shift+Tab go round the panel's inputs.
    const QList<QWidget*> chain = overlay->tabChain();
    ASSERT_GE(chain.size(), 3);
    QWidget* start = QApplication::focusWidget();
    for (const bool forward : {true, false}) {
        // As many presses as there are inputs in the chain must lead back to the start. With a
        // chain of three, the third Tab returns to the first widget. A widget visited twice or
        // left out would make the round end elsewhere.
        for (qsizetype i = 0; i < chain.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            ASSERT_TRUE(focusInPanel()) << (forward ? "Tab " : "Shift+Tab ") << i;
        }
        EXPECT_EQ(QApplication::focusWidget(), start) << "once round the panel";
    }
    EXPECT_EQ(behind(), before);
}

// Every kind through every path of the form, read back raw from the emulator:
// saved untouched, saved with another field changed, each field changed in
// its own box, and each kind made new in a document whose id is typed.
class EveryKindFormTest : public FormTest {
protected:
    // The path ends in a slash so that a relative path such as "everykind/e1" can be added
    // directly.
    static QString documentPath() { return QStringLiteral("/v1/projects/%1/databases/(default)/documents/").arg(kProject); }
    static std::string reference(const std::string& path)
    {
        return "projects/" + kProject.toStdString() + "/databases/(default)/documents/" + path;
    }
    static Json stored()
    {
        return Json::parse(R"({
            "null": {"nullValue": null}, "yes": {"booleanValue": true}, "no": {"booleanValue": false},
            "minInt": {"integerValue": "-9223372036854775808"}, "maxInt": {"integerValue": "9223372036854775807"},
            "beyond53": {"integerValue": "9007199254740993"}, "negZero": {"doubleValue": -0.0},
            "nan": {"doubleValue": "NaN"}, "inf": {"doubleValue": "Infinity"}, "negInf": {"doubleValue": "-Infinity"},
            "tiny": {"doubleValue": 5e-324}, "huge": {"doubleValue": 1.797e308},
            "first": {"timestampValue": "0001-01-01T00:00:00Z"}, "epoch": {"timestampValue": "1970-01-01T00:00:00Z"},
            "micros": {"timestampValue": "2024-03-04T17:06:07.123456Z"},
            "text": {"stringValue": "two\nlines \u200f\u05e9\u05dc\u05d5\u05dd \ud83c\udf0d"},
            "bytes": {"bytesValue": "AP8A/w=="},
            "ref": {"referenceValue": "projects/browser-demo/databases/(default)/documents/people/p1"},
            "geo": {"geoPointValue": {"latitude": -90.0, "longitude": 180.0}},
            "emptyMap": {"mapValue": {"fields": {}}}, "emptyList": {"arrayValue": {"values": []}},
            "nested": {"mapValue": {"fields": {"list": {"arrayValue": {"values": [
                {"mapValue": {"fields": {"deep": {"bytesValue": "/w=="}}}}, {"integerValue": "1"}]}}}}}
        })");
    }
    static bool put(const QString& path, const Json& fields)
    {
        // Writes straight to the emulator, around the form, so the starting document doesn't
        // depend on the code under test.
        const Json body = {{"fields", fields}};
        return emulator->request("PATCH", documentPath() + path, QByteArray::fromStdString(body.dump())) == 200;
    }
    // Opens the edit form of the one document of collection "everykind".
    AddCollectionDialog* editForm(FirestoreDataTab* tab)
    {
        if (!select(tab, QStringLiteral("everykind"))) return nullptr;
        if (!clickCellButton(tab, 0, QStringLiteral("edit"))) return nullptr;
        AddCollectionDialog* f = form(tab);
        // Waits for the side panel as well, because the tests type into the panel. Each step that
        // fails gives null, which callers assert on.
        if (!f || !waitFor([&] { return f->dialogController() && f->dialogController()->isVisible(); })) return nullptr;
        return f;
    }
    static std::shared_ptr<CreateDocumentField> named(AddCollectionDialog* f, const char* key)
    {
        // Searches the top-level fields of the first document by key and gives null when there is
        // none. Fields inside maps and lists are not looked at.
        for (const auto& field : f->collection().documents[0]->fields)
            if (field->key == QLatin1String(key)) return field;
        return nullptr;
    }
    void saveAndWait(FirestoreDataTab* tab, AddCollectionDialog* f)
    {
        clickSave(f);
        ASSERT_TRUE(waitFor([&] { return tab->view() == FirestoreView::DATA_VIEW; })) << bannerText().toStdString();
    }
};

// Three rounds on one stored document, each in a newly opened form: no edit, one edit, then many
// edits. The rounds build on each other, so a value damaged in one of them would also show in the
// next.
TEST_F(EveryKindFormTest, EveryKindKeepsItsValueThroughEveryPathOfTheForm)
{
    const Json before = stored();
    ASSERT_TRUE(put(QStringLiteral("everykind/e1"), before));
    // The emulator keeps what it was sent (the service keeps microseconds).
    ASSERT_EQ(storedFields(QStringLiteral("everykind/e1")).size(), before.size());
    // The comparisons use what the emulator gives back and not what was sent, so a difference in
    // how it writes a value isn't taken for a fault of the form.
    const Json kept = storedFields(QStringLiteral("everykind/e1"));
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);

    // Opened and saved untouched.
    {
        AddCollectionDialog* f = editForm(tab);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(named(f, "ref")->type, Type::REFERENCE);
        EXPECT_EQ(named(f, "bytes")->type, Type::BYTES);
        saveAndWait(tab, f);
        EXPECT_EQ(storedFields(QStringLiteral("everykind/e1")), kept);
    }
    // One other field changed: every other kind stays exactly.
    {
        AddCollectionDialog* f = editForm(tab);
        ASSERT_NE(f, nullptr);
        type(f->dialogController(), named(f, "text").get(), QStringLiteral("fieldValue"), QStringLiteral("changed"));
        saveAndWait(tab, f);
        Json expected = kept;
        expected["text"] = Json{{"stringValue", "changed"}};
        EXPECT_EQ(storedFields(QStringLiteral("everykind/e1")), expected);
    }
    // Each field changed in its own box.
    const struct {
        // `input` is the object name of the box to type into, and `written` is the JSON expected
        // in storage afterwards. The integers lie one step inside the 64-bit limits, and
        // 9007199254740995 is an odd number above 2^53 that a double can't hold.
        const char* key;
        const char* input;
        const char* text;
        const char* written;
    } edits[] = {
        {"text", "fieldValue", "שלום\n🌍", R"({"stringValue": "שלום\n🌍"})"},
        {"minInt", "fieldValue", "-9223372036854775807", R"({"integerValue": "-9223372036854775807"})"},
        {"maxInt", "fieldValue", "9223372036854775806", R"({"integerValue": "9223372036854775806"})"},
        {"beyond53", "fieldValue", "9007199254740995", R"({"integerValue": "9007199254740995"})"},
        {"negZero", "fieldValue", "0.0", R"({"doubleValue": 0.0})"},
        {"nan", "fieldValue", "-Infinity", R"({"doubleValue": "-Infinity"})"},
        {"tiny", "fieldValue", "-5e-324", R"({"doubleValue": -5e-324})"},
        {"huge", "fieldValue", "-1.797e308", R"({"doubleValue": -1.797e308})"},
        {"bytes", "fieldBytes", "/wD/AA==", R"({"bytesValue": "/wD/AA=="})"},
        {"ref", "fieldReference", "people/p2/pets/rex",
            R"({"referenceValue": "projects/browser-demo/databases/(default)/documents/people/p2/pets/rex"})"},
        {"geo", "fieldLatitude", "12.5", R"({"geoPointValue": {"latitude": 12.5, "longitude": 180.0}})"},
    };
    {
        AddCollectionDialog* f = editForm(tab);
        ASSERT_NE(f, nullptr);
        // Typing may redraw the panel, so each field and its row are looked up afresh. For "geo"
        // just the latitude is typed, and the longitude of 180 has to survive.
        for (const auto& e : edits)
            type(f->dialogController(), named(f, e.key).get(), QString::fromUtf8(e.input), QString::fromUtf8(e.text));
        // A boolean through its drop-down.
        auto* yes = row(f->dialogController(), named(f, "yes").get())->findChild<QComboBox*>(QStringLiteral("fieldBoolean"));
        // setCurrentIndex() doesn't emit activated(), which Qt sends for a choice by the user, so
        // it is emitted by hand. Index 1 is the entry for false.
        yes->setCurrentIndex(1);
        emit yes->activated(1);
        QCoreApplication::processEvents();
        saveAndWait(tab, f);
        // The expectation starts from the original document, so fields without an edit, such as
        // "inf" and "emptyList", are checked as unchanged too. "text" was "changed" after the
        // second round and gets its new value from the table.
        Json expected = kept;
        for (const auto& e : edits) expected[e.key] = Json::parse(e.written);
        expected["yes"] = Json{{"booleanValue", false}};
        EXPECT_EQ(storedFields(QStringLiteral("everykind/e1")), expected);
    }
}

// Makes a document from nothing with an id typed by hand. One value out of range first holds back
// the whole document; once that value is turned into a double, everything is written and compared.
TEST_F(EveryKindFormTest, ANewDocumentWithATypedIdMakesEveryKind)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    AddCollectionDialog* f = newCollectionForm(tab, QStringLiteral("made-kinds"));
    ASSERT_NE(f, nullptr);
    QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("addNewDocumentButton")), Qt::LeftButton);
    QTest::mouseClick(f->findChild<QPushButton*>(QStringLiteral("treeViewTab")), Qt::LeftButton);
    QCoreApplication::processEvents();
    const auto document = f->collection().documents[0];
    card(f, document.get())->setExpanded(true);

    // A bad id is refused with its message; a good one is written.
    auto* id = visibleChild<QLineEdit>(f, QStringLiteral("documentIdInput"));
    ASSERT_NE(id, nullptr);
    // One id with a slash, one that stands for a parent path and one with the reserved double
    // underscores. The box is cleared first each time, so every id is judged by itself.
    for (const char* bad : {"a/b", "..", "__x__"}) {
        id->clear();
        QTest::keyClicks(id, QString::fromUtf8(bad));
        EXPECT_TRUE(visibleChild<QLabel>(f, QStringLiteral("documentIdError"))) << bad;
    }
    id->clear();
    QTest::keyClicks(id, QStringLiteral("chosen id"));
    EXPECT_FALSE(visibleChild<QLabel>(f, QStringLiteral("documentIdError")));

    // `shown` is the number kind the form must work out from the typed text: "42" is an integer
    // and "42.0" a double. An empty `shown` skips that check, and an empty `input` means that
    // nothing is typed for the kind.
    const struct {
        const char* key;
        Type kind;
        const char* input;
        const char* text;
        const char* written;
        const char* shown; // under a number's box
    } made[] = {
        {"int", Type::NUMBER, "fieldValue", "42", R"({"integerValue": "42"})", "integer"},
        {"max", Type::NUMBER, "fieldValue", "9223372036854775807", R"({"integerValue": "9223372036854775807"})",
            "integer"},
        {"min", Type::NUMBER, "fieldValue", "-9223372036854775808", R"({"integerValue": "-9223372036854775808"})",
            "integer"},
        {"double", Type::NUMBER, "fieldValue", "42.0", R"({"doubleValue": 42.0})", "double"},
        {"exp", Type::NUMBER, "fieldValue", "1.797e308", R"({"doubleValue": 1.797e308})", "double"},
        {"tiny", Type::NUMBER, "fieldValue", "5e-324", R"({"doubleValue": 5e-324})", "double"},
        {"negZero", Type::NUMBER, "fieldValue", "-0.0", R"({"doubleValue": -0.0})", "double"},
        {"nan", Type::NUMBER, "fieldValue", "NaN", R"({"doubleValue": "NaN"})", "double"},
        {"inf", Type::NUMBER, "fieldValue", "Infinity", R"({"doubleValue": "Infinity"})", "double"},
        {"text", Type::STRING, "fieldValue", "a\u200fb 🌍", R"({"stringValue": "a\u200fb 🌍"})", ""},
        {"ref", Type::REFERENCE, "fieldReference", "/people/p1",
            R"({"referenceValue": "projects/browser-demo/databases/(default)/documents/people/p1"})", ""},
        {"bytes", Type::BYTES, "fieldBytes", "AP8=", R"({"bytesValue": "AP8="})", ""},
        {"geo", Type::GEOPOINT, "fieldLatitude", "-90", R"({"geoPointValue": {"latitude": -90.0}})", ""},
        {"null", Type::NULL_VALUE, "", "", R"({"nullValue": null})", ""},
        {"map", Type::MAP, "", "", R"({"mapValue": {}})", ""},
    };
    for (const auto& m : made) {
        auto field = addField(f, document.get());
        ASSERT_NE(field, nullptr);
        type(f, field.get(), QStringLiteral("fieldKey"), QString::fromUtf8(m.key));
        chooseType(f, field.get(), m.kind);
        if (*m.input) type(f, field.get(), QString::fromUtf8(m.input), QString::fromUtf8(m.text));
        // The longitude is typed as 0, yet the expected JSON for "geo" has no longitude: a zero
        // coordinate doesn't appear in the stored value.
        if (m.kind == Type::GEOPOINT) type(f, field.get(), QStringLiteral("fieldLongitude"), QStringLiteral("0"));
        if (*m.shown) {
            auto* kind = row(f, field.get())->findChild<QComboBox*>(QStringLiteral("numberKind"));
            ASSERT_NE(kind, nullptr);
            EXPECT_EQ(kind->currentText(), QString::fromUtf8(m.shown)) << m.key;
        }
    }
    // Bytes from a file keep every byte.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // The length is given because the data contains zero bytes. Without it, the array would end at
    // the first zero and be empty.
    file.write(QByteArray("\x00\xff\x00\x80", 4));
    file.close();
    auto fromFile = addField(f, document.get());
    type(f, fromFile.get(), QStringLiteral("fieldKey"), QStringLiteral("file"));
    chooseType(f, fromFile.get(), Type::BYTES);
    // Calls the loader directly, since the file dialog in front of it would wait for a person.
    // Closing the temporary file has written its data out, and the file itself stays until the
    // object is destroyed.
    row(f, fromFile.get())->loadBytesFromFile(file.fileName());
    QCoreApplication::processEvents();
    // An integer beyond 64 bits is refused with its message and keeps the document in the form.
    auto beyond = addField(f, document.get());
    type(f, beyond.get(), QStringLiteral("fieldKey"), QStringLiteral("beyond"));
    chooseType(f, beyond.get(), Type::NUMBER);
    // This is 2^63, one more than the largest 64-bit integer. The same digits are used again below
    // as a double.
    type(f, beyond.get(), QStringLiteral("fieldValue"), QStringLiteral("9223372036854775808"));
    EXPECT_EQ(beyond->error.value_or(QString()),
        QStringLiteral("Integer out of range: it must be between -9223372036854775808 and 9223372036854775807"));
    clickSave(f);
    // The save ends without leaving the form, so the wait is for the saving state and not for the
    // data view.
    ASSERT_TRUE(waitFor([&] { return !f->isSaving(); }));
    // A null Json means that no such document exists. The valid fields weren't written either, as
    // a document is saved whole or not at all.
    EXPECT_EQ(storedFields(QStringLiteral("made-kinds/chosen id")), Json());
    // Switched to a double, it is written as one.
    auto* kind = row(f, beyond.get())->findChild<QComboBox*>(QStringLiteral("numberKind"));
    // Index 1 is the double entry. As with the boolean above, activated() is emitted by hand
    // because setting the index from code doesn't send it.
    kind->setCurrentIndex(1);
    emit kind->activated(1);
    QCoreApplication::processEvents();
    clickSave(f);
    ASSERT_TRUE(waitFor([&] { return tab->view() == FirestoreView::DATA_VIEW; })) << bannerText().toStdString();

    Json expected = Json::object();
    for (const auto& m : made) expected[m.key] = Json::parse(m.written);
    expected["file"] = Json{{"bytesValue", "AP8AgA=="}};
    // 2^63 is a power of two, so a double holds it exactly and the comparison needs no tolerance.
    expected["beyond"] = Json{{"doubleValue", 9223372036854775808.0}};
    const Json got = storedFields(QStringLiteral("made-kinds/chosen id"));
    EXPECT_EQ(got, expected) << got.dump();
}

} // namespace
} // namespace vantrel::test
