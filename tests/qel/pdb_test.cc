// What only the PostgreSQL provider has: URLs and the failures of reaching a
// server (never showing a password), ordinary PostgreSQL tables with the
// documented types, a dropped connection re-established, and the migration
// lock across connections.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "qel/qel_fixture.h"
#include "rux/log.h"

namespace {

using Texts = std::vector<std::string>;

/// A database in a schema of its own in the test cluster.
class PdbTest : public testing::Test {
  protected:
    void SetUp() override {
        PDB_REQUIRE_CLUSTER(cluster);
        schema = std::make_unique<PdbSchema>(cluster);
        ASSERT_TRUE(schema->ok()) << "cannot reach the PostgreSQL cluster at " << cluster;
        // Named, so that the test can find its connection on the server.
        db = qelOpen(pdbWithParam(schema->target, "application_name=q" + schema->name), "pdb",
                     QEL_CREATE);
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override { qelClose(db); }
    /// The socket directory of the cluster, from its URL's host parameter.
    std::string socketDir() const {
        size_t at = cluster.find("host=");
        return at == std::string::npos ? "" : cluster.substr(at + 5, cluster.find('&', at) - at - 5);
    }
    std::string table(const std::string &query) const {
        return schema->sql("SET search_path = \"" + schema->name + "\"; " + query);
    }

    std::string cluster;
    std::unique_ptr<PdbSchema> schema;
    QelDatabase *db = nullptr;
};

TEST(PdbUrl, ShownWithoutThePassword) {
    struct Case {
        const char *url, *shown;
    } cases[] = {
        {"pdb://app:s3cret@db.example:5433/shop", "pdb://app@db.example:5433/shop"},
        {"pdb://app@db.example/shop", "pdb://app@db.example/shop"},
        {"pdb:///shop?host=/run/postgresql&port=5433", "pdb:///shop?host=/run/postgresql&port=5433"},
        {"pdb:///shop?password=s3cret&host=/run/x", "pdb:///shop?host=/run/x"},
        {"pdb://a:b:c@h/d?user=x&password=y", "pdb://a@h/d?user=x"},
        {"pdb://host", "pdb://host"},
        {"sdb://db/app.sdb", "sdb://db/app.sdb"},
    };
    for (const Case &c : cases) EXPECT_EQ(qelShownUrl(c.url), c.shown) << c.url;
    EXPECT_TRUE(qelIsServerUrl("pdb://h/d"));
    EXPECT_FALSE(qelIsServerUrl("mdb://db/app.mdb"));
}

TEST_F(PdbTest, OpenFailuresSayWhyWithoutThePassword) {
    std::string dir = socketDir();
    struct Case {
        std::string target, says;
    } cases[] = {
        {"[::1", "\"pdb://[::1\""},                              // malformed URL
        {"/quor_test?nonsense=1", "nonsense"},                   // unknown parameter
        {"host:notaport/quor_test", "port"},                     // malformed port
        {"no-such-host.invalid/quor_test", "no-such-host"},      // unknown host
        {"/no_such_db?host=" + dir + "&user=postgres", "no_such_db"},  // missing database
        {"quor_pass:wrong-secret-9@/quor_test?host=" + dir, "password"},
        {"/quor_test?host=" + dir + "&user=quor_pass&password=wrong-secret-9", "password"},
    };
    for (const Case &c : cases) {
        std::string reason;
        testing::internal::CaptureStderr();
        QelDatabase *opened = qelOpen(c.target, "pdb", QEL_CREATE, &reason);
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, nullptr) << c.target;
        qelClose(opened);
        EXPECT_NE(reason.find(c.says), std::string::npos) << c.target << ": " << reason;
        EXPECT_EQ(reason.find("wrong-secret-9"), std::string::npos) << reason;
        EXPECT_EQ(logged.find("wrong-secret-9"), std::string::npos) << logged;
    }
}

TEST_F(PdbTest, PasswordFromTheUrlOrTheEnvironment) {
    std::string dir = socketDir();
    std::string search = "&options=-csearch_path%3D" + schema->name;
    QelDatabase *byUrl = qelOpen("quor_pass:quor-pass-1@/quor_test?host=" + dir + search, "pdb", 0);
    ASSERT_NE(byUrl, nullptr);
    EXPECT_EQ(std::string(byUrl->path).find("quor-pass-1"), std::string::npos) << byUrl->path;
    EXPECT_EQ(qelAddTable(byUrl, "mine"), 0);
    qelClose(byUrl);

    setenv("PGPASSWORD", "quor-pass-1", 1);
    QelDatabase *byEnvironment =
        qelOpen("quor_pass@/quor_test?host=" + dir + search, "pdb", 0);
    unsetenv("PGPASSWORD");
    ASSERT_NE(byEnvironment, nullptr);
    EXPECT_NE(qelReadTable(byEnvironment, "mine"), nullptr);
    qelClose(byEnvironment);
}

TEST_F(PdbTest, TablesAreOrdinaryPostgresTables) {
    makeTable(db, "post", {"title"});
    int types[] = {QEL_TYPE_BLOB, QEL_TYPE_BOOL, QEL_TYPE_DATE, QEL_TYPE_FLOAT, QEL_TYPE_INT,
                   QEL_TYPE_TEXT};
    for (int type : types) ASSERT_EQ(qelAddColumn(db, "post", qelGetTypeString(type), type, 0), 0);
    std::string declared = table(
        "SELECT string_agg(attname || ' ' || format_type(atttypid, NULL), ', ' ORDER BY attnum) "
        "FROM pg_attribute WHERE attrelid = 'post'::regclass AND attnum > 0");
    EXPECT_EQ(declared,
              "_qelOrder bigint, id bigint, title character varying, blob bytea, bool boolean, "
              "date timestamp without time zone, float double precision, int bigint, text text");
    ASSERT_EQ(insertRow(db, "post",
                        {{"title", "a"}, {"bool", "true"}, {"date", "2024-05-01 10:30:00"},
                         {"float", "2.5"}, {"int", "7"}}),
              0);
    EXPECT_EQ(table("SELECT title || ' ' || bool || ' ' || date || ' ' || float FROM post"),
              "a true 2024-05-01 10:30:00 2.5");

    // A table made with SQL is read as well, its integer key numbering rows.
    table("CREATE TABLE \"Made\" (\"id\" serial PRIMARY KEY, \"name\" text)");
    table("INSERT INTO \"Made\" (\"name\") VALUES ('x'), ('y')");
    EXPECT_EQ(cells(db, "made"), (Cells{{"1", "x"}, {"2", "y"}}));
    EXPECT_EQ(insertRow(db, "made", {{"name", "z"}}), 0);
    EXPECT_EQ(qelCountRecs(db, "Made"), 3);
}

TEST_F(PdbTest, NamesLongerThanPostgresKeepsAreRefused) {
    std::string longest(63, 't'), tooLong(64, 't');
    EXPECT_EQ(qelAddTable(db, longest.c_str()), 0);
    EXPECT_EQ(qelAddTable(db, tooLong.c_str()), QEL_ERR_BAD_ARGS);
    EXPECT_EQ(qelAddColumn(db, longest.c_str(), tooLong.c_str(), QEL_TYPE_TEXT, 0), QEL_ERR_BAD_ARGS);
    EXPECT_EQ(qelAddColumn(db, longest.c_str(), "_qelOrder", QEL_TYPE_INT, 0), QEL_ERR_BAD_ARGS);
    // Only integer columns are numbered.
    EXPECT_EQ(qelAddColumn(db, longest.c_str(), "code", QEL_TYPE_STRING, QEL_AUTO_INC),
              QEL_ERR_BAD_ARGS);
}

TEST_F(PdbTest, ADroppedConnectionIsReestablished) {
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "kept"}}), 0);
    // Reads go through connections of their own, which the server ends too.
    ASSERT_EQ(cells(db, "post"), (Cells{{"1", "kept"}}));
    std::string ended = schema->sql(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = "
        "'q" + schema->name + "'");
    ASSERT_NE(ended, "0") << ended;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "kept"}}));
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("was lost, reconnecting"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Reconnected"), std::string::npos) << logged;
    EXPECT_EQ(insertRow(db, "post", {{"title", "after"}}), 0);
}

TEST_F(PdbTest, TheMigrationLockKeepsOtherConnectionsWaiting) {
    QelDatabase *other = qelOpen(schema->target, "pdb", 0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(qelLockRun(db), 0);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        if (qelLockRun(other) == 0) got = true;
        qelUnlockRun(other);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got);
    ASSERT_EQ(qelUnlockRun(db), 0);
    waiter.join();
    EXPECT_TRUE(got);
    qelClose(other);
}

}  // namespace
