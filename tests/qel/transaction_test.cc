// Transactions on every provider: changes between qelBegin and qelCommit reach
// the file together, rollback and close restore the state at begin, and the
// calls refuse to run out of order.
#include <atomic>
#include <chrono>
#include <thread>

#include "qel/qel_fixture.h"

namespace {

TEST_P(QelProviderTest, CommitWritesEveryChangeTogether) {
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "old"}}), 0);

    ASSERT_EQ(qelBegin(db), 0);
    makeTable(db, "tag", {"name"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "new"}}), 0);
    ASSERT_EQ(qelSave(db), 0);  // inside a transaction it writes nothing
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "old"}, {"2", "new"}}));

    // Another reader of the file sees none of it before the commit.
    QelDatabase *other = open(0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(cells(other, "post"), (Cells{{"1", "old"}}));
    EXPECT_EQ(qelReadTable(other, "tag"), nullptr);
    qelClose(other);

    ASSERT_EQ(qelCommit(db), 0);
    reopen();
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "old"}, {"2", "new"}}));
    EXPECT_EQ(columnNames(db, "tag"), (std::vector<std::string>{"id", "name"}));
}

TEST_P(QelProviderTest, RollbackAndCloseRestoreTheStateAtBegin) {
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "kept"}}), 0);
    makeTable(db, "draft", {});
    Cells before = cells(db, "post");

    ASSERT_EQ(qelBegin(db), 0);
    ASSERT_EQ(insertRow(db, "post", {{"title", "dropped"}}), 0);
    ASSERT_EQ(qelAddColumn(db, "post", "views", QEL_TYPE_INT, 0), 0);
    ASSERT_EQ(qelRemoveTable(db, "draft"), 0);
    makeTable(db, "tag", {"name"});
    ASSERT_EQ(qelRollback(db), 0);

    EXPECT_EQ(cells(db, "post"), before);
    EXPECT_EQ(columnNames(db, "post"), (std::vector<std::string>{"id", "title"}));
    EXPECT_NE(qelReadTable(db, "draft"), nullptr);
    EXPECT_EQ(qelReadTable(db, "tag"), nullptr);
    // Numbering resumes where the committed data left it.
    ASSERT_EQ(insertRow(db, "post", {{"title", "after"}}), 0);
    reopen();
    EXPECT_EQ(cells(db, "post")[0], before[0]);
    EXPECT_EQ(cells(db, "post").size(), 2u);
    EXPECT_NE(qelReadTable(db, "draft"), nullptr);

    // Closing with a transaction open keeps none of it.
    ASSERT_EQ(qelBegin(db), 0);
    ASSERT_EQ(qelRemoveTable(db, "post"), 0);
    reopen();
    EXPECT_EQ(cells(db, "post").size(), 2u);
}

TEST_P(QelProviderTest, TransactionsKeepWhatABatchLeftPending) {
    db->flags |= QEL_BATCH;
    makeTable(db, "pending", {});
    db->flags &= ~QEL_BATCH;

    // Rollback returns to the state at begin: the batch's change still pending.
    ASSERT_EQ(qelBegin(db), 0);
    makeTable(db, "dropped", {});
    ASSERT_EQ(qelRollback(db), 0);
    EXPECT_NE(qelReadTable(db, "pending"), nullptr);
    EXPECT_EQ(qelReadTable(db, "dropped"), nullptr);

    // Commit writes it with the transaction's own changes.
    ASSERT_EQ(qelBegin(db), 0);
    makeTable(db, "mine", {});
    ASSERT_EQ(qelCommit(db), 0);
    reopen();
    EXPECT_NE(qelReadTable(db, "pending"), nullptr);
    EXPECT_NE(qelReadTable(db, "mine"), nullptr);
}

TEST_P(QelProviderTest, TransactionCallsRefuseToRunOutOfOrder) {
    EXPECT_EQ(qelCommit(db), QEL_ERR_BAD_ARGS);
    EXPECT_EQ(qelRollback(db), QEL_ERR_BAD_ARGS);
    ASSERT_EQ(qelBegin(db), 0);
    EXPECT_EQ(qelBegin(db), QEL_ERR_BAD_ARGS);  // no nesting
    makeTable(db, "post", {});
    ASSERT_EQ(qelCommit(db), 0);
    EXPECT_EQ(qelCommit(db), QEL_ERR_BAD_ARGS);
    EXPECT_EQ(qelBegin(nullptr), QEL_ERR_BAD_ARGS);
    EXPECT_EQ(qelCommit(nullptr), QEL_ERR_BAD_ARGS);
    EXPECT_EQ(qelRollback(nullptr), QEL_ERR_BAD_ARGS);
    // After the commit, changes are durable at once again.
    makeTable(db, "direct", {});
    reopen();
    EXPECT_NE(qelReadTable(db, "post"), nullptr);
    EXPECT_NE(qelReadTable(db, "direct"), nullptr);
}

TEST_P(QelProviderTest, AnotherThreadsChangeWaitsForATransactionRatherThanJoinIt) {
    makeTable(db, "post", {"title"});
    ASSERT_EQ(qelBegin(db), 0);
    ASSERT_EQ(insertRow(db, "post", {{"title", "rolled back"}}), 0);
    std::atomic<bool> inserted{false};
    std::thread other([&] {
        EXPECT_EQ(insertRow(db, "post", {{"title", "from another thread"}}), 0);
        inserted = true;
    });
    // The other thread's change must not land inside this transaction,
    // where the rollback would take it away.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(inserted.load());
    ASSERT_EQ(qelRollback(db), 0);
    other.join();
    reopen();
    Cells rows = cells(db, "post");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].back(), "from another thread");
}

}  // namespace
