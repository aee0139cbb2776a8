// Scaffolds end to end: the controller, the four client files and the
// migration, written in order, and the migration applied so that the table
// exists when the command ends.
#include <gtest/gtest.h>

#include "support/generate_app.h"

namespace {

// One run is followed from its output through the generated sources to the database. The names in
// the output and in the migrations table are compared with the file found on disk, because its
// stamp is not known beforehand.
TEST(GenerateScaffold, WritesEveryFileAndCreatesTheTable) {
    GenerateApp app;
    QuorResult r = app.quor({"generate", "scaffold", "post", "title:string", "body:text"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> migrations = app.files("migrations");
    ASSERT_EQ(migrations.size(), 1u);
    // No description is given on the command line. The scaffold makes its own, "Create Scaffold
    // Post", and the file name follows from it.
    EXPECT_TRUE(isStampedMigration(migrations[0], "_create_scaffold_post.c"));
    // The output is fixed up to the migration's Create line. What follows is checked only for the
    // Apply line and for its ending, so other lines may stand between them.
    std::string expected =
        "    [Create] Directory: controllers\n"
        "    [Create] controllers/post.c\n"
        "    [Create] Directory: dist/post\n"
        "    [Create] dist/post/PostControl.js\n"
        "    [Create] dist/post/list.quor\n"
        "    [Create] dist/post/edit.quor\n"
        "    [Create] dist/post/Post.js\n"
        "    [Create] Directory: migrations\n"
        "    [Create] migrations/" +
        migrations[0] + "\n";
    ASSERT_TRUE(r.out.starts_with(expected)) << r.out;
    // The blank before the line break is part of the printed line.
    EXPECT_NE(r.out.find("   [Migrate] Apply " + migrations[0] + " \n"), std::string::npos)
        << r.out;
    // The migration has been applied before the command reports that it is complete.
    EXPECT_TRUE(r.out.ends_with("   [Migrate] All migrations applied\n  [Generate] Complete\n"))
        << r.out;

    std::string migration = app.read("migrations/" + migrations[0]);
    EXPECT_NE(migration.find("Create Scaffold Post\n"), std::string::npos) << migration;
    EXPECT_NE(app.read("dist/post/Post.js").find("table: 'post'"), std::string::npos);
    // The searched text runs over a line break and the indentation of the template, so wrapping
    // that sentence differently in the template breaks this check.
    EXPECT_NE(app.read("dist/post/PostControl.js").find("on the post\n    pages of Blog"),
              std::string::npos);
    // The scaffold's controller is the plain one, with no actions: the pages do the work.
    std::string controller = app.read("controllers/post.c");
    EXPECT_EQ(controller.find("quorDefineAction"), std::string::npos) << controller;
    // The name is put together from quor_controller_, the application's name blog and the
    // controller's name post.
    EXPECT_NE(controller.find("QUOR_EXPORT int quor_controller_blog_post("), std::string::npos);
    std::string list = app.read("dist/post/list.quor");
    EXPECT_NE(list.find("<script type=\"module\" src=\"PostControl.js\"></script>"), std::string::npos);
    EXPECT_NE(app.read("dist/post/PostControl.js").find("import model from './Post.js';"), std::string::npos);
    // The list page asks the database for its columns when it runs, which is what lets it do
    // without field names.
    EXPECT_NE(list.find("qelReadColumns(db, \"post\", &count)"), std::string::npos);
    // The pages learn the fields from the table: no field is named in them.
    for (const std::string page : {"list.quor", "edit.quor"}) {
        // The names are searched with their quotes, so that plain words or an HTML title element
        // in a page do not count as a field.
        for (const char *field : {"\"title\"", "\"body\""})
            EXPECT_EQ(app.read("dist/post/" + page).find(field), std::string::npos) << page;
    }

    // No migrate command has been run here, so the table can only come from the scaffold command
    // itself.
    OpenDatabase db = openDatabase(app.path("db/app.mdb"), "mdb");
    ASSERT_TRUE(db);
    TableView post = readTable(db.get(), "post");
    ASSERT_TRUE(post.exists);
    // The id column is there without having been asked for.
    EXPECT_EQ(post.columns, (std::vector<std::string>{"id", "title", "body"}));
    TableView applied = readTable(db.get(), "_QuorMigrations");
    ASSERT_EQ(applied.rows.size(), 1u);
    // An applied migration is recorded by its stamp, the first 15 characters of the file name, in
    // the second column.
    EXPECT_EQ(applied.rows[0][1], migrations[0].substr(0, 15));
}

TEST(GenerateScaffold, SecondRunFindsEverythingInPlace) {
    GenerateApp app;
    ASSERT_EQ(app.quor({"generate", "scaffold", "post", "title:string"}).status, 0);
    QuorResult r = app.quor({"generate", "scaffold", "post", "title:string"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> migrations = app.files("migrations");
    // The second run finds the migration of the first by its description, so no second file with a
    // newer stamp appears.
    ASSERT_EQ(migrations.size(), 1u);
    // Exists lines give the path from app.path, while Create lines give it relative to the
    // application, and the migration is given by file name alone. The migrate step still runs, but
    // as the whole output is compared, an Apply line here would fail the test.
    EXPECT_EQ(r.out, "    [Exists] " + app.path("controllers/post.c") +
                         "\n"
                         "    [Exists] " +
                         app.path("dist/post/PostControl.js") +
                         "\n"
                         "    [Exists] " +
                         app.path("dist/post/list.quor") +
                         "\n"
                         "    [Exists] " +
                         app.path("dist/post/edit.quor") +
                         "\n"
                         "    [Exists] " +
                         app.path("dist/post/Post.js") +
                         "\n"
                         "    [Exists] A migration with the same description "
                         "already exists: " +
                         migrations[0] +
                         "\n"
                         "   [Migrate] All migrations applied\n"
                         "  [Generate] Complete\n");
}

TEST(GenerateScaffold, RebuildNeverDropsTheDatabase) {
    GenerateApp app;
    // This table is made directly, without a migration. If --rebuild dropped the database,
    // applying the migrations again could not bring it back.
    ASSERT_EQ(app.quor({"generate", "table", "keep", "name:string"}).status, 0);
    QuorResult r = app.quor({"--rebuild", "generate", "scaffold", "post"});
    ASSERT_EQ(r.status, 0) << r.err;
    OpenDatabase db = openDatabase(app.path("db/app.mdb"), "mdb");
    ASSERT_TRUE(db);
    EXPECT_TRUE(readTable(db.get(), "keep").exists);
    EXPECT_TRUE(readTable(db.get(), "post").exists);
}

TEST(GenerateScaffold, TableOptionAndSingleton) {
    GenerateApp app;
    // --table changes the table but not the names of the files, which keep post from the command
    // line.
    QuorResult r = app.quor(
        {"--table", "articles", "--single", "generate", "scaffold", "post", "title:string"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unlike the plain scaffold's controller, the one for a single record defines actions of its
    // own.
    EXPECT_NE(
        app.read("controllers/post.c").find("quorDefineAction(route, \"post/show\", post_show);"),
        std::string::npos);
    // Every client template is written; the pages know they serve one record.
    for (const char *page : {"dist/post/list.quor", "dist/post/edit.quor"}) {
        // The template's condition comes out as the constant 1 for a single record, so both pages
        // redirect to show.
        EXPECT_NE(app.read(page).find("    if (1) {\n        quorRedirect(rq, 302, \"show\");"),
                  std::string::npos)
            << page;
    }
    EXPECT_NE(app.read("dist/post/Post.js").find("table: 'articles'"), std::string::npos);
    EXPECT_NE(app.read("controllers/post.c").find("qelReadColumns(db, \"articles\", count)"),
              std::string::npos);
    ASSERT_EQ(app.files("migrations").size(), 1u);
    // The migration is named after the table, articles, and not after the controller.
    EXPECT_TRUE(app.files("migrations")[0].ends_with("_create_scaffold_articles.c"));

    OpenDatabase db = openDatabase(app.path("db/app.mdb"), "mdb");
    ASSERT_TRUE(db);
    EXPECT_TRUE(readTable(db.get(), "articles").exists);
    EXPECT_FALSE(readTable(db.get(), "post").exists);
}

TEST(GenerateScaffold, KindsThePackagesDoNotProvideArePassedOver) {
    GenerateApp app;
    // The four client kinds are turned off by empty names, while the controller and the migration
    // keep their templates.
    app.write("quor.json",
              "{ quor: { database: 'mdb://db/app.mdb', generate: { clientController: '', "
              "clientList: '', clientEdit: '', clientModel: '' } } }");
    QuorResult r = app.quor({"generate", "scaffold", "post"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(app.exists("controllers/post.c"));
    // With no client file to write, their folder is not made either.
    EXPECT_FALSE(app.exists("dist/post"));
    EXPECT_EQ(app.files("migrations").size(), 1u);
    // Kinds without a template are passed over silently, not with a warning.
    EXPECT_EQ(r.err, "");
}

TEST(GenerateScaffold, Refusals) {
    // An empty quorJson keeps the application's own configuration. A controller name with an
    // underscore, my_post, is refused just like my-post. Turning off the controller template
    // refuses the whole scaffold, whereas the client templates may be missing.
    struct Case {
        std::vector<std::string> args;
        std::string quorJson;
        std::string error;
    } cases[] = {
        {{"generate", "scaffold", "my_post"},
         "",
         "Cannot generate scaffold. Controller name must be a valid C "
         "identifier\n"},
        {{"generate", "scaffold", "my-post"},
         "",
         "Cannot generate scaffold. Controller name must be a valid C "
         "identifier\n"},
        {{"--table", "a'b", "generate", "scaffold", "post"},
         "",
         "Cannot generate scaffold. Table name must be a valid C identifier\n"},
        {{"generate", "scaffold", "post"},
         "{ quor: { generate: { controller: '' } } }",
         "No suitable package installed to generate scaffolds\n"},
        {{"generate", "scaffold", "post", "title:nothing"},
         "",
         "Unknown type 'nothing' for field 'title'\nField types: blob, bool, date, float, int, string, text, datetime\n"},
    };
    for (const Case &c : cases) {
        GenerateApp app;
        if (!c.quorJson.empty()) app.write("quor.json", c.quorJson);
        QuorResult r = app.quor(c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err, c.error);
        EXPECT_TRUE(app.files("migrations").empty()) << c.error;
        // The refusal comes before the database is created, so not even its folder exists.
        EXPECT_FALSE(app.exists("db")) << c.error;
    }
}

// Fields are checked before the first file is written.
TEST(GenerateScaffold, BadFieldsWriteNothing) {
    // SQL keywords are refused in either case, as order and SELECT show. Letters outside ASCII are
    // refused (the two bytes c3 a9 are one accented letter in UTF-8), and so is a leading
    // underscore, although C allows it. Title repeats title because names are compared without
    // regard to case.
    const struct {
        const char *field;
        const char *error;
    } cases[] = {
        {"order:string", "Field name \"order\" is an SQL keyword\n"},
        {"SELECT:int", "Field name \"SELECT\" is an SQL keyword\n"},
        {"my-title:string", "Field name \"my-title\" must be a valid C identifier\n"},
        {"caf\xc3\xa9:string", "Field name \"caf\xc3\xa9\" must be a valid C identifier\n"},
        {"_token:string", "Field name \"_token\" must not begin with \"_\"\n"},
        {"title:paragraph", "Unknown type 'paragraph' for field 'title'\nField types: blob, bool, date, float, int, string, text, datetime\n"},
        {"Title:text", "Field \"Title\" is given twice\n"},
    };
    for (const auto &c : cases) {
        GenerateApp app;
        // A good field goes first, so a command that wrote files as it read the fields would be
        // caught. It is also the field that Title:text repeats.
        QuorResult r = app.quor({"generate", "scaffold", "post", "title:string", c.field});
        EXPECT_EQ(r.status, 1) << c.field;
        EXPECT_EQ(r.err, c.error);
        // Even the Create line of a folder would show here, so nothing was begun.
        EXPECT_EQ(r.out, "") << c.field;
        EXPECT_FALSE(app.exists("controllers")) << c.field;
        EXPECT_FALSE(app.exists("dist/post")) << c.field;
        EXPECT_FALSE(app.exists("migrations")) << c.field;
    }
    // "id" is the key: accepted, and not added a second time.
    GenerateApp app;
    ASSERT_EQ(app.quor({"generate", "scaffold", "post", "id:int", "title:string"}).status, 0);
    OpenDatabase db = openDatabase(app.path("db/app.mdb"), "mdb");
    EXPECT_EQ(readTable(db.get(), "post").columns, (std::vector<std::string>{"id", "title"}));
}

// An application whose quor.json names no database has none.
TEST(GenerateScaffold, WithoutADatabaseNothingIsWritten) {
    // Scaffold, table and migrate all need the database and must give the same refusal.
    const std::vector<std::string> commands[] = {
        {"generate", "scaffold", "post", "title:string"},
        {"generate", "table", "post", "title:string"},
        {"migrate"},
    };
    for (const auto &args : commands) {
        GenerateApp app;
        app.write("quor.json", "{ quor: {} }");
        QuorResult r = app.quor(args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args.size();
        EXPECT_EQ(r.err, "Database not defined\n");
        // The application's top folder still holds nothing but the configuration written above.
        EXPECT_EQ(app.files(""), std::vector<std::string>{"quor.json"});
        EXPECT_FALSE(app.exists("controllers"));
        EXPECT_FALSE(app.exists("db"));
    }
}

TEST(GenerateScaffold, DatabaseThatCannotBeOpenedWritesNothing) {
    GenerateApp app;
    app.write("quor.json", "{ quor: { database: 'sdb://db/app.sdb' } }");
    // The file has to exist with the wrong content: a missing sdb file would simply be created.
    app.write("db/app.sdb", "this is not a database file, it is plain text long enough to be read\n");
    QuorResult r = app.quor({"generate", "scaffold", "post", "title:string"});
    EXPECT_EQ(r.status, 1);
    // The message names the database as quor.json writes it, not by its path on disk.
    EXPECT_EQ(r.err, "Cannot open database sdb://db/app.sdb: file is not a database\n");
    // The database is opened before the first file is written, so a failure there leaves no
    // half-made scaffold.
    EXPECT_FALSE(app.exists("controllers"));
    EXPECT_FALSE(app.exists("dist/post"));
    EXPECT_FALSE(app.exists("migrations"));
}

}  // namespace
