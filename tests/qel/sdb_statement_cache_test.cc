// The sdb provider's cache of prepared statements: a statement is never
// shared by two users at once, comes back without its old bindings, follows
// schema changes, and the cache stays within its bound.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "qel/sdb_statement.h"

namespace {

// Runs the cache against an in-memory database with one table, both through bare take and give
// calls and through SdbStatement, which wraps the cache and one SQL text. Each test gets a fresh
// connection and cache, so nothing cached in one test reaches the next. The cache works on a
// connection the fixture owns, so the connection opens before it and closes after it.
class SdbStatementCacheTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (a TEXT)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        cache = std::make_unique<SdbStatementCache>(db);
    }
    void TearDown() override {
        // sqlite3_close refuses to close a connection that still has unfinalized statements, so
        // the cache holding them goes first.
        cache.reset();
        sqlite3_close(db);
    }
    sqlite3 *db = nullptr;
    std::unique_ptr<SdbStatementCache> cache;
};

TEST_F(SdbStatementCacheTest, ABusyStatementIsNotHandedOutAgain) {
    sqlite3_stmt *first = cache->take("SELECT 1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache->take("SELECT 1"), nullptr);
    cache->give(first);
    // The same pointer for the same text shows the null above came from the statement being in
    // use, not from the text.
    EXPECT_EQ(cache->take("SELECT 1"), first);
    cache->give(first);
}

TEST_F(SdbStatementCacheTest, NestedUsersOfOneTextEachGetTheirOwnRows) {
    for (const char *value : {"x", "y"}) {
        SdbStatement insert(*cache, "INSERT INTO t VALUES (?)");
        insert.bind(1, std::string(value));
        ASSERT_TRUE(insert.run());
    }
    SdbStatement outer(*cache, "SELECT a FROM t ORDER BY a");
    ASSERT_EQ(outer.step(), SQLITE_ROW);
    {
        // The outer statement stands on row "x" while this one, with the same text, walks both
        // rows. On a shared sqlite3_stmt these steps would move the outer cursor too, and the
        // outer read of "x" below would fail.
        SdbStatement inner(*cache, "SELECT a FROM t ORDER BY a");
        ASSERT_EQ(inner.step(), SQLITE_ROW);
        EXPECT_EQ(inner.text(0), "x");
        ASSERT_EQ(inner.step(), SQLITE_ROW);
        EXPECT_EQ(inner.text(0), "y");
    }
    EXPECT_EQ(outer.text(0), "x");
    ASSERT_EQ(outer.step(), SQLITE_ROW);
    EXPECT_EQ(outer.text(0), "y");
}

TEST_F(SdbStatementCacheTest, AReturnedStatementForgetsItsBindings) {
    {
        SdbStatement insert(*cache, "INSERT INTO t VALUES (?)");
        insert.bind(1, std::string("kept"));
        ASSERT_TRUE(insert.run());
    }
    {
        // The text must match the insert above exactly to get the cached statement back.
        // sqlite3_reset alone keeps bindings, so without clearing them this would store "kept"
        // again and the count of NULL rows would be 0, not 1.
        SdbStatement insert(*cache, "INSERT INTO t VALUES (?)");
        ASSERT_TRUE(insert.run());  // nothing bound: NULL, not the last value
    }
    SdbStatement count(*cache, "SELECT count(*) FROM t WHERE a IS NULL");
    ASSERT_EQ(count.step(), SQLITE_ROW);
    EXPECT_EQ(count.integer(0), 1);
}

TEST_F(SdbStatementCacheTest, ACachedStatementFollowsASchemaChange) {
    {
        SdbStatement select(*cache, "SELECT * FROM t");
        EXPECT_EQ(select.step(), SQLITE_DONE);
    }
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP TABLE t; CREATE TABLE t (a TEXT, b TEXT);"
                           "INSERT INTO t VALUES ('1', '2')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // This text was first prepared when t had one column, so reading column 1 works only if the
    // statement is compiled again for the new table.
    SdbStatement select(*cache, "SELECT * FROM t");
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_EQ(select.text(1), "2");
}

TEST_F(SdbStatementCacheTest, TextsPastTheBoundStillRunUncached) {
    std::vector<sqlite3_stmt *> taken;
    // Each number makes a new text and nothing is given back, so every take needs another entry
    // until the cache answers null. The 1000 below only keeps an unbounded cache from looping
    // forever; it isn't the bound itself.
    for (int i = 0;; i++) {
        sqlite3_stmt *stmt = cache->take("SELECT " + std::to_string(i));
        if (!stmt) break;
        taken.push_back(stmt);
        ASSERT_LT(i, 1000) << "the cache has no bound";
    }
    EXPECT_GT(taken.size(), 0u);
    // Every cached statement is still taken here, so this text finds no room and has to run
    // outside the cache.
    SdbStatement past(*cache, "SELECT 'past the bound'");
    ASSERT_EQ(past.step(), SQLITE_ROW);
    EXPECT_EQ(past.text(0), "past the bound");
    for (sqlite3_stmt *stmt : taken) cache->give(stmt);
}

}  // namespace
