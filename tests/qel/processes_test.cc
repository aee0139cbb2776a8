// A database used from several processes: a child forked after its parent
// opened and read a database reads and writes through the same handle with
// connections of its own, and a migration run in another process while
// threads read never shows them a stale schema or fails their reads.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "qel/qel_fixture.h"

namespace {

using Texts = std::vector<std::string>;

Texts titles(QelDatabase *db) {
    Texts out;
    QelQuery *q = qelQuery(db, "post");
    qelOrderBy(q, "id", 0);
    for (QelRecord *r; (r = qelNext(q));) out.push_back(qelGetField(r, "title") ? qelGetField(r, "title") : "");
    if (qelQueryError(q) < 0) out.push_back("(failed)");
    qelEndQuery(q);
    return out;
}

/// Runs `child` in a forked process; gives its exit status (the number of
/// the first check that failed, or 0).
template <class Child>
int inChild(Child child) {
    pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

using QelForkTest = QelProviderTest;

TEST_P(QelForkTest, AChildReadsAndWritesThroughItsParentsHandle) {
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "a"}}), 0);
    ASSERT_EQ(insertRow(db, "post", {{"title", "b"}}), 0);
    // The parent has read, so its connections are open and warm.
    ASSERT_EQ(titles(db), (Texts{"a", "b"}));
    ASSERT_EQ(qelCountRecs(db, "post"), 2);

    int failed = inChild([this] {
        if (qelCountRecs(db, "post") != 2) return 1;
        if (titles(db) != Texts{"a", "b"}) return 2;
        QelRecord *at = qelReadRecAt(db, "post", 1);
        if (!at || std::string(qelGetField(at, "title")) != "b") return 3;
        qelFreeRec(db, at);
        if (insertRow(db, "post", {{"title", "from the child"}}) != 0) return 4;
        if (titles(db) != Texts{"a", "b", "from the child"}) return 5;
        return 0;
    });
    EXPECT_EQ(failed, 0);
    // The parent's own connections still work and see the child's row.
    EXPECT_EQ(titles(db), (Texts{"a", "b", "from the child"}));
    EXPECT_EQ(insertRow(db, "post", {{"title", "c"}}), 0);
    EXPECT_EQ(qelCountRecs(db, "post"), 4);
}

using QelMigrationUnderLoadTest = QelProviderTest;

TEST_P(QelMigrationUnderLoadTest, ReadersNeverSeeAStaleSchema) {
    // Each migration changes a column and the rows in one transaction:
    // "extra" exists exactly while every title is "v2".
    constexpr int kRows = 6, kRounds = 25, kReaders = 3;
    makeTable(db, "post", {"title"});
    for (int i = 0; i < kRows; i++) ASSERT_EQ(insertRow(db, "post", {{"title", "v1"}}), 0);

    pid_t migrator = fork();
    if (migrator == 0) {
        QelDatabase *own = open(0);
        if (!own) _exit(1);
        for (int round = 0; round < kRounds * 2; round++) {
            bool adding = round % 2 == 0;
            if (qelBegin(own) != 0) _exit(2);
            int changed = adding ? qelAddColumn(own, "post", "extra", QEL_TYPE_STRING, 0)
                                 : qelRemoveColumn(own, "post", "extra");
            if (changed != 0) _exit(3);
            for (int id = 1; id <= kRows; id++) {
                std::string key = std::to_string(id);
                std::vector<std::pair<const char *, const char *>> fields = {
                    {"id", key.c_str()}, {"title", adding ? "v2" : "v1"}};
                if (adding) fields.push_back({"extra", "x"});
                if (insertRow(own, "post", fields) != 0) _exit(4);
            }
            if (qelCommit(own) != 0) _exit(5);
        }
        _exit(0);
    }
    ASSERT_GT(migrator, 0);

    std::atomic<bool> done{false};
    std::vector<std::string> problems(kReaders);
    std::vector<int> reads(kReaders);
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; t++) {
        readers.emplace_back([&, t] {
            auto check = [&](const QelRecord *r) {
                const char *title = qelGetField(r, "title");
                const char *extra = qelGetField(r, "extra");
                bool v2 = title && std::string(title) == "v2";
                if (v2 != (extra != nullptr) || (extra && std::string(extra) != "x")) {
                    problems[t] = std::string("row with title ") + (title ? title : "(null)") +
                                  (extra ? " and extra" : " without extra");
                }
            };
            while (!done && problems[t].empty()) {
                QelQuery *q = qelQuery(db, "post");
                int rows = 0;
                for (QelRecord *r; (r = qelNext(q));) check(r), rows++;
                if (qelQueryError(q) != 0 || rows != kRows) {
                    problems[t] = "query failed (" + std::to_string(qelQueryError(q)) + ") or gave " +
                                  std::to_string(rows) + " rows";
                }
                qelEndQuery(q);
                if (QelRecord *r = qelReadRecAt(db, "post", kRows - 1)) {
                    check(r);
                    qelFreeRec(db, r);
                } else {
                    problems[t] = "no row at an index";
                }
                reads[t]++;
            }
        });
    }
    int status = 0;
    waitpid(migrator, &status, 0);
    done = true;
    for (std::thread &reader : readers) reader.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "migrator status " << status;
    for (int t = 0; t < kReaders; t++) {
        EXPECT_EQ(problems[t], "") << "reader " << t;
        EXPECT_GT(reads[t], 0);
    }
    EXPECT_EQ(titles(db), Texts(kRows, "v1"));
}

using QelSchemaMovedTest = QelProviderTest;

// A query names fields against the columns its database remembers, which
// another connection's schema change may have moved: a field added there is
// found, and one removed there fails the query rather than give no rows.
TEST_P(QelSchemaMovedTest, AQueryFollowsAnotherConnectionsSchemaChange) {
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "a"}}), 0);
    ASSERT_EQ(titles(db), Texts{"a"});  // the table is remembered now

    QelDatabase *other = open(0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(qelAddColumn(other, "post", "views", QEL_TYPE_INT, 0), 0);
    ASSERT_EQ(insertRow(other, "post", {{"title", "b"}, {"views", "3"}}), 0);

    QelQuery *q = qelQuery(db, "post");
    EXPECT_EQ(qelWhere(q, "views", ">", "1"), 0);
    QelRecord *r = qelNext(q);
    ASSERT_NE(r, nullptr) << qelQueryError(q);
    EXPECT_STREQ(qelGetField(r, "title"), "b");
    EXPECT_STREQ(qelGetField(r, "views"), "3");
    EXPECT_EQ(qelNext(q), nullptr);
    EXPECT_EQ(qelQueryError(q), 0);
    qelEndQuery(q);

    ASSERT_EQ(qelRemoveColumn(other, "post", "views"), 0);
    q = qelQuery(db, "post");
    qelWhere(q, "views", ">", "1");
    EXPECT_EQ(qelNext(q), nullptr);
    EXPECT_EQ(qelQueryError(q), QEL_ERR_NOT_FOUND);
    qelEndQuery(q);
    EXPECT_EQ(titles(db), (Texts{"a", "b"}));
    qelClose(other);
}

INSTANTIATE_TEST_SUITE_P(Providers, QelSchemaMovedTest, testing::Values("sdb", "pdb"), providerName);
INSTANTIATE_TEST_SUITE_P(Providers, QelForkTest, testing::Values("sdb", "pdb"), providerName);
INSTANTIATE_TEST_SUITE_P(Providers, QelMigrationUnderLoadTest, testing::Values("sdb", "pdb"),
                         providerName);

}  // namespace
