// Migration generation end to end: the file's name with its version stamp,
// the forward and backward steps written into it, the rule for a migration
// of the same description, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "quor.h"
#include "support/generate_app.h"
#include "support/quor_as_user.h"

namespace {

// Expected forward step for the fields title:string, id:int and views:INT. The id column comes
// first and once, with its three flags, although the command names id second, and the upper-case
// INT gives the same type as int. The text is searched for as one piece, so the column order and
// the indentation count too.
const char *const kForward =
    "static int forward(QelDatabase *db)\n"
    "{\n"
    "    qelAddTable(db, \"post\");\n"
    "    qelAddColumn(db, \"post\", \"id\", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY);\n"
    "    qelAddColumn(db, \"post\", \"title\", QEL_TYPE_STRING, 0);\n"
    "    qelAddColumn(db, \"post\", \"views\", QEL_TYPE_INT, 0);\n"
    "    return 0;\n"
    "}\n";

// Undoing a new table needs one call: removing the table takes its columns with it.
const char *const kBackward =
    "static int backward(QelDatabase *db)\n"
    "{\n"
    "    qelRemoveTable(db, \"post\");\n"
    "    return 0;\n"
    "}\n";

TEST(GenerateMigration, FileNameAndSteps) {
    GenerateApp app;
    QuorResult r = app.quor(
        {"generate", "migration", "Add posts", "post", "title:string", "id:int", "views:INT"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The stamp differs from run to run, so the name is read from the folder instead of being
    // predicted. The size is asserted first because files[0] is used from here on.
    std::vector<std::string> files = app.files("migrations");
    ASSERT_EQ(files.size(), 1u);
    // "Add posts" turns into add_posts in the file name: lower case, with the blank as an
    // underscore.
    EXPECT_TRUE(isStampedMigration(files[0], "_migration_add_posts.c")) << files[0];
    // The whole output is compared. The Directory line belongs to it because the new application
    // has no migrations folder yet.
    EXPECT_EQ(r.out,
              "    [Create] Directory: migrations\n"
              "    [Create] migrations/" +
                  files[0] +
                  "\n"
                  "  [Generate] Complete\n");

    std::string source = app.read("migrations/" + files[0]);
    // Inside the file the description keeps its capitals and blank, unlike in the file name.
    EXPECT_NE(source.find("Migration Add posts\n"), std::string::npos) << source;
    EXPECT_NE(source.find(kForward), std::string::npos) << source;
    EXPECT_NE(source.find(kBackward), std::string::npos) << source;
    // The exported name is quor_migration_ followed by the file name's part after the stamp,
    // migration_add_posts, which is why "migration" stands in it twice.
    EXPECT_NE(source.find("QUOR_EXPORT int quor_migration_migration_add_posts(QelDatabase *db"),
              std::string::npos)
        << source;
}

TEST(GenerateMigration, TableOptionNamesTheTableEverywhere) {
    GenerateApp app;
    ASSERT_EQ(
        app.quor({"--table", "blog", "generate", "migration", "Add posts", "post", "title:text"})
            .status,
        0);
    std::vector<std::string> files = app.files("migrations");
    ASSERT_EQ(files.size(), 1u);
    std::string source = app.read("migrations/" + files[0]);
    // The run of lines shows that the added id column follows the option's table as well, not just
    // the field that was named.
    EXPECT_NE(source.find("    qelAddTable(db, \"blog\");\n"
                          "    qelAddColumn(db, \"blog\", \"id\", QEL_TYPE_INT, QEL_AUTO_INC | "
                          "QEL_INDEX | QEL_KEY);\n"
                          "    qelAddColumn(db, \"blog\", \"title\", QEL_TYPE_TEXT, 0);\n"),
              std::string::npos)
        << source;
    EXPECT_NE(source.find("    qelRemoveTable(db, \"blog\");\n"), std::string::npos);
    // The quotes matter: the description "Add posts" contains the letters post, but only a table
    // name would stand in the source as "post".
    EXPECT_EQ(source.find("\"post\""), std::string::npos) << source;
}

TEST(GenerateMigration, SameDescriptionExistsUnlessForced) {
    GenerateApp app;
    // An old stamp makes this file sort before whatever the command writes now.
    app.write("migrations/201001010000000_migration_add_posts.c", "/* earlier */\n");
    // This name begins like the one above but has a longer description. It must neither count as
    // the same description nor be removed by -f.
    app.write("migrations/201001010000000_migration_add_posts_more.c", "/* other */\n");
    // Finding an earlier migration is no error: the command reports it and still ends with status
    // 0.
    QuorResult r = app.quor({"generate", "migration", "Add posts", "post"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "    [Exists] A migration with the same description already exists: "
              "201001010000000_migration_add_posts.c\n"
              "  [Generate] Complete\n");
    EXPECT_EQ(app.files("migrations").size(), 2u);

    // With -f the earlier file is replaced by one with a new stamp, so the count stays at two:
    // add_posts_more from before and the new add_posts.
    r = app.quor({"-f", "generate", "migration", "Add posts", "post"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files = app.files("migrations");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "201001010000000_migration_add_posts_more.c");
    EXPECT_TRUE(isStampedMigration(files[1], "_migration_add_posts.c")) << files[1];
    // The check of the ending alone would also accept the old file, so the old name is ruled out
    // separately.
    EXPECT_NE(files[1], "201001010000000_migration_add_posts.c");
}

TEST(GenerateMigration, RefusesBadWordsAndWritesNothing) {
    // Names end up inside string literals of the generated C, which is why quotes are refused: the
    // table name po");x(" would turn qelAddTable(db, "...") into qelAddTable(db, "po");x(""). A
    // field without a colon, such as title, is reported as having the empty type ''.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } table[] = {
        {{"generate", "migration", "Add posts"}, "Bad migration command line\n"},
        {{"generate", "migration", "Add posts", "post", "title:string", "body:words"},
         "Unknown type 'words' for field 'body'\nField types: blob, bool, date, float, int, string, text, datetime\n"},
        {{"generate", "migration", "Add posts", "post", "title"},
         "Unknown type '' for field 'title'\nField types: blob, bool, date, float, int, string, text, datetime\n"},
        {{"generate", "migration", "Add posts", "post", "a\"b:int"},
         "Field name \"a\"b\" must be a valid C identifier\n"},
        {{"generate", "migration", "Add posts", "po\");x(\"", "title:string"},
         "Table name \"po\");x(\"\" must be a valid C identifier\n"},
        {{"generate", "migration", "Add */ posts", "post"},
         "Cannot generate migration. The description may hold only letters, digits and blanks\n"},
        {{"generate", "migration", "../../up", "post"},
         "Cannot generate migration. The description may hold only letters, digits and blanks\n"},
    };
    for (const Case &c : table) {
        // Each case gets its own application, so a file left by one cannot affect the folder check
        // of another.
        GenerateApp app;
        QuorResult r = app.quor(c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err, c.error);
        // In the body:words case a good field, title:string, comes first, so this also shows that
        // the fields are checked before the file is written.
        EXPECT_TRUE(app.files("migrations").empty()) << c.error;
    }
}

TEST(GenerateMigration, NoMigrationTemplate) {
    GenerateApp app;
    // An empty template name turns this kind of file off. The command then succeeds without
    // writing a file or making the folder.
    app.write("quor.json", "{ quor: { generate: { migration: '' } } }");
    QuorResult r = app.quor({"generate", "migration", "Add posts", "post"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  [Generate] Complete\n");
    EXPECT_FALSE(app.exists("migrations"));
}

// A migration for a table the database has already adds only the missing
// columns, and rolling it back removes only those, keeping the records.
TEST(GenerateMigration, ExistingTableGetsOnlyTheNewColumns) {
    for (const std::string provider : {"mdb", "sdb"}) {
        SCOPED_TRACE(provider);
        GenerateApp app;
        app.write("quor.json", "{ quor: { database: '" + provider + "://db/app." + provider + "' } }");
        ASSERT_EQ(app.quor({"generate", "table", "post", "title:string"}).status, 0);
        {
            // The inner scope ends this handle before the next quor command works on the same
            // file.
            OpenDatabase db = openDatabase(app.path("db/app." + provider), provider);
            ASSERT_TRUE(db);
            QelRecord *rec = qelCreateRec(db.get(), "post");
            qelSetField(rec, "title", "kept");
            ASSERT_EQ(qelUpdateRec(db.get(), rec), 0);
        }
        // title is in the table already, so only body and views may reach the migration.
        QuorResult r = app.quor(
            {"generate", "migration", "Add body", "post", "title:string", "body:text", "views:int"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> files = app.files("migrations");
        ASSERT_EQ(files.size(), 1u);
        std::string source = app.read("migrations/" + files[0]);
        // Matching from the opening brace to the return shows that the function has no other
        // statement, so none for title.
        EXPECT_NE(source.find("{\n"
                              "    qelAddColumn(db, \"post\", \"body\", QEL_TYPE_TEXT, 0);\n"
                              "    qelAddColumn(db, \"post\", \"views\", QEL_TYPE_INT, 0);\n"
                              "    return 0;\n"),
                  std::string::npos)
            << source;
        // Columns are removed in the reverse of the order in which they were added.
        EXPECT_NE(source.find("{\n"
                              "    qelRemoveColumn(db, \"post\", \"views\");\n"
                              "    qelRemoveColumn(db, \"post\", \"body\");\n"
                              "    return 0;\n"),
                  std::string::npos)
            << source;
        EXPECT_EQ(source.find("qelAddTable"), std::string::npos) << source;
        EXPECT_EQ(source.find("qelRemoveTable"), std::string::npos) << source;

        ASSERT_EQ(app.quor({"migrate"}).status, 0);
        OpenDatabase db = openDatabase(app.path("db/app." + provider), provider);
        EXPECT_EQ(readTable(db.get(), "post").columns,
                  (std::vector<std::string>{"id", "title", "body", "views"}));
        // The handle is given up before the rollback changes the file, and the database is opened
        // again afterwards to read the new state.
        db.reset();
        QuorResult back = app.quor({"migrate", "backward"});
        ASSERT_EQ(back.status, 0) << back.err;
        db = openDatabase(app.path("db/app." + provider), provider);
        TableView post = readTable(db.get(), "post");
        EXPECT_EQ(post.columns, (std::vector<std::string>{"id", "title"}));
        // The record stored before the migration is still there, with its id 1 and its title,
        // after both directions have run.
        EXPECT_EQ(post.rows, (std::vector<std::vector<std::string>>{{"1", "kept"}}));
    }
}

// Migrations made within one second still sort in the order they were made.
TEST(GenerateMigration, StampsRiseWithinASecond) {
    GenerateApp app;
    ASSERT_EQ(app.quor({"generate", "migration", "first", "post"}).status, 0);
    ASSERT_EQ(app.quor({"generate", "migration", "second", "post"}).status, 0);
    // A stamp ahead of the clock (as from another machine) is passed too.
    app.write("migrations/299912312359590_migration_later.c", "");
    ASSERT_EQ(app.quor({"generate", "migration", "third", "post"}).status, 0);
    std::vector<std::string> files = app.files("migrations");
    ASSERT_EQ(files.size(), 4u);
    EXPECT_TRUE(files[0].ends_with("_migration_first.c")) << files[0];
    EXPECT_TRUE(files[1].ends_with("_migration_second.c")) << files[1];
    // The order of the names proves little, as "first" sorts before "second" even with equal
    // stamps. So the stamps are compared: 15 digits each, for which text order is number order.
    EXPECT_LT(files[0].substr(0, 15), files[1].substr(0, 15));
    // The new stamp is the highest one in the folder plus one: 299912312359590 becomes
    // 299912312359591.
    EXPECT_EQ(files[3], "299912312359591_migration_third.c");
}

}  // namespace

// A migrations folder the user may not write: the file and the system's
// reason, and no Create line for the file that was not made.
TEST(GenerateMigration, UnwritableFolderSaysWhy) {
    namespace fs = std::filesystem;
    GenerateApp app;
    // Writing a file makes the folder beforehand, so the command has only the migration itself
    // left to create.
    app.write("migrations/.keep", "");
    // The command runs as another user, who must get through all of these folders. Opening them
    // leaves the migrations folder as the only obstacle.
    for (const std::string &dir : {app.root.path, app.home.path, app.path(), app.path("migrations")}) {
        fs::permissions(dir, fs::perms::all);
    }
    fs::permissions(app.path("quor.json"), fs::perms::all);
    // 0555 allows listing and entering but not writing. This must come after the loop, which opens
    // the same folder to everyone. Root would pass over these bits, hence the unprivileged run
    // below.
    fs::permissions(app.path("migrations"), fs::perms(0555));
    QuorResult r = runQuorUnprivileged(app.path(), {"generate", "migration", "add_title", "post", "title:string"},
                                       app.home.path);
    // Write permission is given back before the checks, since deleting the folder's contents needs
    // it.
    fs::permissions(app.path("migrations"), fs::perms::all);
    EXPECT_EQ(r.status, 1);
    // The stamp in the middle of the path is unknown, so the start and the end of the message are
    // checked apart.
    EXPECT_TRUE(r.err.starts_with("Cannot write " + app.path("migrations/"))) << r.err;
    EXPECT_TRUE(r.err.ends_with("_add_title.c: Permission denied\n")) << r.err;
    EXPECT_EQ(r.out.find("[Create]"), std::string::npos) << r.out;
    EXPECT_EQ(app.files("migrations"), std::vector<std::string>{".keep"});
}
