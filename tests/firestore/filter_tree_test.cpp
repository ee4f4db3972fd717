// The filter builder's model without a window: the tree of member, data and
// nested nodes over the filter it edits, the filter's JSON, and how the value
// box's text becomes the compared value.
#include <gtest/gtest.h>

#include "firestore_model/filter_tree.h"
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

TEST(FilterTreeTest, OperatorsFollowTheSampleType)
{
    const QStringList numbers{"LESS_THAN", "LESS_THAN_OR_EQUAL", "GREATER_THAN", "GREATER_THAN_OR_EQUAL", "EQUAL",
        "NOT_EQUAL", "IN", "NOT_IN"};
    const QStringList texts{"EQUAL", "NOT_EQUAL", "IN", "NOT_IN"};
    EXPECT_EQ(fieldOperators(QStringLiteral("booleanValue")), (QStringList{"EQUAL", "NOT_EQUAL"}));
    EXPECT_EQ(fieldOperators(QStringLiteral("integerValue")), numbers);
    EXPECT_EQ(fieldOperators(QStringLiteral("doubleValue")), numbers);
    for (const char* type : {"referenceValue", "stringValue", "timestampValue"})
        EXPECT_EQ(fieldOperators(QString::fromLatin1(type)), texts) << type;
    for (const char* type : {"arrayValue", "geoPointValue", "mapValue", "nullValue", "bytesValue"})
        EXPECT_TRUE(fieldOperators(QString::fromLatin1(type)).isEmpty()) << type;
    EXPECT_TRUE(fieldOperators(std::nullopt).isEmpty());
    // A filter read back with a list keeps its element type's operators.
    QueryFieldFilter listed;
    listed.value = Json::parse(R"({"arrayValue": {"values": [{"integerValue": "1"}]}})");
    EXPECT_EQ(comparedType(listed), QStringLiteral("integerValue"));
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
        {"double keeps its value for a non-number", Json{{"doubleValue", 0.5}}, "LESS_THAN", "abc",
            Json{{"doubleValue", 0.5}}, "Not a number"},
        {"text", Json{{"stringValue", "a"}}, "EQUAL", " Paris ", Json{{"stringValue", " Paris "}}, "Paris"},
        {"boolean word in any case", Json{{"booleanValue", true}}, "EQUAL", "FaLsE", Json{{"booleanValue", false}},
            "Value: false"},
        {"boolean keeps the sample for other text", Json{{"booleanValue", true}}, "NOT_EQUAL", "nope",
            Json{{"booleanValue", true}}, "sample's value true"},
        {"in from a JSON array of integers", Json{{"integerValue", "3"}}, "IN", "[10, 20, 30]",
            Json::parse(R"({"arrayValue": {"values": [{"integerValue": "10"}, {"integerValue": "20"},
                {"integerValue": "30"}]}})"),
            "Values: [10, 20, 30]"},
        {"in from a comma list of texts", Json{{"stringValue", "a"}}, "IN", "Paris, Rome",
            Json::parse(R"({"arrayValue": {"values": [{"stringValue": "Paris"}, {"stringValue": "Rome"}]}})"),
            R"(Values: ["Paris", "Rome"])"},
        {"not in from a JSON array of texts typed as integers", Json{{"integerValue", "3"}}, "NOT_IN", R"(["1", "2"])",
            Json::parse(R"({"arrayValue": {"values": [{"integerValue": "1"}, {"integerValue": "2"}]}})"),
            "Values: [1, 2]"},
        {"a single value is a list of one", Json{{"doubleValue", 1.0}}, "IN", "2",
            Json::parse(R"({"arrayValue": {"values": [{"doubleValue": 2.0}]}})"), "Values: [2.0]"},
        {"list elements that do not fit are left out and named", Json{{"booleanValue", true}}, "IN", "true, maybe",
            Json::parse(R"({"arrayValue": {"values": [{"booleanValue": true}]}})"), "left out: maybe"},
        {"an empty list", Json{{"integerValue", "1"}}, "IN", "[]", Json{{"arrayValue", Json::object()}},
            "Values: none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryFieldFilter filter;
        filter.field = FieldPath({"f"});
        filter.sample = c.sample;
        filter.value = c.sample;
        filter.op = QString::fromLatin1(c.op);
        const QString note = applyValueText(filter, QString::fromLatin1(c.text));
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
        if (field.nanOperator()) EXPECT_TRUE(note.contains(*field.nanOperator())) << note.toStdString();
    }
}

} // namespace
} // namespace vantrel::test
