// Node building and row texts of the JSON viewer over a document with every
// kind of value.
#include "support/qstring_printer.h"
#include "core/labelled_json.h"
#include "widgets/json_viewer.h"
#include "widgets/widget_colors.h"

#include <QFile>
#include <gtest/gtest.h>
#include <limits>

using namespace vantrel;
using ojson = nlohmann::ordered_json;

namespace {

// Reads the fixture from the source tree, so the test doesn't depend on the working directory.
// EXPECT is used because ASSERT returns without a value and can't stand in a function that returns
// one. If the file can't be opened, parse gets an empty text and throws, so the test still stops
// here.
ojson fixture()
{
    QFile f(QStringLiteral(VANTREL_SOURCE_DIR "/tests/widgets/fixtures/every_kind.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    // ordered_json keeps members in file order. The default nlohmann::json sorts its keys, which
    // would break the expected row lists and the child indexes used below.
    return ojson::parse(f.readAll().toStdString());
}

// The visible rows, top to bottom, as a person reads them.
QStringList visibleRows(const JsonViewer& v)
{
    QStringList out;
    // indexBelow steps to the next row on show, going down into expanded nodes and past collapsed
    // ones, and is invalid after the last row. Rows inside a collapsed node are therefore missing
    // from the list.
    for (QModelIndex i = v.model()->index(0, 0); i.isValid(); i = v.indexBelow(i)) out << JsonViewer::nodeRow(i);
    return out;
}

// Returns the first row with exactly this text, searching only rows that are on show. Text that is
// absent, or hidden under a collapsed node, gives an invalid index.
QModelIndex findRow(const JsonViewer& v, const QString& text)
{
    for (QModelIndex i = v.model()->index(0, 0); i.isValid(); i = v.indexBelow(i))
        if (JsonViewer::nodeRow(i) == text) return i;
    return {};
}

} // namespace

TEST(JsonNodes, ExpandedDocumentShowsEveryRowInReceivedOrder)
{
    JsonViewer v(fixture(), true);
    // Members read "key → value" and list items "index: value". 9007199254740993 is 2^53 + 1,
    // which a double can't hold, so its row proves that integers don't pass through one. 2.0 keeps
    // its fraction and so stays apart from an integer. Only the empty containers carry [...] or
    // {...} here, since the others are open.
    const QStringList expected = {
        QStringLiteral("Object [15]"),
        QStringLiteral("zeta → \"first key stays first\""),
        QStringLiteral("name → \"Ada\""),
        QStringLiteral("age → 36"),
        QStringLiteral("big → 9007199254740993"),
        QStringLiteral("ratio → 1.5"),
        QStringLiteral("whole → 2.0"),
        QStringLiteral("active → true"),
        QStringLiteral("deleted → false"),
        QStringLiteral("nothing → null"),
        QStringLiteral("tags → Array [3]"),
        QStringLiteral("0: \"x\""),
        QStringLiteral("1: \"y\""),
        QStringLiteral("2: \"z\""),
        QStringLiteral("empty_list → Array [0] [...]"),
        QStringLiteral("empty_map → Object [0] {...}"),
        QStringLiteral("nested → Object [2]"),
        QStringLiteral("deep → Object [1]"),
        QStringLiteral("k → 1"),
        QStringLiteral("list → Array [2]"),
        QStringLiteral("0: Object [1]"),
        QStringLiteral("a → 1"),
        QStringLiteral("1: Array [1]"),
        QStringLiteral("0: true"),
        QStringLiteral("twelve_chars → \"abcdefghijklmno\""),
        QStringLiteral("thirteen_char → \"abcdefghijklmnop\""),
    };
    EXPECT_EQ(visibleRows(v), expected);
    // ASSERT, because front() on an empty vector is undefined behaviour.
    ASSERT_EQ(v.nodes().size(), 1u);
    const JsonNode* root = v.nodes().front();
    EXPECT_FALSE(root->data.key.has_value());
    EXPECT_EQ(root->data.type, JsonType::object);
    // Children keep the received order, so a child's index is the position of its key: zeta is 0,
    // name 1, big 3, nothing 8, tags 9 and empty_list 10.
    EXPECT_EQ(root->children.size(), 15u);
    // Empty containers are never expanded and have nothing to open.
    const JsonNode* emptyList = root->children[10].get();
    EXPECT_EQ(emptyList->data.type, JsonType::array);
    EXPECT_FALSE(emptyList->expanded);
    EXPECT_FALSE(v.model()->hasChildren(v.jsonModel()->indexOf(emptyList)));
}

TEST(JsonNodes, TypesColoursAndIndentation)
{
    JsonViewer v(fixture(), true);
    struct Case {
        const char* row;
        JsonType type;
        QColor colour;
        int depth;
    };
    // Depth counts the ancestors, with the root at 0. "k" lies under root, nested and deep, so 3,
    // and its row starts 48 further right than the root. "0: true" lies under root, nested, list
    // and item 1, so 4. Colour alone doesn't tell the type: both number types share one green,
    // null and empty containers share grey, while true and false differ.
    const Case cases[] = {
        {"name → \"Ada\"", JsonType::string, widget_colors::brownLight, 1},
        {"nothing → null", JsonType::null_, widget_colors::grey, 1},
        {"age → 36", JsonType::int_, widget_colors::greenDark, 1},
        {"ratio → 1.5", JsonType::double_, widget_colors::greenDark, 1},
        {"active → true", JsonType::boolean, widget_colors::blueDark, 1},
        {"deleted → false", JsonType::boolean, widget_colors::red, 1},
        {"empty_list → Array [0] [...]", JsonType::array, widget_colors::grey, 1},
        {"empty_map → Object [0] {...}", JsonType::object, widget_colors::grey, 1},
        {"k → 1", JsonType::int_, widget_colors::greenDark, 3},
        {"0: true", JsonType::boolean, widget_colors::blueDark, 4},
    };
    for (const auto& c : cases) {
        // The arrow in the row texts isn't ASCII, so they must be decoded as UTF-8; as Latin-1
        // they would match no row.
        const QModelIndex i = findRow(v, QString::fromUtf8(c.row));
        ASSERT_TRUE(i.isValid()) << c.row;
        EXPECT_EQ(JsonType(i.data(JsonTreeModel::TypeRole).toInt()), c.type) << c.row;
        EXPECT_EQ(i.data(JsonTreeModel::ValueColorRole).value<QColor>(), c.colour) << c.row;
        EXPECT_EQ(v.jsonModel()->nodeOf(i)->depth, c.depth) << c.row;
        // 16 per level: the row starts its depth times 16 further right.
        EXPECT_EQ(v.visualRect(i).left() - v.visualRect(v.model()->index(0, 0)).left(), 16 * c.depth) << c.row;
    }
}

// The two limits are independent. The key twelve_chars has 12 characters and gets no tool tip,
// while thirteen_char has 13 and gets one. A string value is measured with its quotes: 15 letters
// make 17 and get a tip, 14 letters make 16 and don't.
TEST(JsonNodes, ToolTipsFromThirteenKeyAndSeventeenValueCharacters)
{
    JsonViewer v(fixture(), true);
    const QModelIndex twelve = findRow(v, QStringLiteral("twelve_chars → \"abcdefghijklmno\""));
    const QModelIndex thirteen = findRow(v, QStringLiteral("thirteen_char → \"abcdefghijklmnop\""));
    // Reading data from an invalid index gives an invalid QVariant, so without this the check for
    // a missing key tool tip would also pass for a row that was never found.
    ASSERT_TRUE(twelve.isValid() && thirteen.isValid());
    EXPECT_FALSE(twelve.data(JsonTreeModel::KeyToolTipRole).isValid());
    EXPECT_EQ(thirteen.data(JsonTreeModel::KeyToolTipRole).toString(), QStringLiteral("thirteen_char"));
    // "abcdefghijklmno" is 17 characters with its quotes.
    EXPECT_EQ(twelve.data(JsonTreeModel::ValueToolTipRole).toString(), QStringLiteral("\"abcdefghijklmno\""));
    EXPECT_FALSE(findRow(v, QStringLiteral("name → \"Ada\"")).data(JsonTreeModel::ValueToolTipRole).isValid());
    // Only strings get a value tool tip.
    JsonViewer numbers(ojson{{"n", 123456789012345678}}, true);
    // The number has 18 digits, past the limit of 17, so its length alone would have earned a tool
    // tip.
    EXPECT_FALSE(
        findRow(numbers, QStringLiteral("n → 123456789012345678")).data(JsonTreeModel::ValueToolTipRole).isValid());
    ojson sixteen = {{"s", "abcdefghijklmn"}}; // 16 with quotes
    JsonViewer shortText(sixteen, true);
    EXPECT_FALSE(
        findRow(shortText, QStringLiteral("s → \"abcdefghijklmn\"")).data(JsonTreeModel::ValueToolTipRole).isValid());
}

TEST(JsonNodes, CollapsedAndEmptyRoots)
{
    JsonViewer collapsed(fixture(), false);
    // A collapsed root is the only row. It still gives its full member count, and the {...} marks
    // content that isn't shown.
    EXPECT_EQ(visibleRows(collapsed), QStringList{QStringLiteral("Object [15] {...}")});

    JsonViewer empty(ojson::object(), true);
    // An empty object reads as collapsed even when expansion was asked for, because there is
    // nothing to open.
    EXPECT_EQ(visibleRows(empty), QStringList{QStringLiteral("Object [0] {...}")});
    EXPECT_FALSE(empty.model()->hasChildren(empty.model()->index(0, 0)));

    // A list of three texts under "a", expanded.
    JsonViewer list(ojson{{"a", {"x", "y", "z"}}}, true);
    // Three plain strings in braces become a JSON array. Braces become an object only when each
    // element is itself a pair starting with a string, as in the outer {"a", ...}.
    EXPECT_EQ(visibleRows(list),
        (QStringList{QStringLiteral("Object [1]"), QStringLiteral("a → Array [3]"), QStringLiteral("0: \"x\""),
            QStringLiteral("1: \"y\""), QStringLiteral("2: \"z\"")}));
}

TEST(JsonNodes, ReplacingTheInputsRebuildsFromScratch)
{
    JsonViewer v(ojson{{"a", {{"b", 1}}}}, true);
    // Hides "b", leaving the root and "a". This sets up a collapsed state that the next setJson
    // must not carry over.
    v.setNodeExpanded(v.nodes().front()->children.front().get(), false);
    EXPECT_EQ(visibleRows(v).size(), 2);
    v.setJson(ojson{{"a", {{"b", 1}}}, {"c", "d"}}, true);
    // "b" is on show again although "a" was collapsed before and has the same key and value: the
    // new expand argument decides, not the earlier state.
    EXPECT_EQ(visibleRows(v),
        (QStringList{QStringLiteral("Object [2]"), QStringLiteral("a → Object [1]"), QStringLiteral("b → 1"),
            QStringLiteral("c → \"d\"")}));
}

TEST(JsonNodes, CopyValueGivesJson)
{
    JsonViewer v(fixture(), true);
    const JsonNode* root = v.nodes().front();
    EXPECT_EQ(JsonViewer::valueAsJson(root->children[1].get()), QStringLiteral("\"Ada\""));
    EXPECT_EQ(JsonViewer::valueAsJson(root->children[3].get()), QStringLiteral("9007199254740993"));
    EXPECT_EQ(JsonViewer::valueAsJson(root->children[8].get()), QStringLiteral("null"));
    // Compared after parsing, so line breaks and indentation in the copied array don't matter. The
    // scalars above are compared as exact text.
    EXPECT_EQ(ojson::parse(JsonViewer::valueAsJson(root->children[9].get()).toStdString()), ojson({"x", "y", "z"}));
}

// NaN, the infinities and -0 read as the grid shows them, never as null, and
// are copied as those texts.
TEST(JsonNodes, SpecialDoublesReadAsTheGridShowsThem)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    JsonViewer v(ojson{{"a", nan}, {"b", inf}, {"c", -inf}, {"d", -0.0}, {"e", 2.0}, {"f", 1e-7}}, true);
    // Row and copied text are separate columns because they can differ: 1e-7 is drawn with a short
    // exponent but copied as 1e-07. The -0.0 case has to be checked as text, since -0.0 == 0.0
    // holds for doubles.
    const struct {
        const char* row;
        const char* copied;
    } cases[] = {
        {"a → NaN", "NaN"},
        {"b → Infinity", "Infinity"},
        {"c → -Infinity", "-Infinity"},
        {"d → -0.0", "-0.0"},
        {"e → 2.0", "2.0"},
        {"f → 1e-7", "1e-07"},
    };
    for (const auto& c : cases) {
        const QModelIndex i = findRow(v, QString::fromUtf8(c.row));
        // On a miss the message lists all visible rows, which shows how the value was really
        // written.
        ASSERT_TRUE(i.isValid()) << c.row << " in " << visibleRows(v).join(" | ").toStdString();
        EXPECT_EQ(JsonViewer::valueAsJson(v.jsonModel()->nodeOf(i)), QString::fromUtf8(c.copied)) << c.row;
    }
}

// A leaf of a kind JSON lacks is drawn as its text under its label, not as
// a text between quotes, and is copied as that text; null is drawn bare.
TEST(JsonNodes, LabelledLeavesAndNullAreToldApartFromTexts)
{
    JsonViewer v(ojson{{"at", labelledLeaf(QStringLiteral("Timestamp"), QStringLiteral("2024-03-04T17:06:07.5Z"))},
                     {"text", "2024-03-04T17:06:07.5Z"}, {"none", nullptr}, {"word", "null"},
                     {"list", ojson::array({labelledLeaf(QStringLiteral("Bytes (2)"), QStringLiteral("AP8="))})}},
        true);
    // Quotes are what separates look-alikes here: "at" and "text" hold the same characters, and
    // "word" holds the string "null" next to a real null.
    EXPECT_EQ(visibleRows(v),
        (QStringList{QStringLiteral("Object [5]"), QStringLiteral("at → Timestamp 2024-03-04T17:06:07.5Z"),
            QStringLiteral("text → \"2024-03-04T17:06:07.5Z\""), QStringLiteral("none → null"),
            QStringLiteral("word → \"null\""), QStringLiteral("list → Array [1]"),
            QStringLiteral("0: Bytes (2) AP8=")}));
    const QModelIndex at = findRow(v, QStringLiteral("at → Timestamp 2024-03-04T17:06:07.5Z"));
    ASSERT_TRUE(at.isValid());
    EXPECT_EQ(JsonType(at.data(JsonTreeModel::TypeRole).toInt()), JsonType::labelled);
    // brownLight is the colour of ordinary strings, so a labelled leaf must differ in colour as
    // well as in text.
    EXPECT_NE(at.data(JsonTreeModel::ValueColorRole).value<QColor>(), widget_colors::brownLight);
    const JsonNode* root = v.nodes().front();
    // Copying drops the label and gives the bare text as a JSON string, so the result stays valid
    // JSON. The same holds inside a list, which is written with an indent of two spaces.
    EXPECT_EQ(JsonViewer::valueAsJson(root->children[0].get()), QStringLiteral("\"2024-03-04T17:06:07.5Z\""));
    EXPECT_EQ(JsonViewer::valueAsJson(root->children[4].get()), QStringLiteral("[\n  \"AP8=\"\n]"));
}
