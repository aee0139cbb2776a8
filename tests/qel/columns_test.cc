// Reading a table's columns and dropping one, on both providers, and the
// check of typed values that forms run before storing what a user typed.
#include "qel/qel_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// The name is held as a string of its own because the list it comes from is freed before the
// comparison. The defaulted equality lets whole vectors be compared in one check.
struct ColumnView {
    std::string name;
    int type;
    int flags;
    bool operator==(const ColumnView &) const = default;
};

// An absent table and a table without columns both give an empty vector here, so a test that must
// tell them apart has to call qelReadColumns itself.
std::vector<ColumnView> columnsOf(QelDatabase *db, const char *table) {
    int count = -1;
    const QelColumnInfo *columns = qelReadColumns(db, table, &count);
    std::vector<ColumnView> out;
    if (!columns) return out;
    for (int i = 0; i < count; i++) out.push_back({columns[i].name, columns[i].type, columns[i].flags});
    EXPECT_EQ(columns[count].name, nullptr);  // the list ends with a null name
    qelFreeColumns(db, columns);
    return out;
}

TEST_P(QelProviderTest, ColumnsComeWithTheirTypesAndFlags) {
    makeTable(db, "post", {"title"});
    ASSERT_EQ(qelAddColumn(db, "post", "views", QEL_TYPE_INT, QEL_INDEX), 0);
    ASSERT_EQ(qelAddColumn(db, "post", "published", QEL_TYPE_DATE, 0), 0);
    std::vector<ColumnView> expected = {{"id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY},
                                        {"title", QEL_TYPE_STRING, 0},
                                        {"views", QEL_TYPE_INT, QEL_INDEX},
                                        {"published", QEL_TYPE_DATE, 0}};
    EXPECT_EQ(columnsOf(db, "post"), expected);
    // The second reading comes after a reopen, so types and flags must have been stored and not
    // just remembered. Asking for "POST" also shows that table names ignore case.
    reopen();
    EXPECT_EQ(columnsOf(db, "POST"), expected);

    // A table without columns has an empty list; an absent one has none.
    ASSERT_EQ(qelAddTable(db, "empty"), 0);
    // Starting at -1 shows that the call really writes the count, which 0 would hide. The pointer
    // tells the two cases apart, as the count is 0 for both.
    int count = -1;
    const QelColumnInfo *none = qelReadColumns(db, "empty", &count);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(qelReadColumns(db, "absent", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(qelReadColumns(nullptr, "post", &count), nullptr);
    // Lists not freed go with the database.
    EXPECT_NE(qelReadColumns(db, "post", nullptr), nullptr);
}

TEST_P(QelProviderTest, RemovingAColumnKeepsTheOtherValues) {
    makeTable(db, "post", {"title", "body", "tag"});
    ASSERT_EQ(qelAddColumn(db, "post", "views", QEL_TYPE_INT, QEL_INDEX), 0);
    ASSERT_EQ(insertRow(db, "post", {{"title", "a"}, {"body", "x"}, {"tag", "t"}, {"views", "3"}}),
              0);
    // This row leaves out tag and views, so it shows that a missing value stays missing, printed
    // as "(null)", once the columns around it are gone.
    ASSERT_EQ(insertRow(db, "post", {{"title", "b"}, {"body", "y"}}), 0);

    // Column names ignore case, so "BODY" removes body and the second attempt below finds nothing.
    // An empty name is a bad argument and not merely a missing column.
    EXPECT_EQ(qelRemoveColumn(db, "post", "BODY"), 0);
    EXPECT_EQ(qelRemoveColumn(db, "post", "views"), 0);
    EXPECT_EQ(qelRemoveColumn(db, "post", "body"), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(qelRemoveColumn(db, "absent", "body"), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(qelRemoveColumn(db, "post", ""), QEL_ERR_BAD_ARGS);
    reopen();
    EXPECT_EQ(columnNames(db, "post"), (Texts{"id", "title", "tag"}));
    // The removed body stood between title and tag, so this checks that "t" is still read as the
    // tag and has not slipped into another column.
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "a", "t"}, {"2", "b", "(null)"}}));

    // A column added afterwards comes last, and numbering goes on.
    ASSERT_EQ(qelAddColumn(db, "post", "body", QEL_TYPE_TEXT, 0), 0);
    EXPECT_EQ(columnsOf(db, "post").back(), (ColumnView{"body", QEL_TYPE_TEXT, 0}));
    std::string id;
    // Ids 1 and 2 are taken, so the next is 3: removing columns must not reset the counter.
    ASSERT_EQ(insertRow(db, "post", {{"title", "c"}, {"body", "z"}}, &id), 0);
    EXPECT_EQ(id, "3");

    // Dropping every column leaves the table, empty of columns.
    for (const char *column : {"id", "title", "tag", "body"})
        EXPECT_EQ(qelRemoveColumn(db, "post", column), 0) << column;
    // Even the key column id can be removed, and the table still exists without it, so a column
    // can be added again.
    EXPECT_EQ(columnNames(db, "post"), Texts{});
    ASSERT_EQ(qelAddColumn(db, "post", "title", QEL_TYPE_STRING, 0), 0);
    EXPECT_EQ(columnNames(db, "post"), Texts{"title"});
}

TEST(QelValues, TypedTextIsCheckedBeforeItIsStored) {
    // The whole text must fit the type. Integers end at the signed 64-bit maximum, so ...807 fits
    // and ...808 does not. Floats must be decimal and finite, which rules out "0x10", "nan" and
    // "1e999". Dates are checked against the calendar: 2000 is a leap year because 400 divides it,
    // 1900 is not, as 100 divides it but 400 does not. A time may follow after "T" or a space,
    // with seconds optional and hours up to 23.
    const struct {
        int type;
        const char *value;
        bool fits;
    } cases[] = {
        {QEL_TYPE_INT, "42", true},
        {QEL_TYPE_INT, "-7", true},
        {QEL_TYPE_INT, "+7", true},
        {QEL_TYPE_INT, "9223372036854775807", true},
        {QEL_TYPE_INT, "9223372036854775808", false},
        {QEL_TYPE_INT, "4.5", false},
        {QEL_TYPE_INT, "12a", false},
        {QEL_TYPE_INT, " 1", false},
        {QEL_TYPE_INT, "-", false},
        {QEL_TYPE_FLOAT, "3.25", true},
        {QEL_TYPE_FLOAT, "-.5", true},
        {QEL_TYPE_FLOAT, "1e3", true},
        {QEL_TYPE_FLOAT, "1e", false},
        {QEL_TYPE_FLOAT, "0x10", false},
        {QEL_TYPE_FLOAT, "nan", false},
        {QEL_TYPE_FLOAT, "1e999", false},
        {QEL_TYPE_FLOAT, ".", false},
        {QEL_TYPE_BOOL, "1", true},
        {QEL_TYPE_BOOL, "false", true},
        {QEL_TYPE_BOOL, "yes", false},
        {QEL_TYPE_DATE, "2024-02-29", true},
        {QEL_TYPE_DATE, "2023-02-29", false},
        {QEL_TYPE_DATE, "2000-02-29", true},
        {QEL_TYPE_DATE, "1900-02-29", false},
        {QEL_TYPE_DATE, "2024-04-31", false},
        {QEL_TYPE_DATE, "2024-13-01", false},
        {QEL_TYPE_DATE, "2024-1-01", false},
        {QEL_TYPE_DATE, "2024-06-01T12:30", true},
        {QEL_TYPE_DATE, "2024-06-01 23:59:59", true},
        {QEL_TYPE_DATE, "2024-06-01T24:00", false},
        {QEL_TYPE_DATE, "tomorrow", false},
        {QEL_TYPE_STRING, "<script>'\"&=", true},
        {QEL_TYPE_TEXT, "caf\xc3\xa9", true},
        {QEL_TYPE_BLOB, "\x01\x02", true},
    };
    for (const auto &c : cases) {
        // The result is the reason for refusing the value, so null means that it fits.
        const char *reason = qelCheckValue(c.type, c.value);
        EXPECT_EQ(reason == nullptr, c.fits) << c.type << " " << c.value;
    }
    // Empty and null mean "no value" for every type.
    for (int type = QEL_TYPE_BLOB; type <= QEL_TYPE_TEXT; type++) {
        // The loop goes by the numbers of the type constants, so a type numbered outside
        // QEL_TYPE_BLOB to QEL_TYPE_TEXT would not be covered here.
        EXPECT_EQ(qelCheckValue(type, ""), nullptr);
        EXPECT_EQ(qelCheckValue(type, nullptr), nullptr);
    }
    EXPECT_STREQ(qelCheckValue(QEL_TYPE_INT, "x"), "must be a whole number");
    EXPECT_STREQ(qelCheckValue(QEL_TYPE_DATE, "x"), "must be a date (YYYY-MM-DD)");
}

}  // namespace
