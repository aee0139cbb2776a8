// Table generation end to end: the schema of the route database changed at
// once, on both providers, with the changes before an error kept.
#include <gtest/gtest.h>

#include "rux/json.h"
#include "support/generate_app.h"

namespace {

/// One database configuration of the application.
struct Provider {
    // Passed to openDatabase as the provider, and used as the ending of the test's name.
    std::string name;
    std::string database;  // quor.database
    std::string file;      // relative to the application
};

// GoogleTest finds this function through the namespace of Provider and uses it in its messages.
// Without it the parameter would be printed as raw bytes.
void PrintTo(const Provider &provider, std::ostream *os) {
    *os << provider.name;
}

// Runs each test against the database given by its parameter. SetUp points quor.json at that
// database before the first command, quor() changes it, and table() reads the result back from the
// file.
class GenerateTable : public ::testing::TestWithParam<Provider> {
  protected:
    void SetUp() override {
        app.write("quor.json", "{ quor: { database: '" + GetParam().database + "' } }");
    }
    QuorResult quor(const std::vector<std::string> &words) { return app.quor(words); }
    // Opens the database anew on each call, so a test sees what the last command stored. ASSERT
    // cannot be used in a function that returns a value, so a failed opening is recorded and an
    // empty view returned.
    TableView table(const std::string &name) {
        OpenDatabase db = openDatabase(app.path(GetParam().file), GetParam().name);
        EXPECT_TRUE(db) << GetParam().file;
        return db ? readTable(db.get(), name) : TableView{};
    }
    GenerateApp app;
};

TEST_P(GenerateTable, AddsATableAndChangesAnExistingOne) {
    QuorResult r = quor({"generate", "table", "post", "title:string"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "    [Update] Database schema\n  [Generate] Complete\n");
    EXPECT_EQ(table("post").columns, (std::vector<std::string>{"id", "title"}));

    // No second identifier column; "title" exists and is changed, "body" is
    // added.
    r = quor({"generate", "table", "post", "body:text", "title:text", "id:int"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(table("post").columns, (std::vector<std::string>{"id", "title", "body"}));
}

// Fields are applied one at a time, in order: title and views are stored, body stops the command,
// and tags is never reached. Scaffolds differ, as they check every field first.
TEST_P(GenerateTable, KeepsWhatWasAddedBeforeAnUnknownType) {
    QuorResult r = quor(
        {"generate", "table", "post", "title:string", "views:int", "body:paragraph", "tags:text"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unknown type 'paragraph' for field 'body'\nField types: blob, bool, date, float, int, string, text, datetime\n");
    // The Update line is printed because the schema did change, but the Complete line is missing.
    EXPECT_EQ(r.out, "    [Update] Database schema\n");
    EXPECT_EQ(table("post").columns, (std::vector<std::string>{"id", "title", "views"}));
}

TEST_P(GenerateTable, TableOptionNamesTheTable) {
    QuorResult r = quor({"--table", "posts", "generate", "table", "ignored", "title:string"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(table("posts").exists);
    EXPECT_FALSE(table("ignored").exists);
}

// Runs every TEST_P above once per provider. The last argument names the runs, as in
// Providers/GenerateTable.TableOptionNamesTheTable/mdb; these names must be unique.
INSTANTIATE_TEST_SUITE_P(Providers, GenerateTable,
                         ::testing::Values(Provider{"mdb", "mdb://db/app.mdb", "db/app.mdb"},
                                           Provider{"sdb", "sdb://db/app.sdb", "db/app.sdb"}),
                         [](const auto &info) { return info.param.name; });

// The mdb file is documented JSON, so the column types can be read from it.
TEST(GenerateTableTypes, AnExistingColumnGetsTheNewType) {
    GenerateApp app;
    ASSERT_EQ(app.quor({"generate", "table", "post", "title:string"}).status, 0);
    // Here id is given with another type than int, and this changes the existing column.
    ASSERT_EQ(app.quor({"generate", "table", "post", "title:text", "id:string"}).status, 0);
    std::optional<Json> file = ruxParseJson(app.read("db/app.mdb"));
    ASSERT_TRUE(file);
    // Position, name and new type of each column; the change of type leaves both positions as they
    // were.
    const char *const expected[][3] = {{"0", "id", "string"}, {"1", "title", "text"}};
    for (const auto &column : expected) {
        // For the first entry this gives tables.post.columns.0, to which the name of the property
        // is added.
        std::string at = std::string("tables.post.columns.") + column[0];
        EXPECT_EQ(ruxGetJson(*file, at + ".name"), Text(column[1]));
        EXPECT_EQ(ruxGetJson(*file, at + ".type"), Text(column[2]));
        EXPECT_EQ(ruxGetJson(*file, at + ".flags"), Text("0"));
    }
}

TEST(GenerateTableRefusals, NamesThatAreNotIdentifiers) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"generate", "table"}, "Missing table name: quor generate table name [field:type ...]\n"},
        {{"generate", "table", "a b"}, "Table name \"a b\" must be a valid C identifier\n"},
        {{"generate", "table", "post", "x-y:int"},
         "Field name \"x-y\" must be a valid C identifier\n"},
    };
    for (const Case &c : cases) {
        GenerateApp app;
        QuorResult r = app.quor(c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err, c.error);
    }
}

TEST(GenerateTableRefusals, DatabaseThatCannotBeOpened) {
    GenerateApp app;
    app.write("quor.json", "{ quor: { database: 'sdb://db/app.sdb' } }");
    app.write("db/app.sdb",
              "this is not a database file, it is plain text long enough to be read\n");
    // Even without fields the command has to open the database, so the unreadable file stops it.
    QuorResult r = app.quor({"generate", "table", "post"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open database sdb://db/app.sdb: file is not a database\n");
}

}  // namespace
