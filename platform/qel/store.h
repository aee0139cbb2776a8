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
    virtual std::optional<QelRow> readRow(const std::string &table, const std::string &id) = 0;
    virtual std::optional<QelRow> readRowAt(const std::string &table, int64_t index) = 0;
    /// Number of rows; QEL_ERR_NOT_FOUND when the table is absent.
    virtual int64_t countRows(const std::string &table) = 0;
};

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
