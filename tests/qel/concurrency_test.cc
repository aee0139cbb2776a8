// Several request threads on one open database: inserts, reads by id and by
// position, counts and whole-table reads interleave, and every row written
// is there afterwards exactly once. Run under the sanitizer build, this is
// what shows a call that touches the store or the record table unlocked.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qel/qel_fixture.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRowsPerThread = 40;

std::string titleOf(int thread, int row) {
    return "t" + std::to_string(thread) + "-" + std::to_string(row);
}

/// One thread's work; gives the problems it saw, one line each.
std::vector<std::string> hammer(QelDatabase *db, int thread) {
    std::vector<std::string> problems;
    for (int i = 0; i < kRowsPerThread; i++) {
        std::string title = titleOf(thread, i);
        QelRecord *rec = qelCreateRec(db, "post");
        if (!rec) {
            problems.push_back("no record for " + title);
            continue;
        }
        qelSetField(rec, "title", title.c_str());
        if (qelUpdateRec(db, rec) != 0) problems.push_back("insert failed: " + title);
        const char *given = qelGetField(rec, "id");
        std::string id = given ? given : "";
        qelFreeRec(db, rec);

        QelRecord *back = qelReadRec(db, "post", id.c_str());
        const char *read = back ? qelGetField(back, "title") : nullptr;
        if (!read || read != title) problems.push_back("row " + id + " does not read back");
        if (back) qelFreeRec(db, back);

        // Readers of the whole table and of positions run alongside the writers.
        int count = qelCountRecs(db, "post");
        if (count <= 0) problems.push_back("count " + std::to_string(count));
        if (QelRecord *last = qelReadRecAt(db, "post", count - 1)) {
            if (!qelGetField(last, "title")) problems.push_back("row at index without title");
            qelFreeRec(db, last);
        }
        std::shared_ptr<QelGrid> grid = qelReadTable(db, "post");
        if (!grid || grid->rows.size() < static_cast<size_t>(count)) {
            problems.push_back("table read shorter than its count");
        }
    }
    return problems;
}

}  // namespace

TEST_P(QelProviderTest, ConcurrentInsertsAndReadsKeepEveryRow) {
    makeTable(db, "post", {"title"});
    std::vector<std::vector<std::string>> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([this, t, &problems] { problems[t] = hammer(db, t); });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; t++) {
        EXPECT_TRUE(problems[t].empty()) << "thread " << t << ": " << problems[t].front();
    }

    ASSERT_EQ(qelCountRecs(db, "post"), kThreads * kRowsPerThread);
    std::multiset<std::string> titles, ids;
    for (int i = 0; i < kThreads * kRowsPerThread; i++) {
        QelRecord *rec = qelReadRecAt(db, "post", i);
        ASSERT_NE(rec, nullptr) << i;
        titles.insert(qelGetField(rec, "title") ? qelGetField(rec, "title") : "(null)");
        ids.insert(qelGetField(rec, "id") ? qelGetField(rec, "id") : "(null)");
        qelFreeRec(db, rec);
    }
    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; t++) {
        for (int i = 0; i < kRowsPerThread; i++) expected.insert(titleOf(t, i));
    }
    EXPECT_EQ(titles, expected);
    // Every insert got a number of its own.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

    // The same rows after the file is opened afresh.
    reopen();
    EXPECT_EQ(qelCountRecs(db, "post"), kThreads * kRowsPerThread);
}

TEST_P(QelProviderTest, CloseWaitsForRunningCallsAndLaterOnesFindItClosed) {
    // Threads keep calling while another closes the database: each call
    // either runs whole before the close or finds the database closed; none
    // touches a freed handle (the sanitizer builds would report it).
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "one"}}), 0);
    std::atomic<int> answered{0}, refused{0};
    std::atomic<bool> started{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, database = db] {
            for (;;) {
                int count = qelCountRecs(database, "post");
                started = true;
                if (count == QEL_ERR_BAD_ARGS) break;
                if (count == 1) answered++;
                if (std::shared_ptr<QelGrid> grid = qelReadTable(database, "post")) {
                    if (grid->rows.size() != 1) return;  // seen as a missing count below
                }
            }
            refused++;
        });
    }
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qelClose(db);
    db = nullptr;
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(refused, kThreads);
    EXPECT_GT(answered, 0);
    // Calls after the close are refused too; TearDown's close is a no-op.
    db = open(0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(qelCountRecs(db, "post"), 1);
}
