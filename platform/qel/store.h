// What a database provider implements. The public calls check their
// arguments, hold the database's lock and bracket every change with
// beginChange/endChange; a store only applies changes and reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/database.h"

/// How a filter compares a field with its value.
enum class QelOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, Like };

/// One condition of a query: the field, the operator and the value (null
/// only with Equal and NotEqual, where it means "is null" and "is not null").
struct QelFilter {
    std::string column;
    QelOp op = QelOp::Equal;
    Text value;
};

/// One key of a query's order.
struct QelOrder {
    std::string column;
    bool descending = false;
};

/// What a query asks for: the rows of a table that pass every filter, in
/// the order given and then in stored order, from `offset` on, at most
/// `limit` of them (every one when negative).
struct QelQueryShape {
    std::string table;
    std::vector<QelFilter> filters;
    std::vector<QelOrder> order;
    int64_t limit = -1;
    int64_t offset = 0;
};

/// The rows of a query, one at a time. A cursor owns what it reads through,
/// so it stays usable after its database is closed.
struct QelCursor {
    virtual ~QelCursor() = default;
    /// The next row: 1 with it in `row`, 0 at the end, or a negative error.
    virtual int next(QelRow &row) = 0;
};

/// A cursor over rows read already.
class QelRowsCursor : public QelCursor {
  public:
    explicit QelRowsCursor(std::vector<QelRow> rows) : rows_(std::move(rows)) {}
    int next(QelRow &row) override {
        if (at_ >= rows_.size()) return 0;
        row = std::move(rows_[at_++]);
        return 1;
    }

  private:
    std::vector<QelRow> rows_;
    size_t at_ = 0;
};

/// One provider's view of an open database file.
struct QelStore {
    virtual ~QelStore() = default;

    /// Brackets one change. With `persist` the change (and anything pending
    /// before it) must be durable when endChange succeeds; without it the
    /// change stays pending until save. A failed change leaves nothing behind.
    /// beginChange is negative when no change can start; endChange gives the
    /// change's final result.
    virtual int beginChange(bool persist) = 0;
    virtual int endChange(int result, bool persist) = 0;
    /// Makes every pending change durable; negative on failure.
    virtual int save() = 0;
    /// Drops pending changes (at close).
    virtual void discard() = 0;
    /// Takes (or gives back) the lock that keeps other processes' migration
    /// runs out while this one runs; negative when it cannot be had. Stores
    /// that one process owns at a time need none.
    virtual int lockRun(bool /*take*/) { return 0; }
    /// True when the next read on this thread must hold the database's lock
    /// (it reads through the connection that changes use); false when it
    /// reads through a connection of its own and may run beside others.
    virtual bool readsNeedLock() const { return true; }
    /// How many connections reads may use at once, for stores that keep
    /// several; others ignore it.
    virtual void setPoolSize(int /*size*/) {}

    /// A transaction groups changes so that they become durable together at
    /// commit, or not at all: rollback, or a crash before commit, leaves the
    /// database as it was at begin. Changes made inside it stay pending as in
    /// a batch; changes pending from a batch before begin are committed with
    /// it, and kept (still pending) by rollback. Transactions do not nest: the
    /// public calls refuse a second begin.
    virtual int beginTransaction() = 0;
    virtual int commitTransaction() = 0;
    virtual void rollbackTransaction() = 0;

    virtual int addTable(const std::string &table) = 0;
    virtual int removeTable(const std::string &table) = 0;
    virtual int addColumn(const std::string &table, const QelColumn &column) = 0;
    virtual int changeColumn(const std::string &table, const QelColumn &column) = 0;
    /// Drops a column and its values; QEL_ERR_NOT_FOUND when either is absent.
    virtual int removeColumn(const std::string &table, const std::string &column) = 0;

    /// Inserts or updates by "id"; fills the record with the values assigned.
    virtual int updateRecord(QelRecord &record) = 0;
    virtual int removeRecord(const std::string &table, const std::string &id) = 0;

    virtual std::shared_ptr<QelGrid> readTable(const std::string &table) = 0;
    /// The table's columns in order, with types and flags; nullopt when absent.
    virtual std::optional<std::vector<QelColumn>> readColumns(const std::string &table) = 0;
    /// The same as last looked up, which may lag behind another process's
    /// change (a query checks its field names against them, and asks again
    /// for a name they lack).
    virtual std::optional<std::vector<QelColumn>> rememberedColumns(const std::string &table) {
        return readColumns(table);
    }
    virtual std::optional<QelRow> readRow(const std::string &table, const std::string &id) = 0;
    virtual std::optional<QelRow> readRowAt(const std::string &table, int64_t index) = 0;
    /// Number of rows; QEL_ERR_NOT_FOUND when the table is absent.
    virtual int64_t countRows(const std::string &table) = 0;

    /// The rows of a query, or null with the reason in `error`:
    /// QEL_ERR_NOT_FOUND for a table or field that does not exist. This one
    /// filters and orders a whole-table read in memory.
    virtual std::unique_ptr<QelCursor> query(const QelQueryShape &shape, int *error);
    /// How many rows the query gives; negative as `error` above.
    virtual int64_t countQuery(const QelQueryShape &shape);
};

/// The rows of a whole table that a query selects, in its order (the
/// in-memory query of stores without one of their own); nullopt with the
/// reason in `error`.
std::optional<std::vector<QelRow>> qelSelectRows(const QelQueryShape &shape,
                                                 const std::vector<QelColumn> &columns,
                                                 std::vector<QelRow> rows, int *error);

/// Opens a provider's store; null (with the reason in `error`) on failure.
std::unique_ptr<QelStore> qelOpenMdbStore(const std::string &path, bool create, std::string *error);
std::unique_ptr<QelStore> qelOpenSdbStore(const std::string &path, bool create, std::string *error);
/// The "pdb" store's `path` is its URL without "pdb://"; `create` is unused
/// (the database must exist).
std::unique_ptr<QelStore> qelOpenPdbStore(const std::string &path, bool create, std::string *error);
/// The URL of a "pdb" database (its `path` above) as it may be shown: with
/// "pdb://" and without its password.
std::string pdbShownUrl(std::string_view path);

/// The "id" field of a row, or null.
inline Text qelRowId(const QelRow &row) {
    return qelGetFieldValue(row, "id");
}
