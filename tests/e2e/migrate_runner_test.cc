// The migration runner end to end, on every database provider: migrations
// compiled with the real compiler, loaded, applied and reversed one at a
// time, all at once or to a target, and recorded in _QuorMigrations; on a
// server database two runs at once wait for each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "support/generate_app.h"
#include "support/pdb_cluster.h"
#include "support/quor_as_user.h"
#include "rux/strings.h"

namespace {

const char *const kFirst = "201501010000000_create_a.c";
const char *const kSecond = "201502010000000_create_b.c";
const char *const kThird = "201503010000000_create_c.c";

/// A migration that creates (and on reversal removes) one table; `applyResult`
/// is what its apply operation returns.
std::string migrationSource(const std::string &file, const std::string &table,
                            const std::string &applyResult = "0") {
    std::string name = file.substr(file.find('_') + 1);
    name = name.substr(0, name.size() - 2);
    return "#include \"quor.h\"\n"
           "static int up(QelDatabase *db) {\n"
           "    if (qelAddTable(db, \"" +
           table +
           "\") < 0) return -1;\n"
           "    qelAddColumn(db, \"" +
           table +
           "\", \"id\", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY);\n"
           "    return " +
           applyResult +
           ";\n"
           "}\n"
           "static int down(QelDatabase *db) { return qelRemoveTable(db, \"" +
           table +
           "\"); }\n"
           "QUOR_EXPORT int quor_migration_" +
           name +
           "(QelDatabase *db, RuxModule *module) {\n"
           "    (void) module;\n"
           "    db->forward = up;\n"
           "    db->backward = down;\n"
           "    return 0;\n"
           "}\n";
}

// The build's own lines, which its tests cover, are left out of the comparisons.
std::string withoutCompileLines(const std::string &out) {
    std::string kept;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(start, end - start);
        if (!line.starts_with("   [Compile] ")) kept += line;
        start = end;
    }
    return kept;
}

struct Provider {
    std::string name;
    std::string quorJson;
    std::string file;
};

void PrintTo(const Provider &provider, std::ostream *os) {
    *os << provider.name;
}

class Migrate : public ::testing::TestWithParam<Provider> {
  protected:
    void SetUp() override {
        if (GetParam().name == "pdb") {
            std::string cluster;
            PDB_REQUIRE_CLUSTER(cluster);
            schema = std::make_unique<PdbSchema>(cluster);
            ASSERT_TRUE(schema->ok()) << "cannot reach the PostgreSQL cluster at " << cluster;
            app.write("quor.json", "{ quor: { database: '" + schema->url + "' } }");
        } else if (!GetParam().quorJson.empty()) {
            app.write("quor.json", GetParam().quorJson);
        }
    }
    /// Opens the test's database as the tool does.
    OpenDatabase open() {
        return schema ? openDatabase(schema->target, "pdb")
                      : openDatabase(app.path(GetParam().file), GetParam().name);
    }
    void writeThree() {
        app.write(std::string("migrations/") + kFirst, migrationSource(kFirst, "a"));
        app.write(std::string("migrations/") + kSecond, migrationSource(kSecond, "b"));
        app.write(std::string("migrations/") + kThird, migrationSource(kThird, "c"));
    }
    QuorResult migrate(const std::vector<std::string> &words = {},
                       const std::vector<std::string> &options = {}) {
        std::vector<std::string> args = options;
        args.push_back("migrate");
        args.insert(args.end(), words.begin(), words.end());
        QuorResult r = app.quor(args);
        r.out = withoutCompileLines(r.out);
        return r;
    }
    /// The versions recorded, in stored order, and which of the tables a, b, c exist.
    std::string state() {
        OpenDatabase db = open();
        if (!db) return "<no database>";
        std::string out;
        for (const auto &row : readTable(db.get(), "_QuorMigrations").rows)
            out += row[1].substr(4, 2) + " ";
        out += "|";
        for (const char *t : {"a", "b", "c"}) {
            if (readTable(db.get(), t).exists) out += std::string(" ") + t;
        }
        return out;
    }
    GenerateApp app;
    std::unique_ptr<PdbSchema> schema;  // "pdb" only
};

TEST_P(Migrate, WithoutMigrations) {
    QuorResult r = migrate({"forward"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = migrate();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "   [Migrate] All migrations applied\n");
    OpenDatabase db = open();
    ASSERT_TRUE(db);
    TableView table = readTable(db.get(), "_QuorMigrations");
    EXPECT_TRUE(table.exists);
    EXPECT_EQ(table.columns, (std::vector<std::string>{"id", "version"}));
    EXPECT_TRUE(table.rows.empty());
}

TEST_P(Migrate, AppliesAllAndOnlyOnce) {
    writeThree();
    app.write("migrations/notes.txt", "not a migration\n");
    app.write("migrations/abc.c", "not a migration\n");
    app.write("migrations/0_zero.c", "not a migration\n");
    QuorResult r = migrate();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("   [Migrate] Apply ") + kFirst + " \n" + "   [Migrate] Apply " +
                         kSecond + " \n" + "   [Migrate] Apply " + kThird + " \n" +
                         "   [Migrate] All migrations applied\n");
    EXPECT_EQ(state(), "01 02 03 | a b c");

    r = migrate();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "   [Migrate] All migrations applied\n");
    EXPECT_EQ(state(), "01 02 03 | a b c");
}

TEST_P(Migrate, StepsForwardAndBackward) {
    writeThree();
    QuorResult r = migrate({"forward"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("   [Migrate] Apply ") + kFirst + " \n");
    EXPECT_EQ(state(), "01 | a");
    ASSERT_EQ(migrate({"forw"}).status, 0);
    EXPECT_EQ(state(), "01 02 | a b");

    // Backward reverses the latest migration applied.
    r = migrate({"backward"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("   [Migrate] Reverse ") + kSecond + "\n");
    EXPECT_EQ(state(), "01 | a");

    // What was reversed is applied again by the next forward run.
    ASSERT_EQ(migrate().status, 0);
    EXPECT_EQ(state(), "01 02 03 | a b c");
    ASSERT_EQ(migrate({"back"}).status, 0);
    ASSERT_EQ(migrate({"back"}).status, 0);
    ASSERT_EQ(migrate({"back"}).status, 0);
    EXPECT_EQ(state(), "|");
    r = migrate({"back"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_P(Migrate, ToATarget) {
    writeThree();
    // By version: forward up to and including the target, no "All migrations"
    // line.
    QuorResult r = migrate({"201502010000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("   [Migrate] Apply ") + kFirst + " \n" + "   [Migrate] Apply " +
                         kSecond + " \n");
    EXPECT_EQ(state(), "01 02 | a b");

    // By file name: the same selection.
    r = migrate({kThird});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("   [Migrate] Apply ") + kThird + " \n");

    // Back to a target: the migrations after it are reversed, latest first.
    r = migrate({"201501010000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("   [Migrate] Reverse ") + kThird + "\n" +
                         "   [Migrate] Reverse " + kSecond + "\n");
    EXPECT_EQ(state(), "01 | a");

    // A target that needs nothing prints nothing.
    r = migrate({kFirst});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    r = migrate({"201504"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot find target migration: 201504\n");
    r = migrate({"notes"});
    EXPECT_EQ(r.err, "Cannot find target migration: notes\n");
    EXPECT_EQ(state(), "01 | a");
}

TEST_P(Migrate, TargetAfterAnOlderMigrationArrivedLate) {
    app.write(std::string("migrations/") + kFirst, migrationSource(kFirst, "a"));
    app.write(std::string("migrations/") + kThird, migrationSource(kThird, "c"));
    ASSERT_EQ(migrate().status, 0);
    app.write(std::string("migrations/") + kSecond, migrationSource(kSecond, "b"));
    ASSERT_EQ(migrate().status, 0);
    EXPECT_EQ(state(), "01 03 02 | a b c");

    // The database stands at the highest version applied, so going to the
    // second means reversing the third, though it was not applied last.
    QuorResult r = migrate({"201502010000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("   [Migrate] Reverse ") + kThird + "\n");
    EXPECT_EQ(state(), "01 02 | a b");
}

TEST_P(Migrate, RebuildRecreatesTheDatabase) {
    writeThree();
    if (GetParam().name == "pdb") {
        // A server database is the administrator's to drop and create.
        ASSERT_EQ(migrate().status, 0);
        QuorResult r = migrate({}, {"--rebuild"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("Cannot recreate the server database pdb://")) << r.err;
        EXPECT_EQ(state(), "01 02 03 | a b c");
        return;
    }
    ASSERT_EQ(migrate().status, 0);
    // A table the migrations know nothing of goes with the old database file.
    ASSERT_EQ(app.quor({"generate", "table", "extra"}).status, 0);
    QuorResult r = migrate({}, {"--rebuild", "--why"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("due to requested rebuild"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("[Migrate] Apply ") + kThird), std::string::npos) << r.out;
    EXPECT_EQ(state(), "01 02 03 | a b c");
    OpenDatabase db = open();
    ASSERT_TRUE(db);
    EXPECT_FALSE(readTable(db.get(), "extra").exists);
}

TEST_P(Migrate, FailuresRollBackTheirOwnChangesAndKeepEarlierMigrations) {
    app.write(std::string("migrations/") + kFirst, migrationSource(kFirst, "a"));
    app.write(std::string("migrations/") + kSecond, migrationSource(kSecond, "b", "-5"));
    app.write(std::string("migrations/") + kThird, migrationSource(kThird, "c"));
    QuorResult r = migrate();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Cannot apply migration ") + kSecond + "\n");
    // The failed migration's table is gone with it; the first stays applied.
    EXPECT_EQ(state(), "01 | a");

    // A migration that does not compile: the build's message, nothing applied
    // after it.
    app.write(std::string("migrations/") + kSecond, "this is not C\n");
    r = migrate();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Cannot run command: \n")) << r.err;
    EXPECT_EQ(state(), "01 | a");

    // A module without the entry point its name promises.
    app.write(std::string("migrations/") + kSecond,
              migrationSource("201502010000000_other.c", "b"));
    r = migrate();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(std::string("Cannot load migration ") + kSecond + ": ")) << r.err;
    EXPECT_EQ(state(), "01 | a");

    // A module that installs no operations.
    app.write(std::string("migrations/") + kSecond,
              "#include \"quor.h\"\n"
              "QUOR_EXPORT int quor_migration_create_b(QelDatabase *db, "
              "RuxModule *m) {\n"
              "    (void) db; (void) m; return 0;\n}\n");
    r = migrate();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Cannot apply migration ") + kSecond + ": it sets no forward operation\n");
    EXPECT_EQ(state(), "01 | a");

    // A reversal that fails keeps its table and its row.
    app.write(std::string("migrations/") + kSecond, migrationSource(kSecond, "b"));
    ASSERT_EQ(migrate().status, 0);
    ASSERT_EQ(state(), "01 02 03 | a b c");
    app.write(std::string("migrations/") + kThird,
              "#include \"quor.h\"\n"
              "static int up(QelDatabase *db) { (void) db; return 0; }\n"
              "static int down(QelDatabase *db) { qelRemoveTable(db, \"c\"); return -1; }\n"
              "QUOR_EXPORT int quor_migration_create_c(QelDatabase *db, RuxModule *m) {\n"
              "    (void) m; db->forward = up; db->backward = down; return 0;\n}\n");
    r = migrate({"backward"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Cannot reverse migration ") + kThird + "\n");
    EXPECT_EQ(state(), "01 02 03 | a b c");
}

// A database the user may not write: the failure names the migration or
// the step and gives the database's own reason, and nothing is recorded.
TEST(MigrateFailures, SayWhy) {
    struct Case {
        const char *url;
        const char *file;
        std::string cause;
    };
    const Case cases[] = {
        // SQLite may refuse at the open or at the first write: either way
        // with its own words.
        {"sdb://db/app.sdb", "db/app.sdb", ": attempt to write a readonly database"},
        {"mdb://db/app.mdb", "db/app.mdb",
         std::string("Cannot commit migration ") + kSecond + ": %s: Permission denied"},
    };
    namespace fs = std::filesystem;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        GenerateApp app;
        app.write("quor.json", std::string("{ quor: { database: '") + c.url + "' } }");
        app.write(std::string("migrations/") + kFirst, migrationSource(kFirst, "a"));
        ASSERT_EQ(app.quor({"migrate"}).status, 0);
        app.write(std::string("migrations/") + kSecond, migrationSource(kSecond, "b"));
        for (const std::string &dir : {app.root.path, app.home.path, app.path()}) {
            fs::permissions(dir, fs::perms::all);
        }
        for (const auto &entry : fs::recursive_directory_iterator(app.path())) {
            fs::permissions(entry.path(), fs::perms::all);
        }
        fs::permissions(app.path(c.file), fs::perms(0444));
        fs::permissions(app.path("db"), fs::perms(0555));
        QuorResult r = runQuorUnprivileged(app.path(), {"migrate"}, app.home.path);
        fs::permissions(app.path("db"), fs::perms::all);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("Cannot ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(sreplace(c.cause, "%s", app.path(c.file)) + "\n")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        QuorResult status = app.quor({"migrate", "status"});
        EXPECT_EQ(status.out, std::string("applied  201501010000000 ") + kFirst + "\npending  201502010000000 " +
                                  kSecond + "\n");
    }
}

// Two runs at once on one database never apply a migration twice. On a
// server the second run waits for the first's lock, then finds everything
// applied; on a file database it may instead fail, its own change rolled back.
TEST_P(Migrate, ConcurrentRunsApplyEachMigrationOnce) {
    writeThree();
    QuorResult first, second;
    std::thread other([&] { first = migrate(); });
    second = migrate();
    other.join();
    if (GetParam().name == "pdb") {
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(second.status, 0) << second.err;
        size_t applied = 0;
        for (const std::string *out : {&first.out, &second.out}) {
            for (size_t at = 0; (at = out->find("[Migrate] Apply", at)) != std::string::npos; at++)
                applied++;
        }
        EXPECT_EQ(applied, 3u) << first.out << "----\n" << second.out;
    } else {
        EXPECT_TRUE(first.status == 0 || second.status == 0) << first.err << second.err;
        ASSERT_EQ(migrate().status, 0);
    }
    EXPECT_EQ(state(), "01 02 03 | a b c");
}

INSTANTIATE_TEST_SUITE_P(Providers, Migrate,
                         ::testing::Values(Provider{"pdb", "", ""},
                                           Provider{"mdb", "", "db/app.mdb"},
                                           Provider{"sdb",
                                                    "{ quor: { database: 'sdb://data/blog.sdb' } }",
                                                    "data/blog.sdb"}),
                         [](const auto &info) { return info.param.name; });

}  // namespace
