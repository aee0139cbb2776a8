// The migration status listing end to end: applied and pending files with
// their stamps, the reserved word "status", versions whose file is gone, and
// a database left as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/generate_app.h"

namespace {

/// A migration that creates one table; the entry point follows the file name.
std::string tableMigration(const std::string &name, const std::string &table) {
    return "#include \"quor.h\"\n"
           "static int up(QelDatabase *db) { return qelAddTable(db, \"" + table + "\"); }\n"
           "static int down(QelDatabase *db) { return qelRemoveTable(db, \"" + table + "\"); }\n"
           "QUOR_EXPORT int quor_migration_" + name + "(QelDatabase *db, RuxModule *m) {\n"
           "    (void) m; db->forward = up; db->backward = down; return 0;\n}\n";
}

class MigrateStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        app.write("quor.json", "{ quor: { database: 'mdb://db/app.mdb' } }");
        app.write("migrations/201501010000000_create_a.c", tableMigration("create_a", "a"));
        app.write("migrations/201502010000000_create_b.c", tableMigration("create_b", "b"));
        app.write("migrations/201503010000000_create_c.c", tableMigration("create_c", "c"));
        app.write("migrations/notes.txt", "not a migration\n");
    }
    GenerateApp app;
};

TEST_F(MigrateStatus, ListsAppliedAndPendingWithoutChangingTheDatabase) {
    QuorResult r = app.quor({"migrate", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "pending  201501010000000 201501010000000_create_a.c\n"
              "pending  201502010000000 201502010000000_create_b.c\n"
              "pending  201503010000000 201503010000000_create_c.c\n");
    EXPECT_EQ(r.err, "");
    {
        // Listing made no bookkeeping table and applied nothing.
        OpenDatabase db = openDatabase(app.path("db/app.mdb"), "mdb");
        if (db) {
            EXPECT_FALSE(readTable(db.get(), "_QuorMigrations").exists);
            EXPECT_FALSE(readTable(db.get(), "a").exists);
        }
    }

    ASSERT_EQ(app.quor({"migrate", "forward"}).status, 0);
    ASSERT_EQ(app.quor({"migrate", "forward"}).status, 0);
    r = app.quor({"migrate", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "applied  201501010000000 201501010000000_create_a.c\n"
              "applied  201502010000000 201502010000000_create_b.c\n"
              "pending  201503010000000 201503010000000_create_c.c\n");
}

TEST_F(MigrateStatus, TheWordIsReservedEvenForAFileOfThatName) {
    // A run to a target named "status" would report "Cannot find target
    // migration"; the word always means the listing.
    app.write("migrations/status", "a file named like the word\n");
    app.write("migrations/status.c", "another one\n");
    QuorResult r = app.quor({"migrate", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("pending  201501010000000 ")) << r.out;
    EXPECT_EQ(r.out.find("status"), std::string::npos) << r.out;

    // Any other word that names nothing is still a missing target.
    r = app.quor({"migrate", "statuses"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot find target migration: statuses\nDid you mean status?\n");
}

TEST_F(MigrateStatus, ShowsAnAppliedVersionWhoseFileIsGone) {
    ASSERT_EQ(app.quor({"migrate"}).status, 0);
    std::filesystem::remove(app.path("migrations/201502010000000_create_b.c"));
    QuorResult r = app.quor({"migrate", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "applied  201501010000000 201501010000000_create_a.c\n"
              "applied  201503010000000 201503010000000_create_c.c\n"
              "applied  201502010000000 (no migration file)\n");
}

}  // namespace
