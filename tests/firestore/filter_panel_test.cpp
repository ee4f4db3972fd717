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
    // Only plain fields are offered, each by its path.
    QStringList offered;
    for (int i = 0; i < view->fieldMenu()->count(); ++i) offered << view->fieldMenu()->itemText(i);
    EXPECT_EQ(offered, (QStringList{"n", "label"}));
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
    EXPECT_EQ(queries[1]["structuredQuery"]["offset"], 200);
    EXPECT_EQ(queries[1]["structuredQuery"]["where"], Json::parse(R"({"fieldFilter": {"field": {"fieldPath": "n"},
        "op": "LESS_THAN", "value": {"integerValue": "300"}}})"));
    EXPECT_EQ(countText(tab), QStringLiteral("101\u2013200 of 450"));
    EXPECT_EQ(tab->state().documents().size(), 300u);
}

TEST_F(FilterPanelTest, ARefusalOfTheServiceIsShownAndTheDocumentsStay)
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
        panel->rowOf(data->key)->findChild<QComboBox*>(QStringLiteral("compositeOperatorMenu")), QStringLiteral("OR"));
    click(panel, data);
    click(panel, data);
    click(panel, data->children[0]->children[1]);
    fillField(
        panel, data->children[0]->children[1], QStringLiteral("n"), QStringLiteral("NOT_IN"), QStringLiteral("1, 2"));
    click(panel, data->children[1]->children[1]);
    fillField(panel, data->children[1]->children[1], QStringLiteral("n"), QStringLiteral("EQUAL"), QStringLiteral("3"));
    ASSERT_TRUE(apply(tab, panel));
    ASSERT_TRUE(waitFor([&] { return !bannerText().isEmpty(); }));
    EXPECT_TRUE(bannerText().contains(QStringLiteral("'NOT_IN' cannot be used in the same query with")))
        << bannerText().toStdString();
    EXPECT_EQ(countText(tab), QStringLiteral("1\u2013100 of 450"));
    EXPECT_EQ(grid(tab)->grid()->cellText(0, QStringLiteral("id")), QStringLiteral("b000"));
    EXPECT_EQ(lastWhere()["compositeFilter"]["op"], "OR");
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
    EXPECT_EQ(view->valueNote()->text(), QStringLiteral("Value: 5"));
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
