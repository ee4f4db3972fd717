// The filter builder in the data tab, against the emulator over HTTP: what a
// person builds in the panel is what the query's "where" carries (read back
// from the emulator's request log), "Cancel" keeps the edits for the next
// batch, and a refusal of the service reaches the user with the documents kept.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWheelEvent>

#include "data_tab_fixture.h"
#include "firestore/collection_filter.h"
#include "firestore/filter_field_data_view.h"
#include "firestore_model/query_filter_rules.h"

namespace vantrel::test {
namespace {

class FilterPanelTest : public DataTabTest {
protected:
    void TearDown() override
    {
        CollectionFilter::urlOpener = nullptr;
        DataTabTest::TearDown();
    }

    CollectionFilter* openPanel(FirestoreDataTab* tab)
    {
        auto* button = visibleChild<QPushButton>(tab, QStringLiteral("filtersButton"));
        if (!button) {
            ADD_FAILURE() << "the data tab shows no filters button";
            return nullptr;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        CollectionFilter* panel = nullptr;
        if (!waitFor([&] {
                return (panel = qobject_cast<CollectionFilter*>(overlay(QStringLiteral("collectionFilter"))));
            })) {
            ADD_FAILURE() << "the filters button opened no filter panel";
            return nullptr;
        }
        return panel;
    }
    static QString title(CollectionFilter* panel, const FilterNodePtr& node)
    {
        QWidget* row = panel->rowOf(node->key);
        auto* button = row ? row->findChild<QPushButton*>(QStringLiteral("nodeButton")) : nullptr;
        return button ? button->text() : QString();
    }
    // A click on a row's title or cross; the tree is redrawn after the click.
    static void click(CollectionFilter* panel, const FilterNodePtr& node, const char* button = "nodeButton")
    {
        QWidget* row = panel->rowOf(node->key);
        ASSERT_NE(row, nullptr) << node->key.toStdString();
        auto* target = row->findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_NE(target, nullptr) << button;
        const QStringList before = panel->shownKeys();
        QTest::mouseClick(target, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return panel->shownKeys() != before; }))
            << "a click on " << button << " of " << node->key.toStdString() << " did not redraw the filter tree";
        QCoreApplication::processEvents();
    }
    static void choose(QComboBox* menu, const QString& entry)
    {
        ASSERT_NE(menu, nullptr);
        const int index = menu->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        menu->setCurrentIndex(index);
        emit menu->activated(index);
    }
    // Field, operator and value of the field filter under FIELD node `field`.
    static void fillField(CollectionFilter* panel, const FilterNodePtr& field, const QString& path, const QString& op,
        const QString& text)
    {
        ASSERT_EQ(field->children.size(), 1u);
        auto* view = qobject_cast<FilterFieldDataView*>(panel->rowOf(field->children[0]->key));
        ASSERT_NE(view, nullptr);
        choose(view->fieldMenu(), path);
        ASSERT_TRUE(waitFor([&] { return view->operatorMenu() != nullptr; }));
        choose(view->operatorMenu(), op);
        ASSERT_TRUE(waitFor([&] { return view->valueBox() != nullptr; }));
        QTest::keyClicks(view->valueBox(), text);
    }
    static bool apply(FirestoreDataTab* tab, CollectionFilter* panel)
    {
        const int before = tab->batchesFinished();
        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("applyFiltersButton")), Qt::LeftButton);
        return waitForBatches(tab, before);
    }
    static Json lastWhere()
    {
        const std::vector<Json> queries = runQueries();
        if (queries.empty()) return nullptr;
        return queries.back()["structuredQuery"].value("where", Json());
    }
};

// Three documents with a value of every kind, written over REST as stored.
void writeEveryKind()
{
    const Json docs = Json::parse(R"([
      {"name": "every/e1", "fields": {"s": {"stringValue": "Paris"}, "i": {"integerValue": "5"}, "d": {"doubleValue": 2.5},
        "b": {"booleanValue": true}, "nul": {"nullValue": null}, "t": {"timestampValue": "2024-03-04T17:06:07.123456Z"},
        "g": {"geoPointValue": {"latitude": 48.85, "longitude": 2.35}},
        "r": {"referenceValue": "projects/browser-demo/databases/(default)/documents/people/p1"},
        "y": {"bytesValue": "AP8="}, "tags": {"arrayValue": {"values": [{"stringValue": "red"}, {"stringValue": "blue"}]}},
        "nested": {"mapValue": {"fields": {"name": {"mapValue": {"fields": {"common": {"stringValue": "France"}}}}}}},
        "a.b": {"integerValue": "1"}}},
      {"name": "every/e2", "fields": {"s": {"stringValue": "Rome"}, "i": {"integerValue": "9007199254740993"},
        "d": {"doubleValue": -0.0}, "b": {"booleanValue": false}, "t": {"timestampValue": "1970-01-01T00:00:00Z"},
        "g": {"geoPointValue": {"latitude": -90, "longitude": 180}},
        "r": {"referenceValue": "projects/browser-demo/databases/(default)/documents/people/p2"},
        "y": {"bytesValue": "AA=="}, "tags": {"arrayValue": {"values": [{"stringValue": "green"}]}},
        "nested": {"mapValue": {"fields": {"name": {"mapValue": {"fields": {"common": {"stringValue": "Italy"}}}}}}}}},
      {"name": "every/e3", "fields": {"s": {"stringValue": "Zagreb\n"}, "i": {"integerValue": "-9223372036854775808"},
        "d": {"doubleValue": "NaN"}, "b": {"booleanValue": true}, "t": {"timestampValue": "0001-01-01T00:00:00Z"},
        "tags": {"arrayValue": {}}, "nested": {"mapValue": {}}}}
    ])");
    DataTabTest::commitDocuments(docs);
}

TEST_F(FilterPanelTest, AValueOfEveryKindFindsWhatItShould)
{
    writeEveryKind();
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("every")));
    const FilterValueContext context{tab->firestore()->formattedDatabaseName(), QStringLiteral("every")};
    using K = ValueInputKind;
    const struct {
        const char* field; // as typed in the field box
        const char* op;
        K kind;
        const char* text;
        QStringList ids;
    } cases[] = {
        {"s", "EQUAL", K::STRING, "Paris", {"e1"}},
        {"s", "GREATER_THAN", K::STRING, "Q", {"e2", "e3"}},
        {"s", "IN", K::STRING, "Paris, Rome", {"e1", "e2"}},
        {"s", "NOT_IN", K::STRING, "Paris", {"e2", "e3"}},
        {"i", "EQUAL", K::INTEGER, "9007199254740993", {"e2"}},
        {"i", "LESS_THAN", K::INTEGER, "-9223372036854775807", {"e3"}},
        {"i", "GREATER_THAN", K::NUMBER, "4.5", {"e1", "e2"}},
        {"d", "EQUAL", K::DOUBLE, "0", {"e2"}},
        {"d", "EQUAL", K::DOUBLE, "NaN", {"e3"}},
        {"d", "NOT_EQUAL", K::DOUBLE, "NaN", {"e1", "e2"}},
        {"b", "EQUAL", K::BOOLEAN, "false", {"e2"}},
        {"b", "GREATER_THAN", K::BOOLEAN, "false", {"e1", "e3"}},
        {"nul", "EQUAL", K::NULL_VALUE, "", {"e1"}},
        {"t", "LESS_THAN", K::TIMESTAMP, "1970-01-01T00:00:00.000001Z", {"e2", "e3"}},
        {"t", "EQUAL", K::TIMESTAMP, "2024-03-04T19:06:07.123456+02:00", {"e1"}},
        {"g", "EQUAL", K::GEOPOINT, "-90, 180", {"e2"}},
        {"g", "IN", K::GEOPOINT, "48.85, 2.35; 1, 1", {"e1"}},
        {"r", "EQUAL", K::REFERENCE, "people/p1", {"e1"}},
        {"y", "EQUAL", K::BYTES, "AP8=", {"e1"}},
        {"tags", "ARRAY_CONTAINS", K::STRING, "green", {"e2"}},
        {"tags", "ARRAY_CONTAINS_ANY", K::STRING, "red, green", {"e1", "e2"}},
        {"nested.name.common", "EQUAL", K::STRING, "Italy", {"e2"}},
        {"`a.b`", "EQUAL", K::INTEGER, "1", {"e1"}},
        {"__name__", "EQUAL", K::REFERENCE, "e3", {"e3"}},
        {"__name__", "IN", K::REFERENCE, "e1, every/e2", {"e1", "e2"}},
        {"__name__", "GREATER_THAN", K::REFERENCE, "e1", {"e2", "e3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.op + " " + c.text);
        QueryFilter filter;
        filter.fieldFilter = std::make_shared<QueryFieldFilter>();
        filter.fieldFilter->field = FieldPath::fromDotSeparatedString(QString::fromLatin1(c.field));
        filter.fieldFilter->op = QString::fromLatin1(c.op);
        filter.fieldFilter->kind = c.kind;
        const QString note = applyValueText(*filter.fieldFilter, QString::fromLatin1(c.text), context);
        ASSERT_TRUE(filter.fieldFilter->value.has_value()) << note.toStdString();
        const Json where = filter.toJson();
        ASSERT_EQ(queryFilterProblem(where), std::nullopt);
        const int before = tab->batchesFinished();
        tab->applyFilter(where);
        ASSERT_TRUE(waitForBatches(tab, before));
        ASSERT_FALSE(tab->state().loadFailure().has_value()) << tab->state().loadFailure()->toStdString();
        EXPECT_TRUE(bannerText().isEmpty()) << bannerText().toStdString();
        // A range comes back in its field's order: the set is what counts.
        QStringList ids;
        for (const auto& e : tab->state().documents())
            if (e.document) ids << e.document->name->section(QLatin1Char('/'), -1);
        ids.sort();
        EXPECT_EQ(ids, c.ids) << where.dump();
    }
}

TEST_F(FilterPanelTest, TheFieldBoxTakesAnyPathAndTheIdWithItsKind)
{
    writeEveryKind();
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("every")));
    CollectionFilter* panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    const FilterNodePtr field = panel->tree().roots()[1];
    click(panel, field);
    auto* view = qobject_cast<FilterFieldDataView*>(panel->rowOf(field->children.at(0)->key));
    ASSERT_NE(view, nullptr);
    // Completion offers nested paths, and names with dots quoted as the service reads them.
    QStringList offered;
    for (int i = 0; i < view->fieldMenu()->count(); ++i) offered << view->fieldMenu()->itemText(i);
    for (const char* path : {"__name__", "nested", "nested.name", "nested.name.common", "`a.b`", "tags", "g", "nul"})
        EXPECT_TRUE(offered.contains(QString::fromLatin1(path))) << path << " in " << offered.join(", ").toStdString();

    // A path typed by hand that no loaded document shows is taken as typed.
    view->fieldMenu()->lineEdit()->setText(QStringLiteral("not.there"));
    emit view->fieldMenu()->lineEdit()->editingFinished();
    ASSERT_TRUE(waitFor([&] { return view->operatorMenu() != nullptr; }));
    EXPECT_EQ(panel->filterJson()["fieldFilter"]["field"]["fieldPath"], "not.there");
    // A text that is no path says so and chooses nothing.
    view->fieldMenu()->lineEdit()->setText(QStringLiteral("a..b"));
    emit view->fieldMenu()->lineEdit()->editingFinished();
    // The note beside the box on screen (replaced rows linger hidden until deleted).
    auto* note = view->fieldMenu()->parentWidget()->parentWidget()->findChild<QLabel*>(QStringLiteral("fieldPathNote"));
    ASSERT_NE(note, nullptr);
    QCoreApplication::processEvents(); // a row made meanwhile is shown by a queued call
    EXPECT_TRUE(note->isVisibleTo(view));
    EXPECT_TRUE(note->text().contains(QStringLiteral("is no field path"))) << note->text().toStdString();
    EXPECT_EQ(panel->filterJson()["fieldFilter"]["field"]["fieldPath"], "not.there");

    // The document id: references only (a bare id is one of this collection), no array operators.
    QComboBox* ops = view->operatorMenu();
    choose(view->fieldMenu(), QStringLiteral("__name__"));
    ASSERT_TRUE(waitFor([&] { return view->operatorMenu() && view->operatorMenu() != ops; }));
    EXPECT_EQ(view->operatorMenu()->findText(QStringLiteral("ARRAY_CONTAINS")), -1);
    choose(view->operatorMenu(), QStringLiteral("EQUAL"));
    ASSERT_TRUE(waitFor([&] { return view->valueBox() != nullptr; }));
    EXPECT_EQ(view->kindMenu()->currentText(), QStringLiteral("reference"));
    EXPECT_FALSE(view->kindMenu()->isEnabled());
    QTest::keyClicks(view->valueBox(), QStringLiteral("e2"));
    ASSERT_TRUE(apply(tab, panel));
    EXPECT_EQ(lastWhere()["fieldFilter"]["value"]["referenceValue"],
        "projects/browser-demo/databases/(default)/documents/every/e2");
    EXPECT_EQ(countText(tab), QStringLiteral("1 Doc, filtered: 1 condition"));

    // A kind chosen from the menu: the text read again as that kind.
    panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    const FilterNodePtr again = panel->tree().roots()[1];
    view = qobject_cast<FilterFieldDataView*>(panel->rowOf(again->children.at(0)->key));
    ASSERT_NE(view, nullptr);
    ops = view->operatorMenu();
    choose(view->fieldMenu(), QStringLiteral("i"));
    ASSERT_TRUE(waitFor([&] { return view->operatorMenu() && view->operatorMenu() != ops; }));
    choose(view->operatorMenu(), QStringLiteral("GREATER_THAN"));
    ASSERT_TRUE(waitFor([&] { return view->kindMenu() != nullptr; }));
    EXPECT_EQ(view->kindMenu()->currentText(), QStringLiteral("integer"));
    view->valueBox()->clear();
    QTest::keyClicks(view->valueBox(), QStringLiteral("4.5"));
    EXPECT_TRUE(view->valueNote()->text().startsWith(QStringLiteral("Not a integer"))
        || view->valueNote()->text().startsWith(QStringLiteral("Not an integer")))
        << view->valueNote()->text().toStdString();
    QComboBox* kinds = view->kindMenu();
    choose(kinds, QStringLiteral("number"));
    ASSERT_TRUE(waitFor([&] { return view->kindMenu() && view->kindMenu() != kinds; }));
    EXPECT_EQ(view->valueNote()->text(), QStringLiteral("Value: 4.5 (number)"));
    ASSERT_TRUE(apply(tab, panel));
    EXPECT_EQ(lastWhere()["fieldFilter"]["value"], (Json{{"doubleValue", 4.5}}));
    EXPECT_EQ(countText(tab), QStringLiteral("2 Docs, filtered: 1 condition"));
}

TEST_F(FilterPanelTest, FieldFilterOnAnIntegerFieldAndInWithThreeValues)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    CollectionFilter* panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    EXPECT_GE(panel->width(), CollectionFilter::kWidth);
    const auto& roots = panel->tree().roots();
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(title(panel, roots[0]), QStringLiteral("Add new Unary Filter"));
    EXPECT_EQ(title(panel, roots[1]), QStringLiteral("Add new Field Filter"));
    EXPECT_EQ(title(panel, roots[2]), QStringLiteral("Add Composite Filter"));

    // "About Filter!" opens the public reference.
    QUrl opened;
    CollectionFilter::urlOpener = [&](const QUrl& url) { opened = url; };
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("aboutFilterButton")), Qt::LeftButton);
    EXPECT_EQ(opened, CollectionFilter::referenceUrl());
    EXPECT_TRUE(opened.toString().contains(QStringLiteral("StructuredQuery")));

    click(panel, roots[1]);
    EXPECT_EQ(title(panel, roots[1]), QStringLiteral("Field Filter"));
    auto* view = qobject_cast<FilterFieldDataView*>(panel->rowOf(roots[1]->children.at(0)->key));
    ASSERT_NE(view, nullptr);
    // The document id, then every field of the loaded documents, each by its path.
    QStringList offered;
    for (int i = 0; i < view->fieldMenu()->count(); ++i) offered << view->fieldMenu()->itemText(i);
    EXPECT_EQ(offered, (QStringList{"__name__", "n", "label"}));
    fillField(panel, roots[1], QStringLiteral("n"), QStringLiteral("GREATER_THAN"), QStringLiteral("10"));
    ASSERT_TRUE(apply(tab, panel));
    EXPECT_EQ(lastWhere(), Json::parse(R"({"fieldFilter": {"field": {"fieldPath": "n"}, "op": "GREATER_THAN",
        "value": {"integerValue": "10"}}})"));
    EXPECT_EQ(lastWhere().dump(),
        R"({"fieldFilter":{"field":{"fieldPath":"n"},"op":"GREATER_THAN","value":{"integerValue":"10"}}})");
    EXPECT_EQ(grid(tab)->grid()->cellText(0, QStringLiteral("id")), QStringLiteral("b011"));

    // Reopened, the panel shows the applied filter; IN takes three values.
    panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    const FilterNodePtr field = panel->tree().roots()[1];
    view = qobject_cast<FilterFieldDataView*>(panel->rowOf(field->children.at(0)->key));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->valueBox()->text(), QStringLiteral("10"));
    const QLineEdit* oldBox = view->valueBox();
    choose(view->operatorMenu(), QStringLiteral("IN"));
    ASSERT_TRUE(waitFor([&] { return view->valueBox() && view->valueBox() != oldBox; }));
    view->valueBox()->clear();
    QTest::keyClicks(view->valueBox(), QStringLiteral("[5, 7, 9]"));
    EXPECT_EQ(view->valueNote()->text(), QStringLiteral("Values: [5, 7, 9]"));
    ASSERT_TRUE(apply(tab, panel));
    EXPECT_EQ(lastWhere(), Json::parse(R"({"fieldFilter": {"field": {"fieldPath": "n"}, "op": "IN",
        "value": {"arrayValue": {"values": [{"integerValue": "5"}, {"integerValue": "7"}, {"integerValue": "9"}]}}}})"));
    EXPECT_EQ(countText(tab), QStringLiteral("3 Docs, filtered: 1 condition"));
}

TEST_F(FilterPanelTest, CompositeAndOfTwoNestedFiltersAndItsRemoval)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    CollectionFilter* panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    const FilterNodePtr composite = panel->tree().roots()[2];
    click(panel, composite);
    const FilterNodePtr data = composite->children.at(0);
    choose(
        panel->rowOf(data->key)->findChild<QComboBox*>(QStringLiteral("compositeOperatorMenu")), QStringLiteral("AND"));
    click(panel, data);
    click(panel, data);
    ASSERT_EQ(data->children.size(), 2u);
    click(panel, data->children[0]->children[1]);
    fillField(panel, data->children[0]->children[1], QStringLiteral("n"), QStringLiteral("GREATER_THAN_OR_EQUAL"),
        QStringLiteral("100"));
    click(panel, data->children[1]->children[1]);
    fillField(panel, data->children[1]->children[1], QStringLiteral("label"), QStringLiteral("EQUAL"),
        QStringLiteral("row 120"));
    QCoreApplication::processEvents();
    saveScreenshot(&window, QStringLiteral("firestore_filter_composite"));
    ASSERT_TRUE(apply(tab, panel));
    const Json expected = Json::parse(R"({"compositeFilter": {"filters": [
        {"fieldFilter": {"field": {"fieldPath": "n"}, "op": "GREATER_THAN_OR_EQUAL", "value": {"integerValue": "100"}}},
        {"fieldFilter": {"field": {"fieldPath": "label"}, "op": "EQUAL", "value": {"stringValue": "row 120"}}}],
        "op": "AND"}})");
    EXPECT_EQ(lastWhere(), expected);
    EXPECT_EQ(countText(tab), QStringLiteral("1 Doc, filtered: 2 conditions"));

    // The composite's cross drops its nested filters: no condition is left.
    panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    const FilterNodePtr again = panel->tree().roots()[2];
    ASSERT_EQ(again->children.at(0)->children.size(), 2u) << "the applied filter is shown again";
    click(panel, again, "removeButton");
    EXPECT_EQ(title(panel, again), QStringLiteral("Add Composite Filter"));
    EXPECT_EQ(panel->shownKeys().size(), 3);
    ASSERT_TRUE(apply(tab, panel));
    EXPECT_TRUE(lastWhere().is_null()) << lastWhere().dump();
    EXPECT_EQ(countText(tab), QStringLiteral("1\u2013100 of 450"));
}

TEST_F(FilterPanelTest, UnaryFilterOnAField)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("people")));
    CollectionFilter* panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    const FilterNodePtr unary = panel->tree().roots()[0];
    click(panel, unary);
    EXPECT_EQ(title(panel, unary), QStringLiteral("Unary Filter"));
    QWidget* row = panel->rowOf(unary->children.at(0)->key);
    ASSERT_NE(row, nullptr);
    choose(row->findChild<QComboBox*>(QStringLiteral("fieldMenu")), QStringLiteral("age"));
    choose(row->findChild<QComboBox*>(QStringLiteral("unaryOperatorMenu")), QStringLiteral("IS_NOT_NULL"));
    ASSERT_TRUE(apply(tab, panel));
    EXPECT_EQ(lastWhere().dump(), R"({"unaryFilter":{"field":{"fieldPath":"age"},"op":"IS_NOT_NULL"}})");
    EXPECT_EQ(countText(tab), QStringLiteral("1 Doc, filtered: 1 condition"));
    EXPECT_EQ(grid(tab)->grid()->cellText(0, QStringLiteral("id")), QStringLiteral("p2"));
}

TEST_F(FilterPanelTest, CancelKeepsTheEditsForTheNextBatch)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    CollectionFilter* panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    click(panel, panel->tree().roots()[1]);
    fillField(panel, panel->tree().roots()[1], QStringLiteral("n"), QStringLiteral("LESS_THAN"), QStringLiteral("300"));
    const int before = tab->batchesFinished();
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("cancelFiltersButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return overlay(QStringLiteral("collectionFilter")) == nullptr; }));
    EXPECT_EQ(tab->batchesFinished(), before) << "Cancel reloads nothing";
    EXPECT_EQ(runQueries().size(), 1u);

    movePage(tab, 2);
    ASSERT_TRUE(waitForBatches(tab, before));
    const std::vector<Json> queries = runQueries();
    ASSERT_EQ(queries.size(), 2u);
    // On from the last row loaded, in the order the changed filter runs in.
    EXPECT_EQ(queries[1]["structuredQuery"]["where"], Json::parse(R"({"fieldFilter": {"field": {"fieldPath": "n"},
        "op": "LESS_THAN", "value": {"integerValue": "300"}}})"));
    EXPECT_EQ(queries[1]["structuredQuery"]["orderBy"], Json::parse(R"([
        {"field": {"fieldPath": "n"}, "direction": "ASCENDING"},
        {"field": {"fieldPath": "__name__"}, "direction": "ASCENDING"}])"));
    EXPECT_EQ(countText(tab), QStringLiteral("101\u2013200 of 450"));
    EXPECT_EQ(tab->state().documents().size(), 300u);
}

TEST_F(FilterPanelTest, WhatTheServiceWouldRefuseIsSaidBeforeAnythingIsSent)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    CollectionFilter* panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    const FilterNodePtr composite = panel->tree().roots()[2];
    click(panel, composite);
    const FilterNodePtr data = composite->children.at(0);
    QComboBox* op = panel->rowOf(data->key)->findChild<QComboBox*>(QStringLiteral("compositeOperatorMenu"));
    choose(op, QStringLiteral("OR"));
    click(panel, data);
    click(panel, data);
    click(panel, data->children[0]->children[1]);
    fillField(
        panel, data->children[0]->children[1], QStringLiteral("n"), QStringLiteral("NOT_IN"), QStringLiteral("1, 2"));
    click(panel, data->children[1]->children[1]);
    fillField(panel, data->children[1]->children[1], QStringLiteral("n"), QStringLiteral("EQUAL"), QStringLiteral("3"));
    const size_t sent = runQueries().size();
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("applyFiltersButton")), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->problem(), QStringLiteral("NOT_IN cannot be used in the same query as IN, ARRAY_CONTAINS_ANY or OR."));
    EXPECT_NE(overlay(QStringLiteral("collectionFilter")), nullptr) << "the panel stays open";
    EXPECT_EQ(runQueries().size(), sent) << "nothing was sent";
    EXPECT_EQ(countText(tab), QStringLiteral("1\u2013100 of 450"));

    // With AND it is a query the service takes: b003 is neither 1 nor 2.
    choose(panel->rowOf(data->key)->findChild<QComboBox*>(QStringLiteral("compositeOperatorMenu")),
        QStringLiteral("AND"));
    ASSERT_TRUE(apply(tab, panel));
    EXPECT_EQ(lastWhere()["compositeFilter"]["op"], "AND");
    EXPECT_EQ(countText(tab), QStringLiteral("1 Doc, filtered: 2 conditions"));
    EXPECT_EQ(grid(tab)->grid()->cellText(0, QStringLiteral("id")), QStringLiteral("b003"));
}

TEST_F(FilterPanelTest, AnEmptyValueBoxIsRefusedWithItsMessage)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    CollectionFilter* panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    const FilterNodePtr field = panel->tree().roots()[1];
    click(panel, field);
    fillField(panel, field, QStringLiteral("n"), QStringLiteral("GREATER_THAN"), QString());
    auto* view = qobject_cast<FilterFieldDataView*>(panel->rowOf(field->children.at(0)->key));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->valueBox()->text().isEmpty());
    // No value from the grid's rows stands in for the empty box.
    EXPECT_FALSE(panel->filterJson()["fieldFilter"].contains("value")) << panel->filterJson().dump();

    const size_t queries = runQueries().size();
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("applyFiltersButton")), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->valueNote()->text(), QStringLiteral("Enter a value"));
    EXPECT_NE(overlay(QStringLiteral("collectionFilter")), nullptr) << "the panel stays open";
    EXPECT_EQ(runQueries().size(), queries) << "nothing was sent";

    // A typed value, then emptied again: refused again.
    QTest::keyClicks(view->valueBox(), QStringLiteral("5"));
    EXPECT_EQ(view->valueNote()->text(), QStringLiteral("Value: 5 (integer)"));
    QTest::keyClick(view->valueBox(), Qt::Key_Backspace);
    EXPECT_EQ(view->valueNote()->text(), QStringLiteral("Enter a value"));
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("applyFiltersButton")), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(runQueries().size(), queries);
    QTest::keyClicks(view->valueBox(), QStringLiteral("445"));
    ASSERT_TRUE(apply(tab, panel));
    EXPECT_EQ(lastWhere(), Json::parse(R"({"fieldFilter": {"field": {"fieldPath": "n"}, "op": "GREATER_THAN",
        "value": {"integerValue": "445"}}})"));
    EXPECT_EQ(countText(tab), QStringLiteral("4 Docs, filtered: 1 condition"));
}

TEST_F(FilterPanelTest, ADeepTreeKeepsItsPlaceScrollsSidewaysAndIgnoresAPassingWheel)
{
    FirestoreDataTab* tab = openProject();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(select(tab, QStringLiteral("big")));
    CollectionFilter* panel = openPanel(tab);
    ASSERT_NE(panel, nullptr);
    // A composite within a composite, with a field filter at the bottom.
    const FilterNodePtr composite = panel->tree().roots()[2];
    click(panel, composite);
    const FilterNodePtr outer = composite->children.at(0);
    click(panel, outer);
    click(panel, outer);
    const FilterNodePtr inner = outer->children[1]->children[2];
    click(panel, inner);
    const FilterNodePtr innerData = inner->children.at(0);
    click(panel, innerData);
    const FilterNodePtr deepField = innerData->children[0]->children[1];
    click(panel, deepField);
    QCoreApplication::processEvents();

    QTreeWidget* tree = panel->filterTree();
    QScrollBar* down = tree->verticalScrollBar();
    ASSERT_GT(down->maximum(), 0) << "the tree is taller than the panel";
    // The deepest row is reachable: the tree is as wide as it, and scrolls sideways.
    QWidget* deepRow = panel->rowOf(deepField->children.at(0)->key);
    ASSERT_NE(deepRow, nullptr);
    const QRect deepRect = tree->visualItemRect(tree->itemAt(deepRow->geometry().center()));
    EXPECT_GE(tree->header()->sectionSize(0) - tree->horizontalScrollBar()->value(), deepRow->geometry().right());
    EXPECT_GT(tree->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(deepRect.isNull());

    // A wheel over the menus scrolls the tree and chooses nothing.
    down->setValue(down->maximum() / 2);
    QStringList before;
    for (QComboBox* menu : tree->findChildren<QComboBox*>()) before << menu->currentText();
    const QString filterBefore = QString::fromStdString(panel->filterJson().dump());
    int scrolled = 0;
    for (QComboBox* menu : tree->findChildren<QComboBox*>()) {
        if (!menu->isVisible()) continue;
        const int at = down->value();
        const QPointF local(menu->width() / 2.0, menu->height() / 2.0);
        QWheelEvent wheel(local, menu->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(menu, &wheel);
        scrolled += down->value() - at;
    }
    EXPECT_GT(scrolled, 0);
    QStringList after;
    for (QComboBox* menu : tree->findChildren<QComboBox*>()) after << menu->currentText();
    EXPECT_EQ(after, before);
    EXPECT_EQ(QString::fromStdString(panel->filterJson().dump()), filterBefore);

    // An add and a remove leave the tree where it was.
    down->setValue(down->maximum() - 10);
    int at = down->value();
    click(panel, innerData);
    EXPECT_EQ(down->value(), at) << "after an add";
    down->setValue(down->value() / 2); // above what the removal takes away
    at = down->value();
    click(panel, innerData->children.back(), "removeButton");
    EXPECT_EQ(down->value(), at) << "after a remove";
}

} // namespace
} // namespace vantrel::test
