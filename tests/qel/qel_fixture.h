// Support for the database tests: a database file in a temporary directory,
// opened with the provider a test runs for, and compact views of tables.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qel/database.h"
#include "support/pdb_cluster.h"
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

/// A database of the test's provider, created fresh for each test: a file
/// at <tmp>/db/app.<provider> for "mdb" and "sdb", a schema of its own in the
/// test cluster for "pdb".
class QelProviderTest : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (provider() == "pdb") {
            PDB_REQUIRE_CLUSTER(cluster);
            schema = std::make_unique<PdbSchema>(cluster);
            ASSERT_TRUE(schema->ok()) << "cannot reach the PostgreSQL cluster at " << cluster;
        }
        db = open(QEL_CREATE);
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override { qelClose(db); }

    std::string provider() const { return GetParam(); }
    std::string file() const { return dir.join("db/app." + provider()); }
    /// What qelOpen takes for the test's database: a file path or a URL.
    std::string target() const { return schema ? schema->target : file(); }
    QelDatabase *open(int flags) const { return qelOpen(target(), provider(), flags); }
    /// Another database of the same provider, `name` telling them apart.
    QelDatabase *openOther(const std::string &name, int flags) {
        if (provider() != "pdb") return qelOpen(dir.join(name + "." + provider()), provider(), flags);
        auto &other = others[name];
        if (!other) other = std::make_unique<PdbSchema>(cluster);
        return qelOpen(other->target, provider(), flags);
    }
    /// Closes without saving and opens the file again.
    void reopen() {
        qelClose(db);
        db = open(0);
        ASSERT_NE(db, nullptr);
    }

    TempDir dir;
    std::string cluster;                // "pdb" only: the cluster's URL
    std::unique_ptr<PdbSchema> schema;  // "pdb" only
    std::map<std::string, std::unique_ptr<PdbSchema>> others;
    QelDatabase *db = nullptr;
};

/// Every provider, for the tests that hold for all of them.
inline auto allProviders() {
    return testing::Values("mdb", "sdb", "pdb");
}

inline std::string providerName(const testing::TestParamInfo<std::string> &info) {
    return info.param;
}
