// Queries on every provider: each operator with bound values, numbers that
// compare as numbers, null, order with ties in stored order, pages, counts,
// and the failures a query reports instead of an empty success.
#include "qel/qel_fixture.h"

namespace {

using Texts = std::vector<std::string>;

/// The values of one field of every row a query gives; the query's error
/// (0 when it ran to the end) in `error`.
Texts field(QelQuery *q, const char *name, int *error = nullptr) {
    Texts out;
    for (QelRecord *r; (r = qelNext(q));) {
        const char *value = qelGetField(r, name);
        out.push_back(value ? value : "(null)");
    }
    if (error) *error = qelQueryError(q);
    return out;
}

class QelQueryTest : public QelProviderTest {
  protected:
    void SetUp() override {
        QelProviderTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        makeTable(db, "item", {"name"});
        ASSERT_EQ(qelAddColumn(db, "item", "size", QEL_TYPE_INT, 0), 0);
        struct Row {
            const char *name, *size;
        } rows[] = {{"pear", "9"}, {"Apple", "10"}, {"fig", nullptr}, {"plum", "2"}, {"apple", "10"}};
        for (const Row &row : rows)
            ASSERT_EQ(insertRow(db, "item", {{"name", row.name}, {"size", row.size}}), 0);
    }
    /// The ids of the rows that pass one filter.
    Texts where(const char *column, const char *op, const char *value) {
        QelQuery *q = qelQuery(db, "item");
        EXPECT_EQ(qelWhere(q, column, op, value), 0) << column << " " << op;
        Texts ids = field(q, "id");
        EXPECT_EQ(qelQueryError(q), 0);
        qelEndQuery(q);
        return ids;
    }
};

TEST_P(QelQueryTest, FiltersCompareByTheColumnsType) {
    struct Case {
        const char *column, *op, *value;
        Texts ids;
    } cases[] = {
        {"size", "=", "10", {"2", "5"}},
        {"size", "!=", "10", {"1", "4"}},  // null passes no comparison
        {"size", "<", "10", {"1", "4"}},   // 9 < 10 as numbers, not as text
        {"size", "<=", "9", {"1", "4"}},
        {"size", ">", "9", {"2", "5"}},
        {"size", ">=", "2", {"1", "2", "4", "5"}},
        {"SIZE", "=", "9", {"1"}},  // field names ignore ASCII case
        {"size", "=", nullptr, {"3"}},
        {"size", "!=", nullptr, {"1", "2", "4", "5"}},
        {"name", "=", "apple", {"5"}},  // text compares by its bytes
        {"name", ">", "pear", {"4"}},
        {"name", "like", "ap%", {"2", "5"}},  // patterns ignore ASCII case
        {"name", "LIKE", "_i_", {"3"}},
        {"name", "=", "x' OR '1'='1", {}},  // a value is bound, never SQL
        {"name", "like", "%\" OR 1=1 --", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(where(c.column, c.op, c.value), c.ids)
            << c.column << " " << c.op << " " << (c.value ? c.value : "(null)");
    }
    // Several filters: all of them.
    QelQuery *q = qelQuery(db, "item");
    EXPECT_EQ(qelWhere(q, "size", ">", "5"), 0);
    EXPECT_EQ(qelWhere(q, "name", "like", "a%"), 0);
    EXPECT_EQ(qelCountQuery(q), 2);
    EXPECT_EQ(field(q, "name"), (Texts{"Apple", "apple"}));
    qelEndQuery(q);
}

TEST_P(QelQueryTest, OrderPagesAndCounts) {
    struct Case {
        std::vector<std::pair<const char *, int>> order;
        int limit, offset;
        Texts ids;
        int count;
    } cases[] = {
        {{}, -1, 0, {"1", "2", "3", "4", "5"}, 5},
        {{{"size", 0}}, -1, 0, {"3", "4", "1", "2", "5"}, 5},  // null first, ties stored order
        {{{"size", 1}}, -1, 0, {"2", "5", "1", "4", "3"}, 5},
        {{{"size", 1}, {"name", 0}}, -1, 0, {"2", "5", "1", "4", "3"}, 5},
        {{{"size", 1}, {"name", 1}}, -1, 0, {"5", "2", "1", "4", "3"}, 5},
        {{{"id", 1}}, 2, 0, {"5", "4"}, 2},
        {{{"id", 1}}, 2, 2, {"3", "2"}, 2},
        {{{"id", 1}}, 2, 4, {"1"}, 1},
        {{{"id", 1}}, 2, 9, {}, 0},
        {{}, 0, 0, {}, 0},
        {{}, -1, 3, {"4", "5"}, 2},
    };
    for (const Case &c : cases) {
        QelQuery *q = qelQuery(db, "item");
        for (const auto &[column, descending] : c.order)
            EXPECT_EQ(qelOrderBy(q, column, descending), 0);
        EXPECT_EQ(qelLimit(q, c.limit, c.offset), 0);
        EXPECT_EQ(qelCountQuery(q), c.count) << c.limit << " " << c.offset;
        EXPECT_EQ(field(q, "id"), c.ids) << c.order.size() << " keys, " << c.limit << " " << c.offset;
        qelEndQuery(q);
    }
    // A query read only partly ends as well; the rows are the table's own.
    QelQuery *q = qelQuery(db, "item");
    QelRecord *first = qelNext(q);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(qelGetField(first, "name"), "pear");
    EXPECT_EQ(qelGetField(first, "nothing"), nullptr);
    qelEndQuery(q);
    EXPECT_EQ(qelCountRecs(db, "item"), 5);
}

TEST_P(QelQueryTest, FailuresAreReportedNotEmptyResults) {
    // A field the table lacks: refused at the call and the query gives nothing.
    QelQuery *q = qelQuery(db, "item");
    EXPECT_EQ(qelWhere(q, "colour", "=", "red"), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(qelNext(q), nullptr);
    EXPECT_EQ(qelQueryError(q), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(qelCountQuery(q), QEL_ERR_NOT_FOUND);
    qelEndQuery(q);

    q = qelQuery(db, "item");
    EXPECT_EQ(qelOrderBy(q, "colour", 0), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(qelLimit(q, 1, 0), QEL_ERR_NOT_FOUND);  // the first failure stays
    EXPECT_EQ(qelQueryError(q), QEL_ERR_NOT_FOUND);
    qelEndQuery(q);

    q = qelQuery(db, "absent");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(qelNext(q), nullptr);
    EXPECT_EQ(qelQueryError(q), QEL_ERR_NOT_FOUND);
    qelEndQuery(q);

    struct Bad {
        const char *column, *op, *value;
    } bad[] = {{"name", "~", "x"}, {"name", nullptr, "x"}, {"size", "<", nullptr},
               {"name", "like", nullptr}, {"", "=", "x"}, {nullptr, "=", "x"}};
    for (const Bad &b : bad) {
        q = qelQuery(db, "item");
        EXPECT_EQ(qelWhere(q, b.column, b.op, b.value), QEL_ERR_BAD_ARGS)
            << (b.column ? b.column : "(null)") << " " << (b.op ? b.op : "(null)");
        EXPECT_EQ(qelNext(q), nullptr);
        qelEndQuery(q);
    }
    q = qelQuery(db, "item");
    EXPECT_EQ(qelLimit(q, 1, -1), QEL_ERR_BAD_ARGS);
    qelEndQuery(q);

    // Shaping after the first row is refused.
    q = qelQuery(db, "item");
    ASSERT_NE(qelNext(q), nullptr);
    EXPECT_EQ(qelWhere(q, "name", "=", "fig"), QEL_ERR_BAD_ARGS);
    qelEndQuery(q);

    // A null query or database.
    EXPECT_EQ(qelQuery(nullptr, "item"), nullptr);
    EXPECT_EQ(qelWhere(nullptr, "name", "=", "x"), QEL_ERR_BAD_ARGS);
    EXPECT_EQ(qelNext(nullptr), nullptr);
    EXPECT_EQ(qelQueryError(nullptr), QEL_ERR_BAD_ARGS);
    EXPECT_EQ(qelCountQuery(nullptr), QEL_ERR_BAD_ARGS);
    qelEndQuery(nullptr);
    q = qelQuery(db, "_QelTables");
    EXPECT_EQ(qelQueryError(q), QEL_ERR_BAD_ARGS);
    qelEndQuery(q);
}

TEST_P(QelQueryTest, ATransactionReadsItsOwnChangesAndOthersDoNot) {
    ASSERT_EQ(qelBegin(db), 0);
    ASSERT_EQ(qelAddColumn(db, "item", "note", QEL_TYPE_STRING, 0), 0);
    ASSERT_EQ(insertRow(db, "item", {{"name", "kiwi"}, {"note", "new"}}), 0);
    QelQuery *q = qelQuery(db, "item");
    EXPECT_EQ(qelWhere(q, "note", "=", "new"), 0);
    EXPECT_EQ(field(q, "name"), (Texts{"kiwi"}));
    qelEndQuery(q);

    QelDatabase *other = open(0);
    ASSERT_NE(other, nullptr);
    q = qelQuery(other, "item");
    EXPECT_EQ(qelWhere(q, "note", "=", "new"), QEL_ERR_NOT_FOUND);
    qelEndQuery(q);

    ASSERT_EQ(qelRollback(db), 0);
    // (A server database locks a table whose columns change until the
    // transaction ends, so the rows are read after it.)
    EXPECT_EQ(qelCountRecs(other, "item"), 5);
    q = qelQuery(db, "item");
    EXPECT_EQ(qelWhere(q, "note", "=", "new"), QEL_ERR_NOT_FOUND);
    qelEndQuery(q);
    qelClose(other);
}

TEST_P(QelQueryTest, AnOpenQueryOutlivesItsDatabase) {
    QelQuery *q = qelQuery(db, "item");
    ASSERT_NE(qelNext(q), nullptr);
    qelClose(db);
    db = nullptr;
    // The rows already selected still come; the sanitizers see no freed memory.
    int error = -1;
    EXPECT_EQ(field(q, "id", &error), (Texts{"2", "3", "4", "5"}));
    EXPECT_EQ(error, 0);
    qelEndQuery(q);
}

INSTANTIATE_TEST_SUITE_P(Providers, QelQueryTest, allProviders(), providerName);

}  // namespace
