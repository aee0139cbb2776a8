// Support for the database tests: a database file in a temporary directory,
// opened with the provider a test runs for, and compact views of tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qel/database.h"
#include "support/quor_run.h"

using Cells = std::vector<std::vector<std::string>>;

/// A table's rows as texts, null as "(null)"; {{"(absent)"}} for no table.
inline Cells cells(QelDatabase *db, const std::string &table) {
    std::shared_ptr<QelGrid> grid = qelReadTable(db, table);
    if (!grid) return {{"(absent)"}};
    Cells out;
    for (const QelRow &row : grid->rows) {
        std::vector<std::string> texts;
        for (const QelField &field : row.fields) texts.push_back(field.value.value_or("(null)"));
        out.push_back(std::move(texts));
    }
    return out;
}

/// A table's column names; {"(absent)"} for no table.
inline std::vector<std::string> columnNames(QelDatabase *db, const std::string &table) {
    std::shared_ptr<QelGrid> grid = qelReadTable(db, table);
    return grid ? grid->columns : std::vector<std::string>{"(absent)"};
}

/// Writes a new record; gives qelUpdateRec's result and the id it got.
inline int insertRow(QelDatabase *db, const char *table,
                     const std::vector<std::pair<const char *, const char *>> &fields,
                     std::string *id = nullptr) {
    QelRecord *rec = qelCreateRec(db, table);
    if (!rec) return QEL_ERR_BAD_ARGS;
    for (const auto &[name, value] : fields) qelSetField(rec, name, value);
    int result = qelUpdateRec(db, rec);
    const char *given = qelGetField(rec, "id");
    if (id) *id = given ? given : "(null)";
    qelFreeRec(db, rec);
    return result;
}

/// A table with the identifier column (auto-increment, index, key) and
/// string columns.
inline void makeTable(QelDatabase *db, const char *table,
                      const std::vector<const char *> &columns) {
    ASSERT_EQ(qelAddTable(db, table), 0) << table;
    ASSERT_EQ(qelAddColumn(db, table, "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY), 0);
    for (const char *column : columns) {
        ASSERT_EQ(qelAddColumn(db, table, column, QEL_TYPE_STRING, 0), 0) << column;
    }
}

/// A database of the test's provider ("mdb" or "sdb") at <tmp>/db/app.<provider>,
/// created fresh for each test.
class QelProviderTest : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        db = open(QEL_CREATE);
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override { qelClose(db); }

    std::string provider() const { return GetParam(); }
    std::string file() const { return dir.join("db/app." + provider()); }
    QelDatabase *open(int flags) const { return qelOpen(file(), provider(), flags); }
    /// Closes without saving and opens the file again.
    void reopen() {
        qelClose(db);
        db = open(0);
        ASSERT_NE(db, nullptr);
    }

    TempDir dir;
    QelDatabase *db = nullptr;
};

inline std::string providerName(const testing::TestParamInfo<std::string> &info) {
    return info.param;
}
