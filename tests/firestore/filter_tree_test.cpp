// The filter builder's model without a window: the tree of member, data and
// nested nodes over the filter it edits, the filter's JSON, and how the value
// box's text becomes the compared value.
#include <gtest/gtest.h>

#include "firestore_model/filter_fields.h"
#include "firestore_model/filter_tree.h"
#include "firestore_model/query_filter_rules.h"
#include "support/qstring_printer.h"

namespace vantrel::test {
namespace {

using Json = nlohmann::ordered_json;

QStringList kinds(const std::vector<FilterNodePtr>& nodes)
{
    QStringList out;
    for (const FilterNodePtr& node : nodes) out << filterNodeKindName(node->kind());
    return out;
}

FilterNodePtr child(const FilterNodePtr& node, FilterNodeKind kind)
{
    for (const FilterNodePtr& c : node->children)
        if (c->kind() == kind) return c;
    return nullptr;
}

// Sets a field filter as a person would: field with its sample, operator, text.
void setField(
    FilterTree& tree, const FilterNodePtr& fieldData, const char* path, Json sample, const char* op, const char* text)
{
    auto field = tree.fieldOf(fieldData);
    ASSERT_NE(field, nullptr);
    field->field = FieldPath({QString::fromLatin1(path)});
    field->sample = sample;
    field->value = sample;
    field->op = QString::fromLatin1(op);
    applyValueText(*field, QString::fromLatin1(text));
}

TEST(FilterTreeTest, AFreshFilterShowsTheThreeMemberRowsAndMeansNoCondition)
{
    FilterTree tree(std::make_shared<QueryFilter>());
    EXPECT_EQ(kinds(tree.roots()), (QStringList{"UNARY", "FIELD", "COMPOSITE"}));
    for (const FilterNodePtr& node : tree.roots()) {
        EXPECT_TRUE(node->children.empty());
        EXPECT_FALSE(node->token().contains(QLatin1Char('_')));
        EXPECT_TRUE(node->open);
    }
    EXPECT_EQ(tree.filter()->toJson(), Json::object());
}

TEST(FilterTreeTest, FieldFilterOnAnIntegerField)
{
    FilterTree tree(std::make_shared<QueryFilter>());
    const FilterNodePtr field = tree.roots()[1];
    tree.addFieldChildNode(field);
    ASSERT_EQ(field->children.size(), 1u);
    EXPECT_EQ(field->children[0]->kind(), FilterNodeKind::FIELDDATA);
    setField(tree, field->children[0], "n", Json{{"integerValue", "3"}}, "GREATER_THAN", "10");
    EXPECT_EQ(tree.filter()->toJson(), Json::parse(R"({"fieldFilter": {"field": {"fieldPath": "n"},
        "op": "GREATER_THAN", "value": {"integerValue": "10"}}})"));
    // The cross takes the member and its data node away.
    tree.removeMember(field);
    EXPECT_TRUE(field->children.empty());
    EXPECT_EQ(tree.filter()->toJson(), Json::object());
}

TEST(FilterTreeTest, CompositeOfNestedFiltersAndItsRemoval)
{
    FilterTree tree(std::make_shared<QueryFilter>());
    const int bare = tree.registeredTokens();
    const FilterNodePtr composite = tree.roots()[2];
    tree.addCompositeChildNode(composite);
    const FilterNodePtr data = composite->children.at(0);
    tree.compositeOf(data)->op = QStringLiteral("AND");
    std::vector<FilterNodePtr> nested;
    for (int i = 0; i < 3; ++i) nested.push_back(tree.appendNestedFilter(data));
    ASSERT_EQ(data->children.size(), 3u);
    EXPECT_EQ(kinds(nested[0]->children), (QStringList{"UNARY", "FIELD", "COMPOSITE"}));
    tree.addFieldChildNode(nested[0]->children[1]);
    setField(tree, nested[0]->children[1]->children[0], "n", Json{{"integerValue", "1"}}, "GREATER_THAN", "10");
    tree.addFieldChildNode(nested[2]->children[1]);
    setField(tree, nested[2]->children[1]->children[0], "label", Json{{"stringValue", "x"}}, "EQUAL", "row 12");
    // The middle one goes: out of the list and out of the tree.
    tree.removeNestedFilter(nested[1]);
    EXPECT_EQ(data->children, (std::vector<FilterNodePtr>{nested[0], nested[2]}));
    const Json expected = Json::parse(R"({"compositeFilter": {"filters": [
        {"fieldFilter": {"field": {"fieldPath": "n"}, "op": "GREATER_THAN", "value": {"integerValue": "10"}}},
        {"fieldFilter": {"field": {"fieldPath": "label"}, "op": "EQUAL", "value": {"stringValue": "row 12"}}}],
        "op": "AND"}})");
    EXPECT_EQ(tree.filter()->toJson(), expected);
    EXPECT_EQ(tree.filter()->toJson().dump(), expected.dump()) << "members in the documented order";

    // Read back, the tree mirrors the same structure, every node open.
    FilterTree again(QueryFilter::fromJson(expected));
    const FilterNodePtr againData = again.roots()[2]->children.at(0);
    ASSERT_EQ(againData->children.size(), 2u);
    EXPECT_NE(child(againData->children[1]->children[1], FilterNodeKind::FIELDDATA), nullptr);
    EXPECT_EQ(again.filter()->toJson(), expected);

    // An empty nested filter is sent as an empty object; the cross of "Add
    // Nested Filter" drops the list.
    tree.appendNestedFilter(data);
    EXPECT_EQ(tree.filter()->toJson()["compositeFilter"]["filters"][2], Json::object());
    tree.clearNestedFilters(data);
    EXPECT_TRUE(data->children.empty());
    EXPECT_EQ(tree.filter()->toJson(), Json::parse(R"({"compositeFilter": {"op": "AND"}})"));

    // Removing the composite member drops everything below it and its tokens.
    tree.appendNestedFilter(data);
    tree.removeMember(composite);
    EXPECT_EQ(tree.filter()->toJson(), Json::object());
    EXPECT_TRUE(composite->children.empty());
    EXPECT_EQ(tree.registeredTokens(), bare);
}

TEST(FilterTreeTest, EveryOperatorOnEveryFieldAndNoArrayOperatorOnTheId)
{
    const QStringList all{"EQUAL", "NOT_EQUAL", "LESS_THAN", "LESS_THAN_OR_EQUAL", "GREATER_THAN",
        "GREATER_THAN_OR_EQUAL", "IN", "NOT_IN", "ARRAY_CONTAINS", "ARRAY_CONTAINS_ANY"};
    EXPECT_EQ(fieldOperators(FieldPath({"name", "common"})), all);
    EXPECT_EQ(fieldOperators(std::nullopt), all);
    EXPECT_EQ(fieldOperators(FieldPath({"__name__"})), all.mid(0, 8));
    // The kind of the typed value: chosen, else the id's, the sample's (an
    // array's elements'), the value's read back, else a string.
    QueryFieldFilter listed;
    listed.value = Json::parse(R"({"arrayValue": {"values": [{"integerValue": "1"}]}})");
    EXPECT_EQ(valueKind(listed), ValueInputKind::INTEGER);
    QueryFieldFilter tags;
    tags.sample = Json::parse(R"({"arrayValue": {"values": [{"stringValue": "x"}]}})");
    EXPECT_EQ(valueKind(tags), ValueInputKind::STRING);
    QueryFieldFilter id;
    id.field = FieldPath({"__name__"});
    EXPECT_EQ(valueKind(id), ValueInputKind::REFERENCE);
    id.kind = ValueInputKind::BYTES;
    EXPECT_EQ(valueKind(id), ValueInputKind::BYTES);
    EXPECT_EQ(valueKind(QueryFieldFilter{}), ValueInputKind::STRING);
}

TEST(FilterTreeTest, ValueBoxTextBecomesTheComparedValue)
{
    struct Case {
        const char* name;
        Json sample;
        const char* op;
        const char* text;
        Json value;
        const char* note; // part of the line under the box
    };
    const std::vector<Case> cases = {
        {"integer taken as typed", Json{{"integerValue", "3"}}, "EQUAL", "10", Json{{"integerValue", "10"}},
            "Value: 10"},
        {"double", Json{{"doubleValue", 0.5}}, "LESS_THAN", "2.25", Json{{"doubleValue", 2.25}}, "Value: 2.25"},
        {"a text that is no number gives no value and says why", Json{{"doubleValue", 0.5}}, "LESS_THAN", "abc",
            nullptr, "Not a double"},
        {"text", Json{{"stringValue", "a"}}, "EQUAL", " Paris ", Json{{"stringValue", " Paris "}}, "Paris"},
        {"ranges on texts", Json{{"stringValue", "a"}}, "GREATER_THAN_OR_EQUAL", "M", Json{{"stringValue", "M"}},
            "Value: M"},
        {"boolean word in any case", Json{{"booleanValue", true}}, "EQUAL", "FaLsE", Json{{"booleanValue", false}},
            "Value: false"},
        {"a boolean field takes only true or false", Json{{"booleanValue", true}}, "NOT_EQUAL", "nope", nullptr,
            "Not a boolean"},
        {"timestamp", Json{{"timestampValue", "2024-01-01T00:00:00Z"}}, "LESS_THAN", "2024-03-04T17:06:07.123456Z",
            Json{{"timestampValue", "2024-03-04T17:06:07.123456000Z"}}, "Value:"},
        {"geo point", Json{{"geoPointValue", {{"latitude", 1.0}, {"longitude", 2.0}}}}, "EQUAL", "48.85, 2.35",
            Json{{"geoPointValue", {{"latitude", 48.85}, {"longitude", 2.35}}}}, "Value:"},
        {"bytes", Json{{"bytesValue", "AA=="}}, "EQUAL", "AP8=", Json{{"bytesValue", "AP8="}}, "Value:"},
        {"array contains an element of the array's kind",
            Json::parse(R"({"arrayValue": {"values": [{"stringValue": "x"}]}})"), "ARRAY_CONTAINS", "red",
            Json{{"stringValue", "red"}}, "Value: red"},
        {"array contains any of a list", Json::parse(R"({"arrayValue": {"values": [{"integerValue": "1"}]}})"),
            "ARRAY_CONTAINS_ANY", "1, 2",
            Json::parse(R"({"arrayValue": {"values": [{"integerValue": "1"}, {"integerValue": "2"}]}})"),
            "Values: [1, 2]"},
        {"in from a JSON array of integers", Json{{"integerValue", "3"}}, "IN", "[10, 20, 30]",
            Json::parse(R"({"arrayValue": {"values": [{"integerValue": "10"}, {"integerValue": "20"},
                {"integerValue": "30"}]}})"),
            "Values: [10, 20, 30]"},
        {"in from a comma list of texts", Json{{"stringValue", "a"}}, "IN", "Paris, Rome",
            Json::parse(R"({"arrayValue": {"values": [{"stringValue": "Paris"}, {"stringValue": "Rome"}]}})"),
            R"(Values: ["Paris", "Rome"])"},
        {"geo points in a list are separated by semicolons",
            Json{{"geoPointValue", {{"latitude", 1.0}, {"longitude", 2.0}}}}, "IN", "1, 2; 3.5, -4",
            Json::parse(R"({"arrayValue": {"values": [{"geoPointValue": {"latitude": 1.0, "longitude": 2.0}},
                {"geoPointValue": {"latitude": 3.5, "longitude": -4.0}}]}})"),
            "Values:"},
        {"not in from a JSON array of texts typed as integers", Json{{"integerValue", "3"}}, "NOT_IN", R"(["1", "2"])",
            Json::parse(R"({"arrayValue": {"values": [{"integerValue": "1"}, {"integerValue": "2"}]}})"),
            "Values: [1, 2]"},
        {"a single value is a list of one", Json{{"doubleValue", 1.0}}, "IN", "2",
            Json::parse(R"({"arrayValue": {"values": [{"doubleValue": 2.0}]}})"), "Values: [2.0]"},
        {"list elements that do not fit are left out and named", Json{{"booleanValue", true}}, "IN", "true, maybe",
            Json::parse(R"({"arrayValue": {"values": [{"booleanValue": true}]}})"), "left out: maybe"},
        {"an empty list", Json{{"integerValue", "1"}}, "IN", "[]", nullptr, "Values: none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryFieldFilter filter;
        filter.field = FieldPath({"f"});
        filter.sample = c.sample;
        filter.value = c.sample;
        filter.op = QString::fromLatin1(c.op);
        const QString note = applyValueText(filter, QString::fromLatin1(c.text));
        if (c.value.is_null())
            EXPECT_FALSE(filter.value.has_value()) << filter.value->dump();
        else
            EXPECT_EQ(filter.value, c.value);
        EXPECT_TRUE(note.contains(QString::fromLatin1(c.note))) << note.toStdString();
        EXPECT_EQ(filter.sample, c.sample) << "the grid's sample is never changed";
    }
    // Back from a list to a single comparison, the value takes the sample's type again.
    QueryFieldFilter filter;
    filter.sample = Json{{"integerValue", "3"}};
    filter.op = QStringLiteral("IN");
    applyValueText(filter, QStringLiteral("1,2"));
    filter.op = QStringLiteral("EQUAL");
    applyValueText(filter, QStringLiteral("7"));
    EXPECT_EQ(filter.value, (Json{{"integerValue", "7"}}));
}

TEST(QueryFilterTest, FieldPathsAreSentQuotedAndReadBackAsTheirSegments)
{
    const struct {
        QStringList segments;
        const char* sent;
    } cases[] = {
        {{"a.b"}, "`a.b`"},
        {{"a", "b"}, "a.b"},
        {{"with space"}, "`with space`"},
        {{"1st"}, "`1st`"},
        {{QString::fromUtf8("名前")}, "`名前`"},
        {{"tick`", "s/l[a"}, "`tick\\``.`s/l[a`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        QueryFilter filter;
        filter.fieldFilter = std::make_shared<QueryFieldFilter>();
        filter.fieldFilter->field = FieldPath(c.segments);
        filter.fieldFilter->op = QStringLiteral("EQUAL");
        filter.fieldFilter->value = Json{{"integerValue", "1"}};
        const Json sent = filter.toJson();
        EXPECT_EQ(sent["fieldFilter"]["field"]["fieldPath"], c.sent);
        EXPECT_EQ(QueryFilter::fromJson(sent)->fieldFilter->field->segments(), c.segments);

        QueryFilter unary;
        unary.unaryFilter = std::make_shared<QueryUnaryFilter>();
        unary.unaryFilter->field = FieldPath(c.segments);
        unary.unaryFilter->op = QStringLiteral("IS_NULL");
        EXPECT_EQ(QueryFilter::fromJson(unary.toJson())->unaryFilter->field->segments(), c.segments);
    }
    // A path written without quotes keeps its dots as nesting.
    const QueryFilterPtr typed
        = QueryFilter::fromJson(Json::parse(R"({"unaryFilter": {"field": {"fieldPath": "a.b"}, "op": "IS_NULL"}})"));
    EXPECT_EQ(typed->unaryFilter->field->segments(), QStringList({"a", "b"}));
}

// A double compared with NaN or an infinity is sent as the texts the service
// reads, never as null; (in)equality with NaN becomes the unary IS_NAN or
// IS_NOT_NAN, which is the only way to find NaN.
TEST(QueryFilterTest, SpecialDoublesAreSentAsTheServiceReadsThem)
{
    const struct {
        const char* op;
        const char* text;
        const char* sent;
    } cases[] = {
        {"EQUAL", "NaN", R"({"unaryFilter":{"field":{"fieldPath":"d"},"op":"IS_NAN"}})"},
        {"NOT_EQUAL", " NaN ", R"({"unaryFilter":{"field":{"fieldPath":"d"},"op":"IS_NOT_NAN"}})"},
        {"EQUAL", "Infinity",
            R"({"fieldFilter":{"field":{"fieldPath":"d"},"op":"EQUAL","value":{"doubleValue":"Infinity"}}})"},
        {"LESS_THAN", "-Infinity",
            R"({"fieldFilter":{"field":{"fieldPath":"d"},"op":"LESS_THAN","value":{"doubleValue":"-Infinity"}}})"},
        {"GREATER_THAN", "NaN",
            R"({"fieldFilter":{"field":{"fieldPath":"d"},"op":"GREATER_THAN","value":{"doubleValue":"NaN"}}})"},
        {"EQUAL", "-0.0", R"({"fieldFilter":{"field":{"fieldPath":"d"},"op":"EQUAL","value":{"doubleValue":-0.0}}})"},
        {"IN", "NaN, Infinity, 1.5",
            R"({"fieldFilter":{"field":{"fieldPath":"d"},"op":"IN","value":{"arrayValue":{"values":[)"
            R"({"doubleValue":"NaN"},{"doubleValue":"Infinity"},{"doubleValue":1.5}]}}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.text);
        QueryFilter filter;
        filter.fieldFilter = std::make_shared<QueryFieldFilter>();
        QueryFieldFilter& field = *filter.fieldFilter;
        field.field = FieldPath({"d"});
        field.sample = Json{{"doubleValue", 1.5}};
        field.value = field.sample;
        field.op = QString::fromLatin1(c.op);
        const QString note = applyValueText(field, QString::fromLatin1(c.text));
        EXPECT_EQ(filter.toJson().dump(), c.sent);
        if (field.nanOperator()) {
            EXPECT_TRUE(note.contains(*field.nanOperator())) << note.toStdString();
        }
    }
}

Json leaf(const char* field, const char* op, Json value = Json{{"integerValue", "1"}})
{
    return Json{{"fieldFilter", {{"field", {{"fieldPath", field}}}, {"op", op}, {"value", std::move(value)}}}};
}

Json unary(const char* field, const char* op)
{
    return Json{{"unaryFilter", {{"field", {{"fieldPath", field}}}, {"op", op}}}};
}

Json all(const char* op, std::vector<Json> filters)
{
    return Json{{"compositeFilter", {{"filters", filters}, {"op", op}}}};
}

Json list(int n, const char* kind = "integerValue")
{
    Json values = Json::array();
    for (int i = 0; i < n; ++i) values.push_back({{kind, std::to_string(i)}});
    return Json{{"arrayValue", {{"values", values}}}};
}

TEST(QueryFilterRulesTest, WhatTheServiceRefusesIsSaidBeforeSending)
{
    const Json ref = Json{{"referenceValue", "projects/p/databases/(default)/documents/c/d"}};
    std::vector<Json> elevenFields;
    for (int i = 0; i < 11; ++i)
        elevenFields.push_back(leaf(QStringLiteral("f%1").arg(i).toUtf8().constData(), "GREATER_THAN"));
    std::vector<Json> tenFields(elevenFields.begin(), elevenFields.begin() + 10);
    const struct {
        const char* name;
        Json where;
        const char* problem; // part of the message; nullptr: taken
    } cases[] = {
        {"no condition", Json::object(), nullptr},
        {"a range on a text", leaf("s", "GREATER_THAN", Json{{"stringValue", "M"}}), nullptr},
        {"two members", Json{{"fieldFilter", leaf("a", "EQUAL")["fieldFilter"]}, {"unaryFilter", unary("b", "IS_NULL")["unaryFilter"]}},
            "holds one condition"},
        {"an empty nested filter", all("AND", {Json::object()}), "holds no condition"},
        {"a composite without operator", Json{{"compositeFilter", {{"filters", {leaf("a", "EQUAL")}}}}}, "AND or OR"},
        {"a composite without filters", Json{{"compositeFilter", {{"op", "AND"}}}}, "at least one nested"},
        {"a field filter without value", Json{{"fieldFilter", {{"field", {{"fieldPath", "a"}}}, {"op", "EQUAL"}}}},
            "Enter the value"},
        {"IN with 30 values", leaf("a", "IN", list(30)), nullptr},
        {"IN with 31 values", leaf("a", "IN", list(31)), "at most 30 values"},
        {"NOT_IN with 11 values", leaf("a", "NOT_IN", list(11)), "at most 10 values"},
        {"ARRAY_CONTAINS_ANY with none", leaf("a", "ARRAY_CONTAINS_ANY", Json{{"arrayValue", Json::object()}}),
            "at least one value"},
        {"two NOT_EQUAL", all("AND", {leaf("a", "NOT_EQUAL"), leaf("b", "NOT_EQUAL")}), "only one NOT_EQUAL or NOT_IN"},
        {"NOT_EQUAL and IS_NOT_NULL", all("AND", {leaf("a", "NOT_EQUAL"), unary("b", "IS_NOT_NULL")}),
            "IS_NOT_NULL or IS_NOT_NAN"},
        {"NOT_IN and IN", all("AND", {leaf("a", "NOT_IN", list(2)), leaf("b", "IN", list(2))}), "NOT_IN cannot"},
        {"NOT_IN under OR", all("OR", {leaf("a", "NOT_IN", list(2)), leaf("b", "EQUAL")}), "NOT_IN cannot"},
        {"two ARRAY_CONTAINS", all("AND", {leaf("a", "ARRAY_CONTAINS"), leaf("b", "ARRAY_CONTAINS")}),
            "one ARRAY_CONTAINS"},
        {"ARRAY_CONTAINS in each alternative", all("OR", {leaf("a", "ARRAY_CONTAINS"), leaf("b", "ARRAY_CONTAINS")}),
            nullptr},
        {"ARRAY_CONTAINS with ARRAY_CONTAINS_ANY",
            all("AND", {leaf("a", "ARRAY_CONTAINS"), leaf("b", "ARRAY_CONTAINS_ANY", list(2))}), "cannot be used together"},
        {"31 alternatives", all("AND", {leaf("a", "IN", list(2)), leaf("b", "IN", list(16))}), "more than 30"},
        {"30 alternatives", all("AND", {leaf("a", "IN", list(2)), leaf("b", "IN", list(15))}), nullptr},
        {"ranges on 10 fields", all("AND", tenFields), nullptr},
        {"ranges on 11 fields", all("AND", elevenFields), "at most 10 fields"},
        {"__name__ with a text", leaf("__name__", "EQUAL", Json{{"stringValue", "d"}}), "compared with references"},
        {"__name__ IN references", leaf("__name__", "IN", Json{{"arrayValue", {{"values", {ref, ref}}}}}), nullptr},
        {"__name__ with ARRAY_CONTAINS", leaf("__name__", "ARRAY_CONTAINS", ref), "holds no array"},
        {"a range with equality only on __name__", all("AND", {leaf("__name__", "EQUAL", ref), leaf("a", "GREATER_THAN")}),
            "only equality is on the document id"},
        {"NaN in a range", leaf("d", "LESS_THAN", Json{{"doubleValue", "NaN"}}), "NaN can only be compared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> problem = queryFilterProblem(c.where);
        if (!c.problem) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            ASSERT_TRUE(problem.has_value()) << c.where.dump();
            EXPECT_TRUE(problem->contains(QString::fromLatin1(c.problem))) << problem->toStdString();
        }
    }
}

TEST(FilterFieldsTest, EveryPathOfTheLoadedDocumentsAfterTheId)
{
    std::vector<RunQueryResponseElement> docs(2);
    docs[0].document = QueryDocument{QStringLiteral("projects/p/databases/(default)/documents/c/a"),
        Json::parse(R"({"name": {"mapValue": {"fields": {"common": {"stringValue": "France"},
            "a.b": {"mapValue": {"fields": {"x y": {"integerValue": "1"}}}}}}},
            "tags": {"arrayValue": {"values": [{"stringValue": "red"}]}}, "when": {"nullValue": null}})"),
        std::nullopt, std::nullopt};
    docs[1].document = QueryDocument{QStringLiteral("projects/p/databases/(default)/documents/c/b"),
        Json::parse(R"({"tags": {"stringValue": "later"}, "n": {"integerValue": "2"}})"), std::nullopt, std::nullopt};
    const std::vector<FilterFieldChoice> choices = filterFieldChoices(docs);
    QStringList texts;
    for (const auto& c : choices) texts << c.text();
    EXPECT_EQ(texts, (QStringList{"__name__", "name", "name.common", "name.`a.b`", "name.`a.b`.`x y`", "tags", "when",
                         "n"}));
    // Samples: the first value met; the id's a reference of the first document.
    EXPECT_EQ(choices[0].sample, (Json{{"referenceValue", "projects/p/databases/(default)/documents/c/a"}}));
    EXPECT_EQ(sampleKind(choices[5].sample), ValueInputKind::STRING);
    EXPECT_EQ(sampleKind(choices[6].sample), ValueInputKind::NULL_VALUE);
    EXPECT_EQ(sampleKind(choices[1].sample), std::nullopt);
    // Thousands of fields: the list stops at its limit.
    Json many = Json::object();
    for (int i = 0; i < 50; ++i) many["f" + std::to_string(i)] = Json{{"integerValue", "1"}};
    std::vector<RunQueryResponseElement> wide(1);
    wide[0].document = QueryDocument{QStringLiteral("projects/p/databases/(default)/documents/c/w"), many,
        std::nullopt, std::nullopt};
    EXPECT_EQ(filterFieldChoices(wide, 10).size(), 11u);
}

} // namespace
} // namespace vantrel::test
