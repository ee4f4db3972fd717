// Resource and field paths: building, checks and their messages, formatting, order.
#include <gtest/gtest.h>

#include "admin/client/admin_error.h"
#include "admin/firestore/path.h"

using namespace vantrel;

namespace {

// The text form of the argument error `f` raises, or "" when it raises none.
template <typename F> QString argumentError(F&& f)
{
    // Only ArgumentError is caught here. Any other exception leaves the helper and fails the
    // calling test, so an empty result means that `f` returned normally.
    try {
        f();
    } catch (const ArgumentError& e) {
        // The whole text is returned, so the expectations below pin the argument name, the message
        // and the way the bad value is printed.
        return e.toString();
    }
    return QString();
}

} // namespace

TEST(ResourcePathTest, AppendSplitsOnSlashAndDropsEmptyPieces)
{
    // Pieces left empty by a leading or trailing slash vanish: "/users/alice/" splits into "",
    // "users", "alice", "" and keeps the middle two. append() raises nothing for such text;
    // refusing a doubled slash is the job of validateResourcePath(), tested below.
    const struct {
        QString text;
        QStringList segments;
    } cases[] = {
        {"users", {"users"}},
        {"users/", {"users"}},
        {"/users", {"users"}},
        {"/users/alice/", {"users", "alice"}},
        {"users/alice/orders/o1", {"users", "alice", "orders", "o1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResourcePath::root().append(c.text).segments(), c.segments) << c.text.toStdString();
}

TEST(ResourcePathTest, DerivedProperties)
{
    const ResourcePath root = ResourcePath::root();
    // The root has no segments, so it has no id. Zero is an even count, yet the root must not pass
    // for a document, so a test of parity alone would be wrong.
    EXPECT_FALSE(root.id().has_value());
    EXPECT_FALSE(root.isDocument());
    EXPECT_FALSE(root.isCollection());
    EXPECT_EQ(root.relativeName(), "");

    const ResourcePath doc = root.append("users/alice");
    // Two segments, an even count above zero, make a document; the single segment "users" further
    // down makes a collection.
    EXPECT_EQ(doc.id(), QString("alice"));
    EXPECT_TRUE(doc.isDocument());
    EXPECT_FALSE(doc.isCollection());
    EXPECT_EQ(doc.relativeName(), "users/alice");

    EXPECT_TRUE(root.append("users").isCollection());
    // The parent of a one-segment path is the root, a present value with no segments. Only the
    // root itself has no parent, so callers must check parent() before they dereference it.
    EXPECT_EQ(root.append("users").parent()->segments(), QStringList());
    EXPECT_FALSE(root.parent().has_value());
}

TEST(ResourcePathTest, ValidateResourcePathMessages)
{
    // The first argument is only a label: it comes back in parentheses in the message, while the
    // refused text is quoted at the end.
    EXPECT_EQ(argumentError([] { validateResourcePath("collectionPath", ""); }),
        "Invalid argument (collectionPath): Must be a non-empty string: \"\"");
    EXPECT_EQ(argumentError([] { validateResourcePath("documentPath", "users//alice"); }),
        "Invalid argument (documentPath): Must not contain \"//\": \"users//alice\"");
    EXPECT_EQ(argumentError([] { validateResourcePath("documentPath", "users/alice"); }), "");
}

TEST(QualifiedResourcePathTest, FormattedNameAndParsing)
{
    const QualifiedResourcePath root("P", "(default)");
    // The name is the project and database prefix followed by the segments. With no segments it
    // ends at "documents", without a trailing slash.
    EXPECT_EQ(root.formattedName(), "projects/P/databases/(default)/documents");
    EXPECT_EQ(root.append("users/alice").formattedName(), "projects/P/databases/(default)/documents/users/alice");
    EXPECT_EQ(ResourcePath::root().append("a/b").toQualifiedResourcePath("P").formattedName(),
        "projects/P/databases/(default)/documents/a/b");

    // Parsing reverses formattedName(): the prefix goes into projectId and databaseId, and
    // segments() holds just what follows "documents", here nothing.
    const auto parsedRoot = QualifiedResourcePath::fromSlashSeparatedString("projects/P/databases/(default)/documents");
    EXPECT_EQ(parsedRoot.projectId, "P");
    EXPECT_EQ(parsedRoot.databaseId, "(default)");
    EXPECT_TRUE(parsedRoot.segments().isEmpty());

    const auto parsed
        = QualifiedResourcePath::fromSlashSeparatedString("projects/P/databases/other/documents/users/alice");
    EXPECT_EQ(parsed.databaseId, "other");
    EXPECT_EQ(parsed.segments(), QStringList({"users", "alice"}));
    // Going up drops the last segment and keeps the project, so users/alice in P becomes users in
    // P.
    EXPECT_EQ(parsed.parent()->projectId, "P");
    EXPECT_EQ(parsed.parent()->segments(), QStringList({"users"}));

    // A relative path is refused, since it names neither a project nor a database.
    EXPECT_EQ(argumentError([] { QualifiedResourcePath::fromSlashSeparatedString("users/alice"); }),
        "Invalid argument (absolutePath): \"users/alice\"");
}

TEST(PathTest, EqualityHashAndOrder)
{
    const ResourcePath plain = ResourcePath::root().append("users/alice");
    const QualifiedResourcePath p1 = plain.toQualifiedResourcePath("P1");
    const QualifiedResourcePath p2 = plain.toQualifiedResourcePath("P2");
    // Both paths hold users/alice. The casts compare them through the common base type, where
    // equal segments are not enough.
    EXPECT_NE(static_cast<const Path&>(plain), static_cast<const Path&>(p1)); // different kinds
    EXPECT_NE(plain.hash(), p1.hash());
    EXPECT_EQ(p1, p2); // project does not take part in equality
    // Equal objects must have equal hashes, so the project has to stay out of hash() for as long
    // as operator== ignores it.
    EXPECT_EQ(p1.hash(), p2.hash());
    EXPECT_LT(p1.compareTo(p2), 0); // ... but it does in the order
    EXPECT_EQ(p1.compareTo(p1), 0);

    // Results are compared with exactly -1, 0 and 1, not just by sign. Paths are compared segment
    // by segment: "a/b" and "a/c" tie on "a", then "b" against "c" decides. The last row would
    // turn round under UTF-8 byte order, where EF sorts before F0.
    const struct {
        QString a, b;
        int expected;
    } cases[] = {
        {"a/b", "a/c", -1}, {"a", "a/b", -1}, // a proper prefix first
        {"a/b", "a", 1}, {"B", "a", -1}, // UTF-16 code units: upper case first
        {"a/b", "a/b", 0},
        {QString::fromUtf8("\xef\xbf\xbd"), QString::fromUtf8("\xf0\x9f\x98\x80"), 1}, // U+FFFD > surrogate D83D
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResourcePath::root().append(c.a).compareTo(ResourcePath::root().append(c.b)), c.expected)
            << c.a.toStdString() << " vs " << c.b.toStdString();
}

TEST(FieldPathTest, ChecksAndFormattedName)
{
    EXPECT_EQ(argumentError([] { FieldPath(QStringList{}); }), "Invalid argument (segments): must not be empty.: []");
    // The index in the message counts from zero and points at the empty segment, here the second
    // of three.
    EXPECT_EQ(argumentError([] {
        FieldPath(QStringList{"a", "", "b"});
    }),
        "Invalid argument (Element at index 1): should not be an empty string.: \"\"");

    // Quoting is decided for each segment on its own, so the dot inside "a.b" stays distinct from
    // the dots that join segments. In the C++ literals "back\\slash" holds one backslash, and its
    // formatted form holds two.
    const struct {
        QStringList segments;
        QString formatted;
    } cases[] = {
        {{"address", "zip code", "a.b"}, "address.`zip code`.`a.b`"},
        {{"_x1", "X"}, "_x1.X"},
        {{"2fa"}, "`2fa`"},
        {{"back\\slash"}, "`back\\\\slash`"},
        {{"tick`"}, "`tick\\``"},
    };
    for (const auto& c : cases) EXPECT_EQ(FieldPath(c.segments).formattedName(), c.formatted);

    EXPECT_EQ(FieldPath({"a"}).append("b.c").segments(), QStringList({"a", "b", "c"}));
    // The index is that of the joined path: a, b, "", c puts the empty segment at 2, although it
    // is at 1 in the appended text.
    EXPECT_EQ(argumentError([] { FieldPath({"a"}).append("b..c"); }),
        "Invalid argument (Element at index 2): should not be an empty string.: \"\"");
    // A field path can't be empty, so one segment has no parent, unlike a one-segment
    // ResourcePath, whose parent is the root.
    EXPECT_FALSE(FieldPath({"a"}).parent().has_value());
}

TEST(FieldPathTest, QuotedAsTheServiceReadsThemAndReadBack)
{
    // A segment that is not [A-Za-z_][A-Za-z0-9_]* is quoted with backquotes,
    // with "`" and "\" inside escaped by a backslash.
    const struct {
        QStringList segments;
        QString formatted;
    } cases[] = {
        {{"cost.usd"}, "`cost.usd`"},
        {{"cost", "usd"}, "cost.usd"},
        {{"unit price"}, "`unit price`"},
        {{"1stChoice"}, "`1stChoice`"},
        {{QString::fromUtf8("名前")}, QString::fromUtf8("`名前`")},
        {{"a/b[0]*~"}, "`a/b[0]*~`"},
        {{"tick`", "back\\slash"}, "`tick\\``.`back\\\\slash`"},
        {{"ends in a line break\n"}, "`ends in a line break\n`"},
        {{"_", "x9", "__name__"}, "_.x9.__name__"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldPath(c.segments).formattedName(), c.formatted);
        // Reading the formatted text back must give the same segments, so a change to the quoting
        // has to be made in the formatter and the parser together.
        EXPECT_EQ(FieldPath::fromDotSeparatedString(c.formatted).segments(), c.segments) << c.formatted.toStdString();
    }
    // Text written without quotes reads as what it spells.
    EXPECT_EQ(FieldPath::fromDotSeparatedString("a.b").segments(), QStringList({"a", "b"}));
    // The parser accepts more than the formatter writes: these segments would be quoted on output,
    // so text that is read and formatted again may differ from the input.
    EXPECT_EQ(FieldPath::fromDotSeparatedString("unit price.1st").segments(), QStringList({"unit price", "1st"}));
    // The rows cover empty segments, a quote left open, text after a closing quote, a backquote
    // inside plain text, an empty quoted segment and an escape with nothing after it. Only the
    // start of the message is compared.
    for (const char* bad : {"", "a..b", ".a", "a.", "`a", "`a`b", "a`b", "``", "`a\\"})
        EXPECT_TRUE(
            argumentError([&] { FieldPath::fromDotSeparatedString(bad); }).startsWith("Invalid argument (fieldPath)"))
            << bad;
}

TEST(FieldNameTest, KeysAreCheckedAsNamesNotAsPaths)
{
    // 500 characters of three bytes each reach the limit exactly and pass; one more "x" makes
    // 1,501 bytes and fails. A limit counted in QChar units would let both through.
    const QString longest(500, QChar(0x540D)); // 1,500 bytes of UTF-8
    // The reserved pattern needs two underscores at each end without sharing them, so "____" is
    // its shortest match, while "__" and "__x" are allowed. Dots, slashes and backquotes are plain
    // characters in a name.
    const struct {
        QString name;
        QString error;
    } cases[] = {
        {"a.b", ""},
        {"a..b", ""},
        {".", ""},
        {"with space", ""},
        {"1st", ""},
        {QString::fromUtf8("名前"), ""},
        {"a/b[c]*~", ""},
        {"`tick`", ""},
        {"__", ""},
        {"__x", ""},
        {longest, ""},
        {longest + "x", "Invalid argument (field name): must not be longer than 1,500 bytes: \"" + longest + "x\""},
        {"__x__", "Invalid argument (field name): names matching __.*__ are reserved: \"__x__\""},
        {"____", "Invalid argument (field name): names matching __.*__ are reserved: \"____\""},
        {"", "Invalid argument (field name): must not be empty: \"\""},
    };
    // left(20) keeps the two very long names from flooding the failure output.
    for (const auto& c : cases)
        EXPECT_EQ(argumentError([&] { validateFieldName(c.name); }), c.error) << c.name.left(20).toStdString();
}

TEST(StringFieldMaskTest, KeyChecksInOrder)
{
    // An empty key gets the same message as a forbidden character. A space is allowed, as in "a.b
    // c".
    const struct {
        QString key;
        QString error;
    } cases[] = {
        {"a..b", "Invalid argument (path): must not contain \"..\": \"a..b\""},
        {".a", "Invalid argument (path): must not start or end with \".\": \".a\""},
        {"a.", "Invalid argument (path): must not start or end with \".\": \"a.\""},
        {"a/b", "Invalid argument (path): Paths can't be empty and must not contain '*~/[]'.: \"a/b\""},
        {"", "Invalid argument (path): Paths can't be empty and must not contain '*~/[]'.: \"\""},
        {"a[0]", "Invalid argument (path): Paths can't be empty and must not contain '*~/[]'.: \"a[0]\""},
        {"x*", "Invalid argument (path): Paths can't be empty and must not contain '*~/[]'.: \"x*\""},
        {"a.b c", ""},
    };
    // The constructor does the checking, so a mask with a refused key never comes to exist.
    for (const auto& c : cases)
        EXPECT_EQ(argumentError([&] { StringFieldMask m(c.key); }), c.error) << c.key.toStdString();
    // The dots of a mask key separate segments when it is turned into a FieldPath, so
    // "address.city" names a nested field.
    EXPECT_EQ(FieldPath::fromArgument(StringFieldMask("address.city")).segments(), QStringList({"address", "city"}));
}
