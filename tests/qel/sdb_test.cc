// The sdb file as SQLite itself sees it: ordinary tables with the declared
// keys, indexes and counters, names exactly as given, and tables made by
// other programs read and adopted.
#include <sqlite3.h>

#include "qel/qel_fixture.h"

namespace {

/// A direct SQLite connection to the file, beside the provider's own.
class SdbTest : public testing::Test {
  protected:
    // The provider creates the file and the raw connection then opens the same one, so raw sees
    // only what the provider has committed.
    void SetUp() override {
        db = qelOpen(file(), "sdb", QEL_CREATE);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(sqlite3_open(file().c_str(), &raw), SQLITE_OK);
    }
    void TearDown() override {
        qelClose(db);
        sqlite3_close(raw);
    }
    std::string file() const { return dir.join("app.sdb"); }

    /// The rows of a query, each as its columns joined by "|".
    std::vector<std::string> query(const std::string &sql) {
        std::vector<std::string> out;
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        // A failed prepare leaves stmt null: the failure is recorded, the loop is skipped and the
        // result is empty. sqlite3_finalize accepts null.
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); i++) {
                // The pointer lasts only until the next step, so the text is copied into the row.
                // SQL NULL comes back as a null pointer and is written as "NULL", which a stored
                // text "NULL" would match.
                const unsigned char *text = sqlite3_column_text(stmt, i);
                row += (i ? "|" : "") +
                       std::string(text ? reinterpret_cast<const char *>(text) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    TempDir dir;
    QelDatabase *db = nullptr;
    sqlite3 *raw = nullptr;
};

using Rows = std::vector<std::string>;

TEST_F(SdbTest, TablesAreOrdinarySqliteTables) {
    makeTable(db, "post", {"title"});
    ASSERT_EQ(qelAddColumn(db, "post", "views", QEL_TYPE_INT, QEL_INDEX), 0);
    ASSERT_EQ(insertRow(db, "post", {{"title", "a"}, {"views", "3"}}), 0);
    ASSERT_EQ(insertRow(db, "post", {{"title", "b"}, {"views", "4"}}), 0);
    // Removing the highest id tells a kept counter from one derived from the rows: the largest id
    // left is 1, while sqlite_sequence must still say 2.
    ASSERT_EQ(qelRemoveRec(db, "post", "2"), 0);

    EXPECT_EQ(query("SELECT name, type, pk FROM pragma_table_info('post')"),
              (Rows{"id|INTEGER|1", "title|VARCHAR|0", "views|INTEGER|0"}));
    // insertRow passes "3" as text; typeof shows that it is stored as an integer.
    EXPECT_EQ(query("SELECT id, title, views, typeof(views) FROM post"), (Rows{"1|a|3|integer"}));
    EXPECT_EQ(query("SELECT seq FROM sqlite_sequence WHERE name = 'post'"), (Rows{"2"}));
    // The pattern looks for the quoted column name in the index's own SQL. Indexes SQLite makes by
    // itself have null there and aren't counted.
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'post' "
                    "AND sql LIKE '%\"views\"%'"),
              (Rows{"1"}));

    // A type change rebuilds the table and keeps rows, keys, index and counter.
    ASSERT_EQ(qelChangeColumn(db, "post", "views", QEL_TYPE_STRING, QEL_INDEX), 0);
    EXPECT_EQ(query("SELECT name, type, pk FROM pragma_table_info('post')"),
              (Rows{"id|INTEGER|1", "title|VARCHAR|0", "views|VARCHAR|0"}));
    EXPECT_EQ(query("SELECT id, title, views, typeof(views) FROM post"), (Rows{"1|a|3|text"}));
    // The only row left has id 1, so a rebuild that just copied rows would leave the counter at 1
    // and hand out id 2 a second time.
    EXPECT_EQ(query("SELECT seq FROM sqlite_sequence WHERE name = 'post'"), (Rows{"2"}));
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'post' "
                    "AND sql LIKE '%\"views\"%'"),
              (Rows{"1"}));
    // No table or index with "Rebuild" in its name may remain after the type change.
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name LIKE '%Rebuild%'"), (Rows{"0"}));
}

TEST_F(SdbTest, HostileNamesReachSqliteExactly) {
    makeTable(db, "x", {"v"});
    // The double quote would end a quoted identifier early unless it is doubled, and the rest
    // would then run as SQL and drop x.
    const char *name = "x\"; DROP TABLE x; --";
    ASSERT_EQ(qelAddTable(db, name), 0);
    ASSERT_EQ(qelAddColumn(db, name, "id", QEL_TYPE_INT, 7), 0);
    // The single quote does the same for a name placed in a string literal.
    ASSERT_EQ(qelAddColumn(db, name, "a'); DELETE FROM x; --", QEL_TYPE_STRING, QEL_INDEX), 0);
    // In LIKE a bare underscore matches any character, so without the escape '_%' would exclude
    // every table. The filter drops names that start with an underscore and SQLite's own tables.
    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_%' "
                    "ESCAPE '\\' AND name NOT LIKE 'sqlite%' ORDER BY name"),
              (Rows{"x", name}));
    EXPECT_EQ(query("SELECT name FROM pragma_table_info('x\"; DROP TABLE x; --')"),
              (Rows{"id", "a'); DELETE FROM x; --"}));
}

TEST_F(SdbTest, TablesMadeElsewhereAreReadAndAdopted) {
    // The table is made through raw while the provider already has the file open, so the provider
    // has to find a table it did not create.
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE legacy (id INTEGER PRIMARY KEY, name TEXT, score REAL);"
                           "INSERT INTO legacy (name, score) VALUES ('a', 1.5), ('b', NULL);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(columnNames(db, "legacy"), (std::vector<std::string>{"id", "name", "score"}));
    EXPECT_EQ(cells(db, "legacy"), (Cells{{"1", "a", "1.5"}, {"2", "b", "(null)"}}));
    // Both names differ from the existing ones only in case, and the column still counts as a
    // duplicate.
    EXPECT_EQ(qelAddColumn(db, "LEGACY", "Name", QEL_TYPE_STRING, 0), QEL_ERR_EXISTS);
    EXPECT_EQ(qelAddColumn(db, "legacy", "note", QEL_TYPE_STRING, 0), 0);
    EXPECT_EQ(qelChangeColumn(db, "legacy", "score", QEL_TYPE_STRING, 0), 0);
    std::string id;
    ASSERT_EQ(insertRow(db, "legacy", {{"name", "c"}, {"note", "n"}}, &id), 0);
    // No id was given, so the new row continues after the two made through raw.
    EXPECT_EQ(id, "3");
    EXPECT_EQ(cells(db, "legacy"), (Cells{{"1", "a", "1.5", "(null)"},
                                          {"2", "b", "(null)", "(null)"},
                                          {"3", "c", "(null)", "n"}}));
    // Only score changes its declared type. The name column keeps TEXT, which the provider would
    // have declared as VARCHAR, and id stays the key.
    EXPECT_EQ(query("SELECT name, type, pk FROM pragma_table_info('legacy')"),
              (Rows{"id|INTEGER|1", "name|TEXT|0", "score|VARCHAR|0", "note|VARCHAR|0"}));
}

TEST_F(SdbTest, OtherConnectionsSeeOnlySavedBatches) {
    // The flag is set before makeTable so that creating the table is held back along with the row.
    db->flags |= QEL_BATCH;
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "a"}}), 0);
    // The insert has already returned 0 on the provider's handle, yet raw does not even see the
    // table until qelSave.
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name = 'post'"), (Rows{"0"}));
    ASSERT_EQ(qelSave(db), 0);
    EXPECT_EQ(query("SELECT title FROM post"), (Rows{"a"}));
}

}  // namespace
