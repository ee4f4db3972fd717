// SQLHelper's statements against the fixture database of a real MariaDB
// server (TLS, test CA).
#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>
#include <map>

#include "mysql_test_env.h"
#include "sql_write_calls.h"
#include "sql/sql_helper.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

std::shared_ptr<SQLHelper> connect(const MySQLTestEnv& env, std::optional<QString> database = std::nullopt)
{
    SQLCreds creds = env.creds();
    if (database) creds.databaseName = *database;
    auto helper = awaitOutcome(SQLHelper::init(creds));
    if (!helper.value || !*helper.value) return nullptr;
    return *helper.value;
}

QStringList column(const std::vector<SQLRow>& rows, const QString& name)
{
    QStringList values;
    for (const auto& row : rows) values << row.value(name).value_or(QStringLiteral("<NULL>"));
    return values;
}

QString itemName(int n)
{
    return QStringLiteral("item %1").arg(n, 3, 10, QLatin1Char('0'));
}

QStringList itemNames(int from, int to, int step = 1)
{
    QStringList names;
    for (int n = from; step > 0 ? n <= to : n >= to; n += step) names << itemName(n);
    return names;
}

using WriteResult = std::optional<std::optional<QString>>;
const WriteResult kSuccess = std::optional<QString>();
const WriteResult kNoRows = std::optional<QString>(QStringLiteral("No rows affected!"));

const QString kOddTable = QStringLiteral("odd`name'; drop");
const QString kOddColumn = QStringLiteral("va`l'ue; x");

} // namespace

class SQLHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto env = mysqlTestEnv();
        if (!env) {
            VANTREL_NEEDS_SERVER("mariadb",
                "VANTREL_MYSQL_PORT is not set: no MariaDB test server (scripts/test.sh "
                "starts one with scripts/test-servers/mariadb.sh)");
        }
        env_ = *env;
        helper_ = connect(env_);
        ASSERT_TRUE(helper_) << "could not connect to the test server";
    }

    MySQLTestEnv env_;
    std::shared_ptr<SQLHelper> helper_;
};

TEST_F(SQLHelperTest, FetchTablesListsTablesAndViews)
{
    auto tables = awaitOutcome(helper_->fetchTables());
    ASSERT_TRUE(tables.value) << *tables.error;
    QSet<QString> names;
    QSet<QString> views;
    for (const auto& t : *tables.value) {
        (t.isView ? views : names).insert(t.name);
        EXPECT_EQ(t.type, SidebarMenuType::TABLE_NAME);
        EXPECT_TRUE(t.expanded);
        EXPECT_TRUE(t.children.isEmpty());
        // A view has no figure of its own; InnoDB's figure is an estimate.
        EXPECT_EQ(t.count.has_value(), !t.isView) << t.name.toStdString();
        EXPECT_EQ(t.countIsEstimate, !t.isView) << t.name.toStdString();
    }
    const QSet<QString> expected{"publishers", "archive_books", "authors", "books", "reviews", "tags", "book_tags",
        "type_samples", "items", kOddTable, "genre", "track", "playlist_track"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(views, QSet<QString>{"author_names"});
    auto items = std::find_if(
        tables.value->begin(), tables.value->end(), [](const SQLSidebarMenu& t) { return t.name == "items"; });
    ASSERT_NE(items, tables.value->end());
    EXPECT_GT(*items->count, 0);
}

TEST_F(SQLHelperTest, FetchTableColumnsReadsTheCatalogue)
{
    auto columns = awaitOutcome(helper_->fetchTableColumns(QStringLiteral("authors")));
    ASSERT_TRUE(columns.value) << *columns.error;
    const auto none = std::optional<QString>();
    const QList<SQLColumn> expected{
        {"id", none, QString("PRI"), true, "int", "int(11)", true},
        {"name", none, QString(""), true, "varchar", "varchar(100)"},
        {"nickname", none, QString(""), false, "varchar", "varchar(50)"}, // DEFAULT NULL
        {"country", QString("DE"), QString(""), true, "char", "char(2)"},
        {"bio", none, QString(""), false, "text", "text"},
        {"status", QString("active"), QString(""), true, "enum",
            "enum('active','on leave','long term leave','retired')"},
        {"born", none, QString(""), false, "date", "date"},
        {"created_at", QString("2024-01-01 00:00:00"), QString(""), true, "datetime", "datetime"},
        {"updated_at", QString("current_timestamp()"), QString(""), true, "timestamp", "timestamp"},
    };
    ASSERT_EQ(columns.value->size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*columns.value)[i], expected[i]) << "column " << expected[i].name.toStdString();
    }

    auto composite = awaitOutcome(helper_->fetchTableColumns(QStringLiteral("book_tags")));
    ASSERT_TRUE(composite.value);
    ASSERT_EQ(composite.value->size(), 3);
    EXPECT_TRUE((*composite.value)[0].isPrimaryKey());
    EXPECT_TRUE((*composite.value)[1].isPrimaryKey());
    EXPECT_EQ((*composite.value)[2].defaultValue, QString("1"));

    auto missing = awaitOutcome(helper_->fetchTableColumns(QStringLiteral("no_such_table")));
    ASSERT_TRUE(missing.value);
    EXPECT_TRUE(missing.value->isEmpty());
}

TEST_F(SQLHelperTest, TextDefaultsAreUnquoted)
{
    AdminConnection admin(env_);
    admin.exec("DROP TABLE IF EXISTS vantrel_scratch.defaults_probe");
    admin.exec("CREATE TABLE vantrel_scratch.defaults_probe (a VARCHAR(20) DEFAULT 'it''s', "
               "b VARCHAR(20) DEFAULT 'back\\\\slash', c VARCHAR(20) DEFAULT 'NULL', d INT DEFAULT 3, "
               "e VARCHAR(20) NULL, f VARCHAR(20) NOT NULL)");
    auto scratch = connect(env_, env_.scratchDatabase);
    ASSERT_TRUE(scratch);
    auto columns = awaitOutcome(scratch->fetchTableColumns(QStringLiteral("defaults_probe")));
    admin.exec("DROP TABLE vantrel_scratch.defaults_probe");
    ASSERT_TRUE(columns.value) << *columns.error;
    ASSERT_EQ(columns.value->size(), 6);
    const std::vector<std::optional<QString>> expected{
        QString("it's"), QString("back\\slash"), QString("NULL"), QString("3"), std::nullopt, std::nullopt};
    for (int i = 0; i < 6; ++i) EXPECT_EQ((*columns.value)[i].defaultValue, expected[i]) << i;
    EXPECT_FALSE((*columns.value)[4].notNull);
    EXPECT_TRUE((*columns.value)[5].notNull);
}

TEST_F(SQLHelperTest, ForeignMapping)
{
    auto books = awaitOutcome(helper_->fetchForeignMapping(QStringLiteral("books")));
    ASSERT_TRUE(books.value) << *books.error;
    const std::map<QString, RefColumn> expected{
        {"author_id", {"authors", "id"}}, {"publisher_id", {"publishers", "id"}}};
    EXPECT_EQ(*books.value, expected);

    auto none = awaitOutcome(helper_->fetchForeignMapping(QStringLiteral("authors")));
    ASSERT_TRUE(none.value);
    EXPECT_TRUE(none.value->empty());

    auto composite = awaitOutcome(helper_->fetchForeignMapping(QStringLiteral("book_tags")));
    ASSERT_TRUE(composite.value);
    const std::map<QString, RefColumn> expectedComposite{{"book_id", {"books", "id"}}, {"tag", {"tags", "tag"}}};
    EXPECT_EQ(*composite.value, expectedComposite);

    // reviews.book_id belongs to two foreign keys: the last catalogue row wins.
    AdminConnection admin(env_);
    const auto rows = admin.query("SELECT REFERENCED_COLUMN_NAME, REFERENCED_TABLE_NAME FROM "
                                  "information_schema.KEY_COLUMN_USAGE WHERE TABLE_NAME = 'reviews' AND "
                                  "REFERENCED_TABLE_NAME IS NOT NULL AND TABLE_SCHEMA = '"
        + env_.database + "' ORDER BY CONSTRAINT_NAME, ORDINAL_POSITION");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(QString::fromUtf8(*rows.back()[1]), "books"); // fk_reviews_book after fk_reviews_archive
    auto reviews = awaitOutcome(helper_->fetchForeignMapping(QStringLiteral("reviews")));
    ASSERT_TRUE(reviews.value);
    ASSERT_EQ(reviews.value->size(), 1u);
    const RefColumn target = reviews.value->at("book_id");
    EXPECT_EQ(target.tableName, QString::fromUtf8(*rows.back()[1]));
    EXPECT_EQ(target.columnName, "id");
}

TEST_F(SQLHelperTest, PagingSortingAndSearch)
{
    const QString items = QStringLiteral("items");
    struct Case {
        const char* what;
        std::int64_t offset;
        SQLSort sort;
        std::optional<SearchSQL> search;
        QStringList names;
    };
    const SQLSort byId{"id", SQLSortOrder::ascending};
    const std::vector<Case> cases{
        {"first page", 0, byId, std::nullopt, itemNames(1, 100)},
        {"last page", 200, byId, std::nullopt, itemNames(201, 250)},
        {"past the end", 300, byId, std::nullopt, {}},
        {"descending", 100, {"id", SQLSortOrder::descending}, std::nullopt, itemNames(150, 51, -1)},
        {"order none reads ascending", 0, {"name", SQLSortOrder::none}, std::nullopt, itemNames(1, 100)},
        {"search", 0, byId, SearchSQL{QString("name"), QString("item 01")}, itemNames(10, 19)},
        {"search, second page", 100, byId, SearchSQL{QString("name"), QString("item")}, itemNames(101, 200)},
        {"column without text", 0, byId, SearchSQL{QString("name"), std::nullopt}, itemNames(1, 100)},
        {"text without column", 0, byId, SearchSQL{std::nullopt, QString("item 01")}, itemNames(1, 100)},
        {"an underscore is no wildcard", 0, byId, SearchSQL{QString("name"), QString("item 2_0")}, {}},
    };
    for (const auto& c : cases) {
        auto page = awaitOutcome(helper_->loadData(c.offset, c.sort, c.search, items));
        ASSERT_TRUE(page.value) << c.what << ": " << *page.error;
        EXPECT_EQ(column(*page.value, "name"), c.names) << c.what;
    }

    struct CountCase {
        const char* what;
        std::optional<SearchSQL> search;
        std::int64_t count;
    };
    const std::vector<CountCase> counts{
        {"all", std::nullopt, 250},
        {"search", SearchSQL{QString("name"), QString("item 01")}, 10},
        {"column without text", SearchSQL{QString("name"), std::nullopt}, 250},
        {"text without column", SearchSQL{std::nullopt, QString("item 01")}, 250},
        {"nothing found", SearchSQL{QString("name"), QString("zzz")}, 0},
    };
    for (const auto& c : counts) {
        auto n = awaitOutcome(helper_->count(c.search, items, QStringLiteral("id")));
        ASSERT_TRUE(n.value) << c.what << ": " << *n.error;
        EXPECT_EQ(*n.value, c.count) << c.what;
    }
}

TEST_F(SQLHelperTest, SearchTextIsData)
{
    const QString authors = QStringLiteral("authors");
    const SQLSort byId{"id", SQLSortOrder::ascending};
    struct Case {
        QString column;
        QString text;
        QStringList names;
    };
    const std::vector<Case> cases{
        {"name", "'", {"O'Brien"}},
        {"name", "O'B", {"O'Brien"}},
        {"name", "`", {"Back`tick Smith"}},
        {"name", "' OR '1'='1", {}},
        {"name", "\\", {}},
        {"name", "zoë ång", {"Zoë Ångström"}}, // utf8mb4_general_ci ignores case
        {"bio", "🙂", {"Zoë Ångström"}},
        {"bio", "100%", {"Back`tick Smith"}},
    };
    for (const auto& c : cases) {
        auto page = awaitOutcome(helper_->loadData(0, byId, SearchSQL{c.column, c.text}, authors));
        ASSERT_TRUE(page.value) << c.text.toStdString() << ": " << *page.error;
        EXPECT_EQ(column(*page.value, "name"), c.names) << c.text.toStdString();
        auto n = awaitOutcome(helper_->count(SearchSQL{c.column, c.text}, authors, QStringLiteral("id")));
        ASSERT_TRUE(n.value) << *n.error;
        EXPECT_EQ(*n.value, c.names.size()) << c.text.toStdString();
    }
}

TEST_F(SQLHelperTest, ReadingErrorsCarryTheServersNumberAndMessage)
{
    auto noId = awaitOutcome(helper_->count(std::nullopt, QStringLiteral("tags"), QStringLiteral("id")));
    ASSERT_TRUE(noId.error);
    EXPECT_NE(noId.error->find("1054"), std::string::npos) << *noId.error;
    EXPECT_NE(noId.error->find("Unknown column"), std::string::npos) << *noId.error;

    auto badSort = awaitOutcome(helper_->loadData(0, SQLSort{"nope", SQLSortOrder::ascending}, std::nullopt, "items"));
    ASSERT_TRUE(badSort.error);
    EXPECT_NE(badSort.error->find("1054"), std::string::npos) << *badSort.error;

    auto noTable = awaitOutcome(helper_->loadData(0, SQLSort{}, std::nullopt, "missing_table"));
    ASSERT_TRUE(noTable.error);
    EXPECT_NE(noTable.error->find("1146"), std::string::npos) << *noTable.error;

    // The connection is still usable afterwards.
    auto n = awaitOutcome(helper_->count(std::nullopt, QStringLiteral("authors"), QStringLiteral("id")));
    ASSERT_TRUE(n.value);
    EXPECT_EQ(*n.value, 4);
}

TEST_F(SQLHelperTest, TablesWithoutIdAreOrderedByTheirKeyAndCountedWhole)
{
    auto tagColumns = awaitOutcome(helper_->fetchTableColumns("tags"));
    ASSERT_TRUE(tagColumns.value);
    const SQLSort tagSort = SQLHelper::defaultSort(*tagColumns.value);
    EXPECT_EQ(tagSort.column, "tag");
    EXPECT_EQ(SQLHelper::countedColumn(*tagColumns.value), std::nullopt);
    auto tags = awaitOutcome(helper_->loadData(0, tagSort, std::nullopt, "tags"));
    ASSERT_TRUE(tags.value);
    EXPECT_EQ(column(*tags.value, "tag"), (QStringList{"bio", "poetry", "sf"}));
    auto tagCount = awaitOutcome(helper_->count(std::nullopt, "tags", SQLHelper::countedColumn(*tagColumns.value)));
    ASSERT_TRUE(tagCount.value) << *tagCount.error;
    EXPECT_EQ(*tagCount.value, 3);

    auto compositeColumns = awaitOutcome(helper_->fetchTableColumns("book_tags"));
    ASSERT_TRUE(compositeColumns.value);
    EXPECT_EQ(SQLHelper::defaultSort(*compositeColumns.value).column, "book_id");

    auto authorColumns = awaitOutcome(helper_->fetchTableColumns("authors"));
    ASSERT_TRUE(authorColumns.value);
    EXPECT_EQ(SQLHelper::defaultSort(*authorColumns.value).column, "id");
    EXPECT_EQ(SQLHelper::countedColumn(*authorColumns.value), QString("id"));

    const QList<SQLColumn> noKey{
        {"b", {}, QString(""), false, "int", "int(11)"}, {"a", {}, QString(""), false, "int", "int(11)"}};
    EXPECT_EQ(SQLHelper::defaultSort(noKey).column, "b");
}

TEST_F(SQLHelperTest, RowsLookUpColumnsWithoutRegardToCase)
{
    auto row
        = awaitOutcome(helper_->fetchRowDetails(SQLRowKey{{QStringLiteral("id"), QStringLiteral("2")}}, QStringLiteral("authors")));
    ASSERT_TRUE(row.value) << *row.error;
    EXPECT_EQ(row.value->value("NAME"), QString("O'Brien"));
    EXPECT_EQ(row.value->value("Name"), row.value->value("name"));
    EXPECT_EQ(row.value->value("nickname"), QString("obi"));
    EXPECT_EQ(row.value->value("bio"), std::nullopt);
    EXPECT_THROW(row.value->value("nope"), std::runtime_error);
    EXPECT_THROW(row.value->required("bio"), std::runtime_error);

    const SQLRowMap map = row.value->toMap();
    QStringList keys;
    for (const auto& [k, v] : map) keys << k;
    EXPECT_EQ(
        keys, (QStringList{"id", "name", "nickname", "country", "bio", "status", "born", "created_at", "updated_at"}));
    EXPECT_EQ(map[5].second, QString("on leave"));
    EXPECT_EQ(map[6].second, std::nullopt);
    EXPECT_EQ(map[7].second, QString("2023-12-31 23:59:59"));
    EXPECT_EQ(map[8].second, QString("2024-01-02 03:04:05"));

    auto composite = awaitOutcome(helper_->fetchRowDetails(SQLRowKey{{"book_id", "1"}, {"tag", "bio"}}, "book_tags"));
    ASSERT_TRUE(composite.value) << *composite.error;
    EXPECT_EQ(composite.value->value("weight"), QString("1"));

    auto missing
        = awaitOutcome(helper_->fetchRowDetails(SQLRowKey{{QStringLiteral("id"), QStringLiteral("99")}}, QStringLiteral("authors")));
    EXPECT_TRUE(missing.error);
    auto injected = awaitOutcome(
        helper_->fetchRowDetails(SQLRowKey{{QStringLiteral("id"), QStringLiteral("1 OR 1=1")}}, QStringLiteral("authors")));
    // Compared as a value: '1 OR 1=1' converts to 1, so only row 1 can match.
    ASSERT_TRUE(injected.value);
    EXPECT_EQ(injected.value->value("id"), QString("1"));
}

// Every value as the server's text protocol shows it.
TEST_F(SQLHelperTest, ValuesMatchTheTextProtocol)
{
    AdminConnection admin(env_);
    const auto expectedRows = admin.query("SELECT * FROM type_samples ORDER BY id");
    const QStringList names = admin.columnNames("SELECT * FROM type_samples ORDER BY id");
    auto compare = [&](const std::vector<SQLRow>& rows, const char* how) {
        ASSERT_EQ(rows.size(), expectedRows.size()) << how;
        for (size_t r = 0; r < expectedRows.size(); ++r) {
            const SQLRow& row = rows[r];
            ASSERT_EQ(row.size(), static_cast<int>(expectedRows[r].size())) << how;
            for (int c = 0; c < row.size(); ++c) {
                const auto& expected = expectedRows[r][c];
                const auto& actual = row.at(c);
                const std::string where
                    = std::string(how) + ": row " + std::to_string(r + 1) + " column " + names[c].toStdString();
                if (!expected) {
                    EXPECT_FALSE(actual) << where;
                } else if (row.isBinary(names[c])) {
                    // Bytes, not text: kept exactly, also through the text shown.
                    ASSERT_TRUE(actual) << where;
                    EXPECT_EQ(row.bytes(names[c]), *expected) << where;
                    EXPECT_EQ(sqlBinaryBytes(*actual), *expected) << where;
                } else {
                    ASSERT_TRUE(actual) << where;
                    EXPECT_EQ(*actual, QString::fromUtf8(*expected)) << where;
                }
            }
        }
    };
    // Without bound values, and with them (a search that matches every row; one row by its key).
    auto page = awaitOutcome(helper_->loadData(0, SQLSort{}, std::nullopt, "type_samples"));
    ASSERT_TRUE(page.value) << *page.error;
    compare(*page.value, "page");
    auto searched
        = awaitOutcome(helper_->loadData(0, SQLSort{}, SearchSQL{QString("id"), QString("")}, "type_samples"));
    ASSERT_TRUE(searched.value) << *searched.error;
    compare(*searched.value, "searched page");
    std::vector<SQLRow> single;
    for (const auto& expected : expectedRows) {
        auto row = awaitOutcome(helper_->fetchRowDetails(SQLRowKey{{"id", QString::fromUtf8(*expected[0])}}, "type_samples"));
        ASSERT_TRUE(row.value) << *row.error;
        single.push_back(*row.value);
    }
    compare(single, "row by key");

    // A few spelled out.
    const SQLRow& first = page.value->front();
    EXPECT_EQ(first.value("dt"), QString("2024-03-04 17:06:07"));
    EXPECT_EQ(first.value("dt3"), QString("2024-03-04 17:06:07.120"));
    EXPECT_EQ(first.value("dt6"), QString("2024-03-04 17:06:07.000500"));
    EXPECT_EQ(first.value("dec2"), QString("12345.60"));
    EXPECT_EQ(first.value("f"), QString("1.1"));
    EXPECT_EQ(first.value("zf"), QString("00042"));
    EXPECT_EQ(first.value("js"), QString(R"({"a": [1, 2.5, "x"], "b": null})"));
    EXPECT_EQ(first.value("bits"), QString(QChar(0x15)));

    // A long value is read whole.
    auto big = awaitOutcome(
        helper_->loadData(0, SQLSort{}, SearchSQL{QString("c19"), QString("text text text text text")}, "items"));
    ASSERT_TRUE(big.value);
    ASSERT_FALSE(big.value->empty());
    EXPECT_EQ(big.value->front().value("c19"), QString("text ").repeated(5));
}

TEST_F(SQLHelperTest, HostileNamesAreQuoted)
{
    auto columns = awaitOutcome(helper_->fetchTableColumns(kOddTable));
    ASSERT_TRUE(columns.value) << *columns.error;
    ASSERT_EQ(columns.value->size(), 3);
    EXPECT_EQ((*columns.value)[1].name, kOddColumn);

    auto page = awaitOutcome(helper_->loadData(
        0, SQLSort{kOddColumn, SQLSortOrder::descending}, SearchSQL{kOddColumn, QString("`here`;")}, kOddTable));
    ASSERT_TRUE(page.value) << *page.error;
    ASSERT_EQ(page.value->size(), 1u);
    EXPECT_EQ(page.value->front().value(kOddColumn), QString("it's `here`; ok"));
    auto n = awaitOutcome(helper_->count(SearchSQL{kOddColumn, QString("'")}, kOddTable, QStringLiteral("id")));
    ASSERT_TRUE(n.value) << *n.error;
    EXPECT_EQ(*n.value, 1);
    auto mapping = awaitOutcome(helper_->fetchForeignMapping(kOddTable));
    ASSERT_TRUE(mapping.value) << *mapping.error;
}

// Writes go to a table of the scratch database made for each test.
class SQLWriteTest : public SQLHelperTest {
protected:
    void SetUp() override
    {
        SQLHelperTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        admin_ = std::make_unique<AdminConnection>(env_);
        admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.people");
        admin_->exec("CREATE TABLE vantrel_scratch.people (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                     "name VARCHAR(50) NOT NULL, note VARCHAR(50) NULL, status ENUM('a b','c') NOT NULL "
                     "DEFAULT 'a b', born DATE NULL)");
        admin_->exec("INSERT INTO vantrel_scratch.people (id, name, note) VALUES (1, 'Ann', NULL), (2, 'Bob', 'x')");
        admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.pairs");
        admin_->exec("CREATE TABLE vantrel_scratch.pairs (a INT NOT NULL, b VARCHAR(10) NOT NULL, v VARCHAR(10), "
                     "PRIMARY KEY (a, b))");
        admin_->exec(
            "INSERT INTO vantrel_scratch.pairs VALUES (1, 'x', 'one-x'), (1, 'y', 'one-y'), (2, 'x', 'two-x')");
        admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.`odd``name'; drop`");
        admin_->exec("CREATE TABLE vantrel_scratch.`odd``name'; drop` LIKE vantrel_test.`odd``name'; drop`");
        admin_->exec("INSERT INTO vantrel_scratch.`odd``name'; drop` SELECT * FROM vantrel_test.`odd``name'; drop`");
        scratch_ = connect(env_, env_.scratchDatabase);
        ASSERT_TRUE(scratch_);
    }
    void TearDown() override
    {
        scratch_.reset();
        if (admin_) {
            admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.people, vantrel_scratch.pairs, "
                         "vantrel_scratch.`odd``name'; drop`");
        }
    }
    QString peopleValue(const QString& id, const QString& column)
    {
        const auto rows = admin_->query("SELECT `" + column + "` FROM vantrel_scratch.people WHERE id = " + id);
        if (rows.empty()) return "<no row>";
        return rows[0][0] ? QString::fromUtf8(*rows[0][0]) : QString("<NULL>");
    }

    std::unique_ptr<AdminConnection> admin_;
    std::shared_ptr<SQLHelper> scratch_;
};

TEST_F(SQLWriteTest, InsertRow)
{
    auto ok = awaitOutcome(
        writeError(scratch_->insertRowReporting(SQLValues{{"name", "Zoë 🙂 'q'"}, {"born", "2001-02-03"}, {"status", "c"}}, "people")));
    EXPECT_EQ(ok.value, kSuccess);
    EXPECT_EQ(peopleValue("3", "name"), "Zoë 🙂 'q'");
    EXPECT_EQ(peopleValue("3", "born"), "2001-02-03");
    EXPECT_EQ(peopleValue("3", "note"), "<NULL>"); // not named: its default

    auto duplicate = awaitOutcome(writeError(scratch_->insertRowReporting(SQLValues{{"id", "1"}, {"name", "again"}}, "people")));
    ASSERT_TRUE(duplicate.value && *duplicate.value);
    EXPECT_TRUE(duplicate.value->value().startsWith("ERROR 1062")) << duplicate.value->value().toStdString();
    EXPECT_TRUE(duplicate.value->value().contains("Duplicate entry")) << duplicate.value->value().toStdString();

    auto badEnum = awaitOutcome(writeError(scratch_->insertRowReporting(SQLValues{{"name", "E"}, {"status", "nope"}}, "people")));
    ASSERT_TRUE(badEnum.value && *badEnum.value);
    EXPECT_TRUE(badEnum.value->value().contains("1265")) << badEnum.value->value().toStdString();

    // An empty text is sent as text, never as NULL.
    auto empty = awaitOutcome(writeError(scratch_->insertRowReporting(SQLValues{{"name", ""}, {"note", ""}}, "people")));
    EXPECT_EQ(empty.value, kSuccess);
    const auto rows = admin_->query("SELECT note FROM vantrel_scratch.people WHERE name = ''");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], QByteArray(""));
}

TEST_F(SQLWriteTest, UpdateRow)
{
    EXPECT_EQ(awaitOutcome(
                  writeError(scratch_->updateRowReporting(SQLValues{{"note", "n'1"}, {"name", "Anna"}}, "people", SQLRowKey{{"id", "1"}})))
                  .value,
        kSuccess);
    EXPECT_EQ(peopleValue("1", "note"), "n'1");
    EXPECT_EQ(peopleValue("1", "name"), "Anna");
    EXPECT_EQ(peopleValue("2", "name"), "Bob");

    // Nothing matched is a failure; a matched row whose values stay as they
    // were is a save.
    EXPECT_EQ(
        awaitOutcome(writeError(scratch_->updateRowReporting(SQLValues{{"note", "z"}}, "people", SQLRowKey{{"id", "99"}}))).value, kNoRows);
    EXPECT_EQ(awaitOutcome(writeError(scratch_->updateRowReporting(SQLValues{{"name", "Anna"}}, "people", SQLRowKey{{"id", "1"}}))).value,
        kSuccess);

    auto error = awaitOutcome(writeError(scratch_->updateRowReporting(SQLValues{{"nope", "z"}}, "people", SQLRowKey{{"id", "1"}})));
    ASSERT_TRUE(error.value && *error.value);
    EXPECT_TRUE(error.value->value().contains("1054")) << error.value->value().toStdString();
    EXPECT_NE(*error.value, kNoRows.value());

    // A key of several columns touches exactly one row.
    EXPECT_EQ(
        awaitOutcome(writeError(scratch_->updateRowReporting(SQLValues{{"v", "new"}}, "pairs", SQLRowKey{{"a", "1"}, {"b", "y"}}))).value,
        kSuccess);
    const auto pairs = admin_->query("SELECT v FROM vantrel_scratch.pairs ORDER BY a, b");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0][0], QByteArray("one-x"));
    EXPECT_EQ(pairs[1][0], QByteArray("new"));
    EXPECT_EQ(pairs[2][0], QByteArray("two-x"));
}

TEST_F(SQLWriteTest, DeleteRow)
{
    EXPECT_EQ(awaitOutcome(deleted(scratch_->deleteRowReporting(SQLRowKey{{"id", "99"}}, "people"))).value, false);
    EXPECT_EQ(awaitOutcome(deleted(scratch_->deleteRowReporting(SQLRowKey{{"id", "2"}}, "people"))).value, true);
    EXPECT_EQ(peopleValue("2", "name"), "<no row>");
    EXPECT_EQ(awaitOutcome(deleted(scratch_->deleteRowReporting(SQLRowKey{{"nope", "1"}}, "people"))).value, false); // a failing statement

    EXPECT_EQ(awaitOutcome(deleted(scratch_->deleteRowReporting(SQLRowKey{{"a", "1"}, {"b", "x"}}, "pairs"))).value, true);
    EXPECT_EQ(admin_->query("SELECT COUNT(*) FROM vantrel_scratch.pairs")[0][0], QByteArray("2"));

    // Without the right to delete.
    SQLCreds restricted = env_.creds();
    restricted.userName = env_.restrictedUser;
    restricted.password = env_.restrictedPassword;
    restricted.databaseName = env_.scratchDatabase;
    auto helper = awaitOutcome(SQLHelper::init(restricted));
    ASSERT_TRUE(helper.value && *helper.value);
    EXPECT_EQ(awaitOutcome(deleted((*helper.value)->deleteRowReporting(SQLRowKey{{"id", "1"}}, "people"))).value, false);
    EXPECT_EQ(peopleValue("1", "name"), "Ann");
    // ... while it may still update.
    EXPECT_EQ(
        awaitOutcome(writeError((*helper.value)->updateRowReporting(SQLValues{{"note", "r"}}, "people", SQLRowKey{{"id", "1"}}))).value,
        kSuccess);
}

TEST_F(SQLWriteTest, HostileNamesAreWrittenThrough)
{
    const QString value = QStringLiteral("x`; DROP TABLE people; --");
    EXPECT_EQ(
        awaitOutcome(writeError(scratch_->insertRowReporting(SQLValues{{"id", "7"}, {kOddColumn, value}}, kOddTable))).value, kSuccess);
    EXPECT_EQ(
        awaitOutcome(writeError(scratch_->updateRowReporting(SQLValues{{kOddColumn, "y'`"}}, kOddTable, SQLRowKey{{kOddColumn, value}})))
            .value,
        kSuccess);
    auto row = awaitOutcome(scratch_->fetchRowDetails(SQLRowKey{{kOddColumn, "y'`"}}, kOddTable));
    ASSERT_TRUE(row.value) << *row.error;
    EXPECT_EQ(row.value->value("id"), QString("7"));
    EXPECT_EQ(awaitOutcome(deleted(scratch_->deleteRowReporting(SQLRowKey{{kOddColumn, "y'`"}}, kOddTable))).value, true);

    EXPECT_EQ(admin_->query("SELECT COUNT(*) FROM vantrel_scratch.people")[0][0], QByteArray("2"));
    EXPECT_EQ(admin_->query("SELECT COUNT(*) FROM vantrel_scratch.`odd``name'; drop`")[0][0], QByteArray("2"));
}

// Tables of the scratch database made by each test, dropped after it.
class SQLScratchTest : public SQLHelperTest {
protected:
    void SetUp() override
    {
        SQLHelperTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        admin_ = std::make_unique<AdminConnection>(env_);
        scratch_ = connect(env_, env_.scratchDatabase);
        ASSERT_TRUE(scratch_);
    }
    void TearDown() override
    {
        scratch_.reset();
        if (!admin_) return;
        for (const QString& table : tables_) admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.`" + table + "`");
    }
    void make(const QString& table, const QString& definition, const QString& rows = {})
    {
        tables_.prepend(table);
        admin_->exec("DROP TABLE IF EXISTS vantrel_scratch.`" + table + "`");
        admin_->exec("CREATE TABLE vantrel_scratch.`" + table + "` " + definition);
        if (!rows.isEmpty()) admin_->exec("INSERT INTO vantrel_scratch.`" + table + "` " + rows);
    }
    QStringList values(const QString& sql)
    {
        QStringList found;
        for (const auto& row : admin_->query(sql)) found << (row[0] ? QString::fromUtf8(*row[0]) : "<NULL>");
        return found;
    }

    std::unique_ptr<AdminConnection> admin_;
    std::shared_ptr<SQLHelper> scratch_;
    QStringList tables_;
};

// 450 rows whose sort column takes only five values: without a second order
// the server may put equal rows in another order for each page.
TEST_F(SQLScratchTest, PagingThroughTiesVisitsEveryRowOnce)
{
    const QString rows = "SELECT seq, seq % 5, seq * 7 % 450 FROM seq_1_to_450";
    make("ties_pk", "(id INT NOT NULL PRIMARY KEY, q INT NOT NULL, u INT NOT NULL)", rows);
    make("ties_unique", "(id INT NOT NULL, q INT NOT NULL, u INT NOT NULL, UNIQUE KEY (u), KEY (q))", rows);
    make("ties_nokey", "(id INT NULL, q INT NOT NULL, u INT NOT NULL)", rows);
    struct Case {
        const char* table;
        SQLSort sort;
    };
    const std::vector<Case> cases{
        {"ties_pk", {"q", SQLSortOrder::ascending}},
        {"ties_pk", {"q", SQLSortOrder::descending}},
        {"ties_unique", {"q", SQLSortOrder::ascending}},
        {"ties_unique", {"q", SQLSortOrder::descending}},
        {"ties_nokey", {"q", SQLSortOrder::ascending}},
    };
    QSet<QString> all;
    for (int n = 1; n <= 450; ++n) all.insert(QString::number(n));
    for (const auto& c : cases) {
        const std::string what = std::string(c.table) + (c.sort.order == SQLSortOrder::descending ? " desc" : " asc");
        QStringList seen;
        QStringList sortValues;
        for (std::int64_t offset = 0; offset < 500; offset += SQLHelper::kPageSize) {
            auto page = awaitOutcome(scratch_->loadData(offset, c.sort, std::nullopt, c.table));
            ASSERT_TRUE(page.value) << what << ": " << *page.error;
            seen += column(*page.value, "id");
            sortValues += column(*page.value, "q");
        }
        EXPECT_EQ(seen.size(), 450) << what;
        EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()), all) << what;
        QStringList sorted = sortValues;
        std::sort(sorted.begin(), sorted.end());
        if (c.sort.order == SQLSortOrder::descending) std::reverse(sorted.begin(), sorted.end());
        EXPECT_EQ(sortValues, sorted) << what;
    }
}

TEST_F(SQLScratchTest, SavesReportWhatTheServerStored)
{
    make("prices", "(id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, total DECIMAL(10,2) NULL, label VARCHAR(5) NULL)",
        "(id, total, label) VALUES (1, 0.99, 'abc')");
    // Cut texts are warnings only outside strict mode: this helper's session
    // starts without it.
    const QString mode = values("SELECT @@GLOBAL.sql_mode").value(0);
    admin_->exec("SET GLOBAL sql_mode = ''");
    auto lenient = connect(env_, env_.scratchDatabase);
    admin_->exec("SET GLOBAL sql_mode = '" + mode + "'");
    ASSERT_TRUE(lenient);

    struct Case {
        const char* what;
        SQLValues values;
        std::optional<QString> notice;
        QString stored; // total, label of row 1
    };
    const std::vector<Case> cases{
        {"same value, other text", {{"total", "0.990"}}, std::nullopt, "0.99,abc"},
        {"rounded", {{"total", "1.987"}}, "Saved. The server stored total as 1.99 (the value was rounded).",
            "1.99,abc"},
        {"cut", {{"label", "abcdefgh"}},
            "Saved. The server stored label as abcde (the text was cut to the column's length).", "1.99,abcde"},
        {"both", {{"total", "2.345"}, {"label", "xyzxyzxyz"}},
            "Saved. The server stored total as 2.35 (the value was rounded). The server stored label as xyzxy (the "
            "text was cut to the column's length).",
            "2.35,xyzxy"},
    };
    for (const auto& c : cases) {
        auto saved = awaitOutcome(lenient->updateRowReporting(c.values, "prices", SQLRowKey{{"id", "1"}}));
        ASSERT_TRUE(saved.value) << c.what << ": " << *saved.error;
        EXPECT_EQ(saved.value->error, std::nullopt) << c.what;
        EXPECT_EQ(saved.value->notice, c.notice) << c.what;
        EXPECT_EQ(
            values("SELECT CONCAT(total, ',', label) FROM vantrel_scratch.prices WHERE id = 1"), QStringList{c.stored})
            << c.what;
    }
    // A new row is read back under the number the server gave it.
    auto inserted = awaitOutcome(lenient->insertRowReporting(SQLValues{{"total", "3.333"}}, "prices"));
    ASSERT_TRUE(inserted.value) << *inserted.error;
    EXPECT_EQ(inserted.value->notice, QString("Saved. The server stored total as 3.33 (the value was rounded)."));
    ASSERT_EQ(inserted.value->warnings.size(), 1u);
    EXPECT_EQ(inserted.value->warnings[0].code, 1265u);
}

// Keys that are not UTF-8, and one (EF BF BD) that is the replacement
// character a lossy reading would turn the others into.
TEST_F(SQLScratchTest, BinaryKeysAddressExactlyTheirRow)
{
    make("bin_keys", "(k VARBINARY(16) NOT NULL PRIMARY KEY, v VARCHAR(10) NOT NULL)",
        "VALUES (X'FF', 'ff'), (X'EFBFBD', 'efbfbd'), (X'FE', 'fe'), (X'00', 'zero'), "
        "(X'c3a9', 'utf8'), (UNHEX('8F3A0B66D2C411EE9F7E0242AC120002'), 'uuid')");
    auto page = awaitOutcome(scratch_->loadData(0, {"v", SQLSortOrder::ascending}, std::nullopt, "bin_keys"));
    ASSERT_TRUE(page.value) << *page.error;
    std::map<QString, QString> keyOf; // v -> the key as the grid holds it
    for (const SQLRow& row : *page.value) {
        keyOf[*row.value("v")] = *row.value("k");
        EXPECT_EQ(sqlBinaryBytes(*row.value("k")), *row.bytes("k")) << row.value("v")->toStdString();
    }
    ASSERT_EQ(keyOf.size(), 6u);
    EXPECT_EQ(keyOf["utf8"], QString("é")); // binary that reads as UTF-8 shows as text

    for (const char* v : {"ff", "uuid", "zero"}) {
        const SQLRowKey key{{"k", keyOf[v]}};
        auto read = awaitOutcome(scratch_->fetchRowDetails(key, "bin_keys"));
        ASSERT_TRUE(read.value) << v << ": " << *read.error;
        EXPECT_EQ(read.value->value("v"), QString(v));
        auto saved = awaitOutcome(writeError(scratch_->updateRowReporting(SQLValues{{"v", QString(v) + "!"}}, "bin_keys", key)));
        EXPECT_EQ(saved.value, kSuccess) << v;
    }
    auto deleted = awaitOutcome(scratch_->deleteRowReporting(SQLRowKey{{"k", keyOf["fe"]}}, "bin_keys"));
    ASSERT_TRUE(deleted.value);
    EXPECT_TRUE(deleted.value->deleted) << deleted.value->error.value_or("").toStdString();
    // A changed binary key is written as its bytes too.
    EXPECT_EQ(awaitOutcome(writeError(scratch_->updateRowReporting(SQLValues{{"k", keyOf["utf8"] + keyOf["ff"]}}, "bin_keys", SQLRowKey{{"k", keyOf["utf8"]}})))
                  .value,
        kSuccess);

    EXPECT_EQ(values("SELECT CONCAT(HEX(k), '=', v) FROM vantrel_scratch.bin_keys ORDER BY k"),
        (QStringList{"00=zero!", "8F3A0B66D2C411EE9F7E0242AC120002=uuid!", "C3A9FF=utf8", "EFBFBD=efbfbd", "FF=ff!"}));
}

// Three rows of a table without a key refer to the same row; reached by that
// value, an edit or delete must not reach all three.
TEST_F(SQLScratchTest, WritesChangeAtMostTheRowShown)
{
    make("kl_parent", "(id INT NOT NULL PRIMARY KEY, name VARCHAR(10))", "VALUES (1, 'one'), (2, 'two')");
    make("kl_child", "(parent_id INT NULL, note VARCHAR(10), FOREIGN KEY (parent_id) REFERENCES kl_parent (id))",
        "VALUES (1, 'a'), (1, 'b'), (1, 'c'), (2, 'd')");
    make("kl_unique", "(code CHAR(2) NOT NULL, alt INT NULL, v INT, UNIQUE KEY (alt), UNIQUE KEY (code))",
        "VALUES ('x', 1, 1)");

    struct StructureCase {
        const char* table;
        QStringList rowKey;
    };
    for (const auto& c : std::vector<StructureCase>{{"kl_parent", {"id"}}, {"kl_child", {}}, {"kl_unique", {"code"}}}) {
        auto structure = awaitOutcome(scratch_->fetchTableStructure(c.table));
        ASSERT_TRUE(structure.value) << c.table << ": " << *structure.error;
        EXPECT_EQ(structure.value->rowKey, c.rowKey) << c.table;
        EXPECT_EQ(structure.value->readOnlyReason().has_value(), c.rowKey.isEmpty()) << c.table;
    }

    const SQLRowKey shared{{"parent_id", "1"}};
    auto read = awaitOutcome(scratch_->fetchRowDetails(shared, "kl_child"));
    ASSERT_TRUE(read.value) << *read.error;
    auto saved = awaitOutcome(scratch_->updateRowReporting(SQLValues{{"note", "z"}}, "kl_child", shared));
    ASSERT_TRUE(saved.value);
    ASSERT_TRUE(saved.value->error);
    EXPECT_TRUE(saved.value->error->contains("matched 3 rows")) << saved.value->error->toStdString();
    auto deleted = awaitOutcome(scratch_->deleteRowReporting(shared, "kl_child"));
    ASSERT_TRUE(deleted.value);
    EXPECT_FALSE(deleted.value->deleted);
    EXPECT_TRUE(deleted.value->error.value_or("").contains("matched 3 rows"));
    EXPECT_EQ(values("SELECT note FROM vantrel_scratch.kl_child ORDER BY note"), (QStringList{"a", "b", "c", "d"}));

    // One matched row is written as before.
    EXPECT_EQ(
        awaitOutcome(writeError(scratch_->updateRowReporting(SQLValues{{"note", "e"}}, "kl_child", SQLRowKey{{"parent_id", "2"}}))).value,
        kSuccess);
    EXPECT_EQ(awaitOutcome(test::deleted(scratch_->deleteRowReporting(SQLRowKey{{"parent_id", "2"}}, "kl_child"))).value, true);
    EXPECT_EQ(values("SELECT COUNT(*) FROM vantrel_scratch.kl_child"), QStringList{"3"});
}

// A connection the server dropped is opened again; when the account's
// password changed meanwhile, the failure says so instead of reporting a
// lost connection.
TEST_F(SQLScratchTest, RefusedLoginIsToldApartFromALostConnection)
{
    const QString user = "vantrel_pwchange";
    admin_->exec("DROP USER IF EXISTS '" + user + "'@'%'");
    admin_->exec("CREATE USER '" + user + "'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('first')");
    admin_->exec("GRANT SELECT ON vantrel_scratch.* TO '" + user + "'@'%'");
    make("pw_rows", "(id INT NOT NULL PRIMARY KEY)", "VALUES (1)");
    struct Case {
        const char* what;
        bool changePassword;
    };
    for (const auto& c : std::vector<Case>{{"dropped", false}, {"password changed", true}}) {
        SQLCreds creds = env_.creds();
        creds.userName = user;
        creds.password = "first";
        creds.databaseName = env_.scratchDatabase;
        auto opened = awaitOutcome(SQLHelper::init(creds));
        ASSERT_TRUE(opened.value && *opened.value) << c.what;
        auto helper = *opened.value;
        if (c.changePassword) {
            admin_->exec("ALTER USER '" + user + "'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('second')");
        }
        for (const QString& id : values("SELECT id FROM information_schema.processlist WHERE user = '" + user + "'")) {
            admin_->exec("KILL CONNECTION " + id);
        }
        std::optional<std::vector<SQLRow>> page;
        std::optional<Failure> failure;
        try {
            page = await(helper->loadData(0, {"id", SQLSortOrder::ascending}, std::nullopt, "pw_rows"));
        } catch (const AwaitTimeout&) {
            throw;
        } catch (...) {
            failure = failureOf(std::current_exception());
        }
        if (!c.changePassword) {
            ASSERT_TRUE(page) << c.what << ": " << failure->message.toStdString();
            EXPECT_EQ(column(*page, "id"), QStringList{"1"});
            continue;
        }
        ASSERT_TRUE(failure) << c.what;
        const QString error = failure->message;
        EXPECT_TRUE(error.startsWith("The MySQL server refused the user name or password")) << error.toStdString();
        EXPECT_TRUE(error.contains("ERROR 1045")) << error.toStdString();
        EXPECT_TRUE(error.contains("add the project again")) << error.toStdString();
        EXPECT_FALSE(error.contains("second")) << error.toStdString();
        EXPECT_NE(failure->kind, Failure::Kind::connectionLost) << failureKindName(failure->kind);
    }
    admin_->exec("DROP USER IF EXISTS '" + user + "'@'%'");
}

TEST(SQLBinaryTextTest, KeepsEveryByte)
{
    const std::vector<QByteArray> cases{QByteArray("\xff"), QByteArray("\xef\xbf\xbd"), QByteArray("\xfe\x00\x80", 3),
        QByteArray("\xed\xb3\xbf"), QByteArray("\xf0\x9f\x99\x82\xff"), QByteArray("\xc3"), QByteArray("plain"),
        QByteArray::fromHex("8f3a0b66d2c411ee9f7e0242ac120002")};
    QSet<QString> texts;
    for (const QByteArray& bytes : cases) {
        const QString text = sqlBinaryText(bytes.constData(), bytes.size());
        EXPECT_EQ(sqlBinaryBytes(text), bytes) << bytes.toHex().toStdString();
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), qsizetype(cases.size()));
    EXPECT_EQ(sqlBinaryText("\xf0\x9f\x99\x82", 4), QString::fromUtf8("🙂"));
}

TEST(SQLRowTest, EmptyRowHasNoColumns)
{
    const SQLRow row;
    EXPECT_EQ(row.size(), 0);
    EXPECT_FALSE(row.contains("id"));
    EXPECT_THROW(row.value("id"), std::runtime_error);
    EXPECT_TRUE(row.toMap().empty());
}

// Every kind of column through every path of a value: the grid's text, the
// CSV field, a save of another column (the value untouched), a save of the
// value itself from what was read, each checked with HEX() or ST_AsText().
TEST_F(SQLScratchTest, EveryColumnTypeKeepsItsValueOnEveryPath)
{
    struct Case {
        const char* type;
        const char* literal; // as inserted
        const char* cell; // the grid's and the console's text
        const char* csv;
        SQLValue written; // what an editor would save
        const char* check; // SQL of the stored value, `v` the column
        const char* before; // check's answer after the untouched save
        const char* after; // and after `written`
    };
    const QByteArray odd("\x00\x0D\x0A\xC2\xA0\xFF", 6);
    const Case cases[] = {
        {"TINYINT", "-128", "-128", "-128", SQLValue("127"), "v", "-128", "127"},
        {"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615", "18446744073709551615", SQLValue("1"), "v",
            "18446744073709551615", "1"},
        {"DECIMAL(65,30)", "12345678901234567890123456789012345.123456789012345678901234567891",
            "12345678901234567890123456789012345.123456789012345678901234567891",
            "12345678901234567890123456789012345.123456789012345678901234567891", SQLValue("-0.000000000000000000000000000001"),
            "v", "12345678901234567890123456789012345.123456789012345678901234567891",
            "-0.000000000000000000000000000001"},
        {"DOUBLE", "0.1", "0.1", "0.1", SQLValue("1e300"), "v", "0.1", "1e300"},
        {"DOUBLE", "-5e-324", "-5e-324", "-5e-324", SQLValue("1.7976931348623157e308"), "v", "-5e-324",
            "1.7976931348623157e308"},
        // A FLOAT's text has six digits, fewer than the value holds.
        {"FLOAT", "3.14", "3.14", "3.14", SQLValue("2.5"), "v", "3.14", "2.5"},
        {"FLOAT", "16777217", "16777200", "16777200", SQLValue("0.5"), "CAST(v AS DOUBLE)", "16777216", "0.5"},
        {"FLOAT UNSIGNED", "3.1415926", "3.14159", "3.14159", SQLValue("0.1"), "v", "3.14159", "0.1"},
        {"FLOAT(10,3)", "-2.25", "-2.250", "-2.250", SQLValue("1"), "v", "-2.250", "1.000"},
        {"BIT(1)", "b'1'", "b'1'", "b'1'", SQLValue(SQLValueKind::BIT, QByteArray("\x00", 1)), "BIN(v)", "1", "0"},
        {"BIT(64)", "b'1000000000000000000000000000000000000000000000000000000000000001'",
            "b'1000000000000000000000000000000000000000000000000000000000000001'",
            "b'1000000000000000000000000000000000000000000000000000000000000001'",
            SQLValue(SQLValueKind::BIT, *sqlBitBytes("101", 64)), "HEX(v)", "8000000000000001", "5"},
        {"VARCHAR(20) CHARACTER SET utf8mb4", "'Zoë 🙂'", "Zoë 🙂", "Zoë 🙂", SQLValue("a\r\nb"), "HEX(v)",
            "5A6FC3AB20F09F9982", "610D0A62"},
        {"CHAR(5) CHARACTER SET latin1", "'Zoë'", "Zoë", "Zoë", SQLValue("ä,b"), "HEX(v)", "5A6FEB", "E42C62"},
        {"TEXT CHARACTER SET latin1", "_latin1 X'A0'", "\u00A0", "\u00A0", SQLValue("\"q\""), "HEX(v)", "A0", "227122"},
        {"VARBINARY(10)", "X'000D0AC2A0FF'", "0x000D0AC2A0FF (6 bytes)", "0x000D0AC2A0FF",
            SQLValue::bytes(QByteArray("\xFF\xFE", 2)), "HEX(v)", "000D0AC2A0FF", "FFFE"},
        {"BINARY(6)", "X'000D0AC2A0FF'", "0x000D0AC2A0FF (6 bytes)", "0x000D0AC2A0FF",
            SQLValue::bytes(QByteArray("\xEF\xBF\xBD\x00\x00\x00", 6)), "HEX(v)", "000D0AC2A0FF", "EFBFBD000000"},
        {"BLOB", "X'000D0AC2A0FF'", "0x000D0AC2A0FF (6 bytes)", "0x000D0AC2A0FF", SQLValue::bytes(odd + odd + odd),
            "HEX(v)", "000D0AC2A0FF", "000D0AC2A0FF000D0AC2A0FF000D0AC2A0FF"},
        {"JSON", "'{\"a\": [1, 2.50]}'", "{\"a\": [1, 2.50]}", "\"{\"\"a\"\": [1, 2.50]}\"", SQLValue("{\"b\":null}"), "v",
            "{\"a\": [1, 2.50]}", "{\"b\":null}"},
        {"ENUM('it''s','PG-13','a,b')", "'PG-13'", "PG-13", "PG-13", SQLValue("it's"), "v", "PG-13", "it's"},
        {"SET('it''s','PG-13','x')", "'it''s,x'", "it's,x", "\"it's,x\"", SQLValue("PG-13,x"), "v", "it's,x", "PG-13,x"},
        {"DATE", "'2024-02-29'", "2024-02-29", "2024-02-29", SQLValue("2024-03-01"), "v", "2024-02-29", "2024-03-01"},
        {"TIME(6)", "'-838:59:58.999999'", "-838:59:58.999999", "-838:59:58.999999", SQLValue("11:30:37.000001"), "v",
            "-838:59:58.999999", "11:30:37.000001"},
        {"DATETIME(6)", "'2024-01-02 11:30:37.123456'", "2024-01-02 11:30:37.123456", "2024-01-02 11:30:37.123456",
            SQLValue("2024-05-02 11:30:37.123456"), "v", "2024-01-02 11:30:37.123456", "2024-05-02 11:30:37.123456"},
        {"TIMESTAMP(6) NULL", "'2024-01-02 12:00:07.5'", "2024-01-02 12:00:07.500000", "2024-01-02 12:00:07.500000",
            SQLValue("2024-01-02 12:00:08.500000"), "v", "2024-01-02 12:00:07.500000", "2024-01-02 12:00:08.500000"},
        {"YEAR", "2155", "2155", "2155", SQLValue("1901"), "v", "2155", "1901"},
        {"POINT REF_SYSTEM_ID=4326", "ST_GeomFromText('POINT(-112.8 49.7)', 4326)", "POINT(-112.8 49.7)",
            "POINT(-112.8 49.7)", SQLValue::geometryText("POINT(0.1 -0.2)", 4326),
            "CONCAT(ST_SRID(v), ' ', ST_AsText(v))", "4326 POINT(-112.8 49.7)", "4326 POINT(0.1 -0.2)"},
        {"POLYGON", "ST_GeomFromText('POLYGON((0 0,1 0,1 1,0 0))', 3857)", "POLYGON((0 0,1 0,1 1,0 0))",
            "\"POLYGON((0 0,1 0,1 1,0 0))\"", SQLValue::geometryText("POLYGON((0 0,2 0,2 2,0 0))", 3857),
            "CONCAT(ST_SRID(v), ' ', ST_AsText(v))", "3857 POLYGON((0 0,1 0,1 1,0 0))", "3857 POLYGON((0 0,2 0,2 2,0 0))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        make("typed", QStringLiteral("(id INT PRIMARY KEY, other INT, v %1 NULL)").arg(c.type),
            QStringLiteral("VALUES (1, 0, %1), (2, 0, NULL)").arg(c.literal));
        // Read as the table view reads it when the table is opened.
        ASSERT_TRUE(awaitOutcome(scratch_->fetchTableStructure("typed")).value);
        const QString stored = QStringLiteral("SELECT %1 FROM vantrel_scratch.typed WHERE id = 1").arg(c.check);
        auto page = awaitOutcome(scratch_->loadData(0, {"id", SQLSortOrder::ascending}, std::nullopt, "typed"));
        ASSERT_TRUE(page.value) << *page.error;
        ASSERT_EQ(page.value->size(), 2u);
        const SQLValue read = page.value->front().typed("v");
        EXPECT_EQ(read.cellText(), QString::fromUtf8(c.cell));
        EXPECT_EQ(read.csvField("\\N"), QByteArray(c.csv));
        EXPECT_EQ(page.value->back().typed("v").csvField("\\N"), "\\N");
        EXPECT_TRUE(page.value->back().typed("v").cellText().isNull());

        const SQLRowKey key{{"id", "1"}};
        auto untouched = awaitOutcome(scratch_->updateRowReporting(
            SQLValues{{"other", SQLValue("1")}}, "typed", key, SQLValues{{"other", SQLValue("0")}}));
        ASSERT_TRUE(untouched.value);
        EXPECT_FALSE(untouched.value->error) << untouched.value->error->toStdString();
        EXPECT_EQ(values(stored), QStringList{QString::fromUtf8(c.before)});

        // Saved from the value read: the row still holds it, so the save goes through.
        auto changed = awaitOutcome(
            scratch_->updateRowReporting(SQLValues{{"v", c.written}}, "typed", key, SQLValues{{"v", read}}));
        ASSERT_TRUE(changed.value);
        EXPECT_FALSE(changed.value->error) << changed.value->error.value_or("").toStdString();
        EXPECT_EQ(values(stored), QStringList{QString::fromUtf8(c.after)});

        // Saved again from the value first read: the row was changed since, so nothing is written.
        auto stale = awaitOutcome(
            scratch_->updateRowReporting(SQLValues{{"v", SQLValue()}}, "typed", key, SQLValues{{"v", read}}));
        ASSERT_TRUE(stale.value);
        EXPECT_TRUE(stale.value->changedElsewhere);
        EXPECT_TRUE(stale.value->error);
        EXPECT_EQ(values(stored), QStringList{QString::fromUtf8(c.after)});
    }
}
