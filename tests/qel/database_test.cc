// The database interface as callers rely on it, run against both providers:
// schema results, records and identifiers, stored order, what reaches the
// file and when, hostile names and values that must come back unchanged.
#include <sys/stat.h>

#include <filesystem>

#include "qel/qel_fixture.h"

namespace {

using Texts = std::vector<std::string>;

TEST_P(QelProviderTest, SchemaCallsReportEachOutcome) {
    struct Step {
        char op;  // T add table, R remove table, C add column, X change column
        const char *table;
        const char *column;
        int type;
        int flags;
        int expect;
    } steps[] = {
        {'T', "post", nullptr, 0, 0, 0},
        {'T', "post", nullptr, 0, 0, QEL_ERR_EXISTS},
        {'T', "POST", nullptr, 0, 0, QEL_ERR_EXISTS},  // names ignore ASCII case
        {'C', "post", "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY, 0},
        {'C', "post", "id", QEL_TYPE_INT, 7, QEL_ERR_EXISTS},
        {'C', "Post", "ID", QEL_TYPE_STRING, 0, QEL_ERR_EXISTS},
        {'C', "post", "title", QEL_TYPE_STRING, 0, 0},
        {'C', "post", "views", QEL_TYPE_INT, QEL_INDEX, 0},
        {'C', "absent", "title", QEL_TYPE_STRING, 0, QEL_ERR_NOT_FOUND},
        {'C', "post", "bad", 0, 0, QEL_ERR_BAD_ARGS},
        {'C', "post", "bad", 9, 0, QEL_ERR_BAD_ARGS},
        {'C', "post", "", QEL_TYPE_STRING, 0, QEL_ERR_BAD_ARGS},
        {'C', "post", nullptr, QEL_TYPE_STRING, 0, QEL_ERR_BAD_ARGS},
        {'X', "post", "title", QEL_TYPE_TEXT, QEL_INDEX, 0},
        {'X', "post", "missing", QEL_TYPE_TEXT, 0, QEL_ERR_NOT_FOUND},
        {'X', "absent", "title", QEL_TYPE_TEXT, 0, QEL_ERR_NOT_FOUND},
        {'X', "post", "title", 99, 0, QEL_ERR_BAD_ARGS},
        {'T', "", nullptr, 0, 0, QEL_ERR_BAD_ARGS},
        {'T', nullptr, nullptr, 0, 0, QEL_ERR_BAD_ARGS},
        {'T', "_QelTables", nullptr, 0, 0, QEL_ERR_BAD_ARGS},  // reserved for the stores
        {'T', "sqlite_master", nullptr, 0, 0, QEL_ERR_BAD_ARGS},
        {'T', "draft", nullptr, 0, 0, 0},
        {'R', "absent", nullptr, 0, 0, QEL_ERR_NOT_FOUND},
        {'R', "draft", nullptr, 0, 0, 0},
        {'R', "draft", nullptr, 0, 0, QEL_ERR_NOT_FOUND},
        {'T', "draft", nullptr, 0, 0, 0},  // a removed table can be added again
    };
    for (const Step &s : steps) {
        int result = 0;
        switch (s.op) {
            case 'T':
                result = qelAddTable(db, s.table);
                break;
            case 'R':
                result = qelRemoveTable(db, s.table);
                break;
            case 'C':
                result = qelAddColumn(db, s.table, s.column, s.type, s.flags);
                break;
            case 'X':
                result = qelChangeColumn(db, s.table, s.column, s.type, s.flags);
                break;
        }
        EXPECT_EQ(result, s.expect)
            << s.op << " " << (s.table ? s.table : "(null)") << " " << (s.column ? s.column : "");
    }
    EXPECT_EQ(columnNames(db, "post"), (Texts{"id", "title", "views"}));
    EXPECT_EQ(columnNames(db, "draft"), Texts{});  // exists, without columns
    EXPECT_EQ(cells(db, "draft"), Cells{});
    EXPECT_EQ(qelAddTable(nullptr, "post"), QEL_ERR_BAD_ARGS);
    EXPECT_EQ(qelSave(nullptr), QEL_ERR_BAD_ARGS);
}

TEST_P(QelProviderTest, RecordsInsertUpdateReadAndRemove) {
    makeTable(db, "post", {"title", "views"});
    std::string id;
    // Each insert overwrites id, so after the loop it holds the number given to "third".
    for (const char *title : {"first", "second", "third"}) {
        ASSERT_EQ(insertRow(db, "post", {{"title", title}, {"views", "0"}}, &id), 0);
    }
    EXPECT_EQ(id, "3");

    // An update by id changes the fields it names and keeps the others.
    EXPECT_EQ(insertRow(db, "post", {{"id", "2"}, {"title", "changed"}}), 0);
    // Row 2 keeps its place between the others and its views of "0", which the update did not
    // name.
    EXPECT_EQ(cells(db, "post"),
              (Cells{{"1", "first", "0"}, {"2", "changed", "0"}, {"3", "third", "0"}}));

    // A null value is stored as null, not as empty text.
    EXPECT_EQ(insertRow(db, "post", {{"id", "3"}, {"views", nullptr}}), 0);
    EXPECT_EQ(cells(db, "post")[2], (Texts{"3", "third", "(null)"}));

    EXPECT_EQ(qelRemoveRec(db, "post", "2"), 0);
    // Removing is not silently repeatable: the second call finds no row 2 and says so, with the
    // same code a missing table gives.
    EXPECT_EQ(qelRemoveRec(db, "post", "2"), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(qelRemoveRec(db, "absent", "1"), QEL_ERR_NOT_FOUND);
    // Numbers are never handed out twice, even after the last row is removed.
    EXPECT_EQ(qelRemoveRec(db, "post", "3"), 0);
    // Only row 1 is left at this point. Numbering from the highest id present would give 2; the
    // expected 4 shows that the store remembers the numbers it has handed out.
    ASSERT_EQ(insertRow(db, "post", {{"title", "fourth"}}, &id), 0);
    EXPECT_EQ(id, "4");
    // An id that no row has inserts a row with that id; numbering goes on after it.
    ASSERT_EQ(insertRow(db, "post", {{"id", "10"}, {"title", "tenth"}}, &id), 0);
    ASSERT_EQ(insertRow(db, "post", {{"title", "eleventh"}}, &id), 0);
    EXPECT_EQ(id, "11");
    // The gap between 4 and 10 stays unfilled, and a column the insert did not name reads as null.
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "first", "0"},
                                        {"4", "fourth", "(null)"},
                                        {"10", "tenth", "(null)"},
                                        {"11", "eleventh", "(null)"}}));

    // Readers for C callers.
    EXPECT_EQ(qelCountRecs(db, "post"), 4);
    // A missing table gives a negative number rather than 0, so a caller can tell it from a table
    // without rows.
    EXPECT_LT(qelCountRecs(db, "absent"), 0);
    QelRecord *row = qelReadRec(db, "post", "4");
    ASSERT_NE(row, nullptr);
    // Field names are matched without regard to case. A field that holds null and a name that is
    // no column both give a null pointer, so the caller cannot tell the two apart here.
    EXPECT_STREQ(qelGetField(row, "TITLE"), "fourth");
    EXPECT_EQ(qelGetField(row, "views"), nullptr);
    EXPECT_EQ(qelGetField(row, "nothing"), nullptr);
    EXPECT_EQ(qelReadRec(db, "post", "2"), nullptr);
    // Positions count from 0 and are not ids: with four rows, position 3 is the last one and holds
    // id 11. Positions 4 and -1 lie just outside the range and give null.
    QelRecord *last = qelReadRecAt(db, "post", 3);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(qelGetField(last, "id"), "11");
    EXPECT_EQ(qelReadRecAt(db, "post", 4), nullptr);
    EXPECT_EQ(qelReadRecAt(db, "post", -1), nullptr);
    // A record read can be changed and written back.
    EXPECT_EQ(qelSetField(last, "title", "eleven"), 0);
    // The record still carries the id it was read with, so this rewrites row 11 instead of
    // inserting a new row.
    EXPECT_EQ(qelUpdateRec(db, last), 0);
    EXPECT_EQ(cells(db, "post")[3], (Texts{"11", "eleven", "(null)"}));
}

TEST_P(QelProviderTest, RecordsThatCannotBeWrittenChangeNothing) {
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "kept"}}), 0);
    // "title" is a valid field, but one unknown name refuses the whole record. The final check on
    // "post" would show an extra row if the known part had been stored.
    EXPECT_EQ(insertRow(db, "post", {{"title", "x"}, {"nothing", "y"}}), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(insertRow(db, "absent", {{"title", "x"}}), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(insertRow(db, "", {{"title", "x"}}), QEL_ERR_BAD_ARGS);
    ASSERT_EQ(qelAddTable(db, "empty"), 0);
    EXPECT_LT(insertRow(db, "empty", {}), 0);  // a table without columns holds no rows

    // A record belongs to the database that made it.
    QelDatabase *other = openOther("other", QEL_CREATE);
    ASSERT_NE(other, nullptr);
    // The table name and the field both fit "post" in db, which leaves the record's owner as the
    // reason for the refusal.
    QelRecord *foreign = qelCreateRec(other, "post");
    qelSetField(foreign, "title", "x");
    EXPECT_EQ(qelUpdateRec(db, foreign), QEL_ERR_BAD_ARGS);
    qelClose(other);

    // Key values are unique: an insert that repeats one is refused.
    ASSERT_EQ(qelAddTable(db, "code"), 0);
    // This table has no id column; its key is a text the caller supplies. A repeated key is an
    // error here, whereas a repeated id in "post" means an update.
    ASSERT_EQ(qelAddColumn(db, "code", "code", QEL_TYPE_STRING, QEL_KEY), 0);
    ASSERT_EQ(qelAddColumn(db, "code", "label", QEL_TYPE_STRING, 0), 0);
    EXPECT_EQ(insertRow(db, "code", {{"code", "a"}, {"label", "one"}}), 0);
    EXPECT_EQ(insertRow(db, "code", {{"code", "a"}, {"label", "two"}}), QEL_ERR_EXISTS);
    // The label repeats "one" on purpose. It is allowed while label is no key, and it is what
    // makes the later attempt to turn label into a key fail.
    EXPECT_EQ(insertRow(db, "code", {{"code", "b"}, {"label", "one"}}), 0);
    // Making a column with repeated values the key fails and leaves it as it was.
    EXPECT_EQ(qelChangeColumn(db, "code", "code", QEL_TYPE_STRING, 0), 0);
    // "code" has given up its key flag just before, so the repeated labels are what stands in the
    // way and not a second key.
    EXPECT_LT(qelChangeColumn(db, "code", "label", QEL_TYPE_STRING, QEL_KEY), 0);
    // A third "one" is accepted, which shows that the failed change did not leave label half
    // turned into a key.
    EXPECT_EQ(insertRow(db, "code", {{"code", "c"}, {"label", "one"}}), 0);

    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "kept"}}));
    EXPECT_EQ(cells(db, "code"), (Cells{{"a", "one"}, {"b", "one"}, {"c", "one"}}));
}

// The titles go in unsorted and with a repeat, so an order taken from the values would differ from
// the order of insertion.
TEST_P(QelProviderTest, RowsComeBackInStoredOrder) {
    makeTable(db, "post", {"title"});
    for (const char *title : {"b", "a", "c", "a"})
        ASSERT_EQ(insertRow(db, "post", {{"title", title}}), 0);
    // An update done as a removal followed by an insert at the end would put row 1 after row 4.
    ASSERT_EQ(insertRow(db, "post", {{"id", "1"}, {"title", "z"}}), 0);  // updates keep the place
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "z"}, {"2", "a"}, {"3", "c"}, {"4", "a"}}));
    EXPECT_EQ(qelReadTable(db, "absent"), nullptr);
    EXPECT_EQ(qelReadTable(db, ""), nullptr);
}

TEST_P(QelProviderTest, ChangingAColumnKeepsItsValuesAndTheNumbering) {
    makeTable(db, "post", {"title", "views"});
    for (const char *views : {"12", "7", "30"})
        ASSERT_EQ(insertRow(db, "post", {{"title", "t"}, {"views", views}}), 0);
    // Removing the highest row before the changes means that no remaining row shows that 3 was
    // used. The insert after them must still get 4, so the count itself has to survive the column
    // changes.
    ASSERT_EQ(qelRemoveRec(db, "post", "3"), 0);

    EXPECT_EQ(qelChangeColumn(db, "post", "views", QEL_TYPE_INT, QEL_INDEX), 0);
    EXPECT_EQ(qelChangeColumn(db, "post", "title", QEL_TYPE_TEXT, 0), 0);
    // The numbering column is changed as well, to the definition it should already have, since
    // this is the change most likely to restart the count.
    EXPECT_EQ(qelChangeColumn(db, "post", "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY),
              0);
    EXPECT_EQ(columnNames(db, "post"), (Texts{"id", "title", "views"}));
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "t", "12"}, {"2", "t", "7"}}));
    std::string id;
    ASSERT_EQ(insertRow(db, "post", {{"title", "after"}}, &id), 0);
    EXPECT_EQ(id, "4");

    // A column added later is null in the rows before it; a new
    // auto-increment column numbers them.
    EXPECT_EQ(qelAddColumn(db, "post", "note", QEL_TYPE_STRING, 0), 0);
    EXPECT_EQ(qelAddColumn(db, "post", "serial", QEL_TYPE_INT, QEL_AUTO_INC), 0);
    // Cells follow column order: id 0, title 1, views 2, note 3, serial 4. The serials need only
    // be set and differ between neighbouring rows; their exact values are left open.
    Cells rows = cells(db, "post");
    // This must stop the test when it fails, because the checks below index three rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][3], "(null)");
    EXPECT_NE(rows[0][4], "(null)");
    EXPECT_NE(rows[0][4], rows[1][4]);
    EXPECT_NE(rows[1][4], rows[2][4]);
}

TEST_P(QelProviderTest, ChangesOutsideABatchAreOnDiskAtOnce) {
    // The migration runner applies a migration and records it without saving.
    makeTable(db, "post", {"title"});
    // Nothing here calls qelSave, and closing does not write pending changes, so the row can only
    // be found again if the insert itself wrote it.
    ASSERT_EQ(insertRow(db, "post", {{"title", "kept"}}), 0);
    reopen();
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "kept"}}));
    ASSERT_EQ(qelRemoveTable(db, "post"), 0);
    reopen();
    EXPECT_EQ(qelReadTable(db, "post"), nullptr);
}

TEST_P(QelProviderTest, BatchedChangesWaitForSave) {
    // The flag is set on the open database itself and governs the calls that follow; clearing it
    // further down ends the batch the same way.
    db->flags |= QEL_BATCH;
    makeTable(db, "post", {"title"});
    ASSERT_EQ(insertRow(db, "post", {{"title", "saved"}}), 0);
    ASSERT_EQ(qelSave(db), 0);
    ASSERT_EQ(qelSave(db), 0);  // nothing pending
    ASSERT_EQ(insertRow(db, "post", {{"title", "lost"}}), 0);
    // A new table is left pending next to a new row, so both a schema change and a data change
    // have to vanish on closing.
    makeTable(db, "draft", {});
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "saved"}, {"2", "lost"}}));  // visible before saving
    reopen();                                                              // closing discards them
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "saved"}}));
    EXPECT_EQ(qelReadTable(db, "draft"), nullptr);

    // A change made after the batch ends writes what the batch left pending.
    db->flags |= QEL_BATCH;
    ASSERT_EQ(qelAddTable(db, "pending"), 0);
    db->flags &= ~QEL_BATCH;
    // This call runs outside a batch and writes at once. It has to take the pending table along,
    // as no save comes before the reopening.
    ASSERT_EQ(qelAddTable(db, "direct"), 0);
    reopen();
    EXPECT_NE(qelReadTable(db, "pending"), nullptr);
    EXPECT_NE(qelReadTable(db, "direct"), nullptr);
}

TEST_P(QelProviderTest, SavedDataReadsTheSameAfterReopening) {
    db->flags |= QEL_BATCH;
    makeTable(db, "post", {"title", "body"});
    ASSERT_EQ(qelAddColumn(db, "post", "score", QEL_TYPE_FLOAT, 0), 0);
    // The column name is also an SQL keyword, so a store that speaks SQL must quote it.
    ASSERT_EQ(qelAddColumn(db, "post", "when", QEL_TYPE_DATE, 0), 0);
    ASSERT_EQ(insertRow(db, "post",
                        {{"title", "a"}, {"body", "x"}, {"score", "1.5"}, {"when", "2024-05-01"}}),
              0);
    // body and when are left out to check that nulls survive the file. Both scores, 1.5 and -2.25,
    // are exact in binary, so no rounding can blur the comparison.
    ASSERT_EQ(insertRow(db, "post", {{"title", "b"}, {"score", "-2.25"}}), 0);
    makeTable(db, "tag", {"name"});
    ASSERT_EQ(insertRow(db, "tag", {{"name", "c"}}), 0);
    ASSERT_EQ(qelSave(db), 0);
    // The cells are kept from before the reopening and compared with those after it. The literal
    // values are checked too, because a value wrong in the same way both times would pass the
    // first comparison.
    Cells posts = cells(db, "post"), tags = cells(db, "tag");
    reopen();
    EXPECT_EQ(columnNames(db, "post"), (Texts{"id", "title", "body", "score", "when"}));
    EXPECT_EQ(cells(db, "post"), posts);
    EXPECT_EQ(cells(db, "post"), (Cells{{"1", "a", "x", "1.5", "2024-05-01"},
                                        {"2", "b", "(null)", "-2.25", "(null)"}}));
    EXPECT_EQ(cells(db, "tag"), tags);
    std::string id;
    // With two rows saved the next number is 3, so the count must come back from the store along
    // with the rows.
    ASSERT_EQ(insertRow(db, "post", {{"title", "c"}}, &id), 0);
    EXPECT_EQ(id, "3");
}

TEST_P(QelProviderTest, HostileNamesAreStoredAsNames) {
    // "x" is the table the names below try to drop or empty. Its one row must still be there after
    // each round of calls.
    makeTable(db, "x", {"v"});
    ASSERT_EQ(insertRow(db, "x", {{"v", "sentinel"}}), 0);
    // The names contain the quoting characters of several SQL dialects, alone, doubled and
    // unbalanced. The last one is split into pieces because a hex escape takes in all hex digits
    // that follow: written in one piece, the "c" after \xaf would become part of the escape.
    const char *names[] = {
        "\"; DROP TABLE x; --",
        "x'); DELETE FROM x; --",
        "a\"b\"\"c",
        "semi;colon",
        "[bracket]",
        "`tick`",
        "with space",
        "dot.ted.name",
        "'",
        "\"",
        "x\"",
        "\xc3\xbc"
        "n"
        "\xc3\xaf"
        "c"
        "\xc3\xb6"
        "de",
    };
    // Each name serves as table name, column name and value, so one round takes it through adding,
    // inserting and changing.
    for (const char *name : names) {
        ASSERT_EQ(qelAddTable(db, name), 0) << name;
        ASSERT_EQ(qelAddColumn(db, name, "id", QEL_TYPE_INT, 7), 0) << name;
        ASSERT_EQ(qelAddColumn(db, name, name, QEL_TYPE_STRING, QEL_INDEX), 0) << name;
        ASSERT_EQ(insertRow(db, name, {{name, name}}), 0) << name;
        // The row is already stored when its column changes, so the value has to survive the
        // change under the awkward name too.
        ASSERT_EQ(qelChangeColumn(db, name, name, QEL_TYPE_TEXT, QEL_INDEX), 0) << name;
    }
    // The first pass reads through the database that made the tables. The reopening at its end
    // makes the second pass read what was stored.
    for (int pass = 0; pass < 2; pass++) {
        for (const char *name : names) {
            EXPECT_EQ(columnNames(db, name), (Texts{"id", name})) << name;
            EXPECT_EQ(cells(db, name), (Cells{{"1", name}})) << name;
            EXPECT_EQ(qelAddTable(db, name), QEL_ERR_EXISTS) << name;
        }
        EXPECT_EQ(cells(db, "x"), (Cells{{"1", "sentinel"}}));
        reopen();
    }
    // The removing calls take names as well. The two used here carry a DROP and a DELETE aimed at
    // "x", which is why "x" is checked once more afterwards.
    ASSERT_EQ(qelRemoveRec(db, names[0], "1"), 0);
    ASSERT_EQ(qelRemoveTable(db, names[1]), 0);
    EXPECT_EQ(cells(db, names[0]), Cells{});
    EXPECT_EQ(cells(db, "x"), (Cells{{"1", "sentinel"}}));
}

TEST_P(QelProviderTest, ValuesComeBackByteForByte) {
    std::string awkward = "it's \"quoted\" \\ back; -- DROP TABLE x;\n\ttab\r";
    std::string control;
    // Covers the control characters 0x01 to 0x1f; the zero byte has a value of its own below.
    for (int c = 1; c < 0x20; c++) control += static_cast<char>(c);
    std::string high;
    for (int c = 0x7f; c < 0x100; c++) high += static_cast<char>(c);  // not valid UTF-8
    // Grows in whole lines of 25 bytes until it reaches 1 MiB (1048576 bytes), so it ends at
    // 1048600 bytes and never in the middle of a two-byte character.
    std::string large;
    while (large.size() < (1 << 20)) large += "\xc3\xbc line of a large value\n";
    // The length is given because building from the pointer alone would stop at the zero byte and
    // keep just "a".
    std::string nul("a\0b", 3);
    // PostgreSQL text holds valid UTF-8 without NUL bytes only: there such a
    // value is refused as a bad argument, and only a blob keeps it.
    bool utf8Text = provider() == "pdb";
    ASSERT_EQ(qelAddTable(db, "v"), 0);
    ASSERT_EQ(qelAddColumn(db, "v", "id", QEL_TYPE_INT, 7), 0);
    // Each column is named after its type, which is where the field names "string", "text" and
    // "blob" in the writes come from.
    for (int type : {QEL_TYPE_STRING, QEL_TYPE_TEXT, QEL_TYPE_BLOB}) {
        ASSERT_EQ(qelAddColumn(db, "v", qelGetTypeString(type), type, 0), 0);
    }
    // Written through the C++ record, which can hold NUL bytes.
    auto write = [&](const std::vector<std::pair<std::string, std::string>> &fields) {
        QelRecord *rec = qelCreateRec(db, "v");
        // Fields are appended directly, since qelSetField is handed a C string, which ends at its
        // first zero byte.
        for (const auto &[name, value] : fields) rec->row.fields.push_back({name, value});
        int result = qelUpdateRec(db, rec);
        qelFreeRec(db, rec);
        return result;
    };
    Cells expected;
    for (const std::string &value : {awkward, control, large, std::string(), high, nul}) {
        // False only on pdb and only for the two values that are not acceptable text there; the
        // other providers must keep all of them in all three columns.
        bool textKeeps = !utf8Text || (value != high && value != nul);
        if (textKeeps) {
            ASSERT_EQ(write({{"string", value}, {"text", value}, {"blob", value}}), 0);
            // The size is read before the row is appended, so the first value expects id "1", the
            // second "2" and so on.
            expected.push_back({std::to_string(expected.size() + 1), value, value, value});
        } else {
            // Each text column is tried by itself, so that one refusal cannot hide that the other
            // column would have accepted the value.
            EXPECT_EQ(write({{"string", value}}), QEL_ERR_BAD_ARGS);
            EXPECT_EQ(write({{"text", value}}), QEL_ERR_BAD_ARGS);
            ASSERT_EQ(write({{"blob", value}}), 0);
            // The empty id means that the number is not known in advance; it is taken from the row
            // read back, while the other cells are still compared.
            expected.push_back({"", "(null)", "(null)", value});
        }
    }
    Cells rows = cells(db, "v");
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); i++) {
        if (expected[i][0].empty()) expected[i][0] = rows[i][0];  // a refused write may use a number
        EXPECT_EQ(rows[i], expected[i]) << "row " << i;
    }
    // By now expected holds the actual ids, so the rows read after reopening must match in their
    // numbers as well as in their bytes.
    reopen();
    EXPECT_EQ(cells(db, "v"), expected);
}

// Typed columns are where the providers differ: each row gives what a value
// written reads back as on mdb, sdb and pdb ("refused" for
// QEL_ERR_BAD_ARGS). The differences are the ones docs/database.md lists.
TEST_P(QelProviderTest, TypedValuesReadBackAsEachProviderKeepsThem) {
    struct Row {
        int type;
        const char *written, *mdb, *sdb, *pdb;
    } rows[] = {
        {QEL_TYPE_INT, "42", "42", "42", "42"},
        {QEL_TYPE_INT, "-7", "-7", "-7", "-7"},
        {QEL_TYPE_INT, "abc", "abc", "abc", "refused"},
        {QEL_TYPE_FLOAT, "1.5", "1.5", "1.5", "1.5"},
        {QEL_TYPE_FLOAT, "3", "3", "3.0", "3"},
        {QEL_TYPE_BOOL, "1", "1", "1", "1"},
        {QEL_TYPE_BOOL, "true", "true", "true", "1"},
        {QEL_TYPE_BOOL, "0", "0", "0", "0"},
        {QEL_TYPE_DATE, "2024-05-01", "2024-05-01", "2024-05-01", "2024-05-01"},
        {QEL_TYPE_DATE, "2024-05-01 10:30:00", "2024-05-01 10:30:00", "2024-05-01 10:30:00",
         "2024-05-01 10:30:00"},
        {QEL_TYPE_DATE, "2024-05-01T10:30", "2024-05-01T10:30", "2024-05-01T10:30",
         "2024-05-01 10:30:00"},
        {QEL_TYPE_DATE, "soon", "soon", "soon", "refused"},
    };
    for (const Row &row : rows) {
        std::string table = std::string("t_") + qelGetTypeString(row.type);
        // Rows of one type share a table: the first int row creates "t_int" and the next two find
        // it there. A null result from reading is what tells that the table is missing.
        if (!qelReadTable(db, table)) {
            ASSERT_EQ(qelAddTable(db, table.c_str()), 0);
            ASSERT_EQ(qelAddColumn(db, table.c_str(), "id", QEL_TYPE_INT, 7), 0);
            ASSERT_EQ(qelAddColumn(db, table.c_str(), "v", row.type, 0), 0);
        }
        // Picks the column of the running provider; a provider that is neither mdb nor sdb is held
        // to the pdb column. For the float "3" that gives "3" on mdb, "3.0" on sdb and "3" on pdb.
        std::string expected = provider() == "mdb" ? row.mdb : provider() == "sdb" ? row.sdb : row.pdb;
        std::string id;
        int result = insertRow(db, table.c_str(), {{"v", row.written}}, &id);
        if (expected == "refused") {
            EXPECT_EQ(result, QEL_ERR_BAD_ARGS) << table << " " << row.written;
            continue;
        }
        ASSERT_EQ(result, 0) << table << " " << row.written;
        // The row is fetched by the id its insert gave, because the shared table may already hold
        // earlier values of the same type.
        QelRecord *read = qelReadRec(db, table.c_str(), id.c_str());
        ASSERT_NE(read, nullptr) << table << " " << row.written;
        EXPECT_STREQ(qelGetField(read, "v"), expected.c_str()) << table << " " << row.written;
        qelFreeRec(db, read);
    }
}

/// The providers that keep a database in a file.
class QelFileProviderTest : public QelProviderTest {};

TEST_P(QelFileProviderTest, OpenRefusesWhatItCannotUse) {
    EXPECT_STREQ(db->provider, provider().c_str());
    EXPECT_EQ(std::string(db->path), file());
    EXPECT_EQ(db->flags, QEL_CREATE);
    EXPECT_TRUE(std::filesystem::is_regular_file(file()));  // made at once, with its directory

    std::string other = provider() == "mdb" ? "sdb" : "mdb";
    // Makes a proper database of the other file provider. Opening it with the provider under test
    // has to fail although the file itself is in order.
    QelDatabase *otherDb = qelOpen(dir.join("other"), other, QEL_CREATE);
    ASSERT_NE(otherDb, nullptr);
    qelClose(otherDb);
    dir.write("garbage", "this is not a database\n");
    dir.write("plain/file", "");
    struct Case {
        std::string path, provider;
        int flags;
    } cases[] = {
        {dir.join("missing"), provider(), 0},           // missing, not created
        {dir.join("new"), "xdb", QEL_CREATE},           // unknown provider
        {dir.join("garbage"), provider(), QEL_CREATE},  // not a database
        {dir.join("other"), provider(), 0},             // the other provider's file
        {dir.join("plain/file/app.db"), provider(),
         QEL_CREATE},                        // a file where a directory must be
        {dir.path, provider(), QEL_CREATE},  // a directory
        {"", provider(), QEL_CREATE},
    };
    for (const Case &c : cases) {
        QelDatabase *opened = qelOpen(c.path, c.provider, c.flags);
        EXPECT_EQ(opened, nullptr) << c.path << " " << c.provider;
        // The expected result is null, so this also relies on qelClose accepting null.
        qelClose(opened);
    }
    // A refused open leaves nothing behind, neither for a missing file nor for an unknown provider
    // with QEL_CREATE. The file with foreign content keeps its bytes.
    EXPECT_FALSE(dir.exists("missing"));
    EXPECT_FALSE(dir.exists("new"));
    EXPECT_EQ(dir.read("garbage"), "this is not a database\n");
}

TEST_P(QelProviderTest, SharedPointerClosesTheDatabase) {
    std::shared_ptr<QelDatabase> shared = qelShare(openOther("shared", QEL_CREATE));
    ASSERT_NE(shared, nullptr);
    shared->flags |= QEL_BATCH;
    EXPECT_EQ(qelAddTable(shared.get(), "post"), 0);
    shared.reset();  // closed without saving: the batch is gone
    // Null in gives null out, so the result of a failed open can be passed on without a check in
    // between.
    EXPECT_EQ(qelShare(nullptr), nullptr);
    // Opened without QEL_CREATE, this succeeds only if the first open really made the database;
    // what is missing is just the unsaved table.
    QelDatabase *again = openOther("shared", 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(qelReadTable(again, "post"), nullptr);
    qelClose(again);
}

INSTANTIATE_TEST_SUITE_P(Providers, QelProviderTest, allProviders(), providerName);
// The derived suite runs only the tests declared under its own name, not those of its base. pdb is
// left out because these tests need a file to look at.
INSTANTIATE_TEST_SUITE_P(Providers, QelFileProviderTest, testing::Values("mdb", "sdb"), providerName);

}  // namespace
