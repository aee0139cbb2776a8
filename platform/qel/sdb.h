// The "sdb" provider on SQLite. Table and column names only ever reach SQL
// as quoted identifiers and values only as bound parameters, so no name or
// value can change a statement. SQLite keeps no column flags and cannot
// create a table without columns, so the provider records the schema it was
// given in two tables of its own, "_QelTables" and "_QelColumns"; a table's
// SQL table exists from its first column on.
//
// Layers, each using only those above it: sdb_statement (prepared
// statements), sdb_catalog (what a table is), sdb_connection (connections,
// their caches, the pool of readers), then the store: sdb.cc (opening,
// transactions, writes), sdb_read.cc (reads and queries), sdb_schema.cc
// (schema changes).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/sdb_connection.h"
#include "qel/sdb_write_lock.h"
#include "qel/store.h"

/// An open SQLite database; changes run in a transaction that stays open
/// across a batch and is committed by save.
class SdbStore : public QelStore {
  public:
    /// `file` is what SQLite opens, with `flags` (SQLITE_OPEN_URI for a URI).
    /// `writeLock` orders the writers of every process; null leaves that to
    /// SQLite's busy waiting.
    SdbStore(std::string file, int flags, std::unique_ptr<SdbConnection> writer,
             std::unique_ptr<SdbWriteLock> writeLock)
        : file_(std::move(file)), flags_(flags), writer_(std::move(writer)),
          readers_(std::make_shared<SdbReaders>(file_, flags_)), writeLock_(std::move(writeLock)) {}
    ~SdbStore() override { leaveQueue(); }

    int beginChange(bool persist) override;
    int endChange(int result, bool persist) override;
    int save() override;
    void discard() override;
    int beginTransaction() override;
    int commitTransaction() override;
    void rollbackTransaction() override;
    bool readsNeedLock() const override { return readsOwnChanges(); }

    int addTable(const std::string &table) override;
    int removeTable(const std::string &table) override;
    int addColumn(const std::string &table, const QelColumn &column) override;
    int changeColumn(const std::string &table, const QelColumn &column) override;
    int removeColumn(const std::string &table, const std::string &column) override;

    int updateRecord(QelRecord &record) override;
    int removeRecord(const std::string &table, const std::string &id) override;

    std::shared_ptr<QelGrid> readTable(const std::string &table) override;
    std::optional<std::vector<QelColumn>> readColumns(const std::string &table) override;
    std::optional<std::vector<QelColumn>> rememberedColumns(const std::string &table) override;
    std::optional<QelRow> readRow(const std::string &table, const std::string &id) override;
    std::optional<QelRow> readRowAt(const std::string &table, int64_t index) override;
    int64_t countRows(const std::string &table) override;
    std::unique_ptr<QelCursor> query(const QelQueryShape &shape, int *error) override;
    int64_t countQuery(const QelQueryShape &shape) override;

  private:
    sqlite3 *db() const { return writer_->db(); }
    SdbStatementCache &statements() { return writer_->statements(); }
    bool exec(const std::string &sql);
    /// Runs one statement of transaction control through the cache.
    bool control(const std::string &sql);
    /// Opens the write transaction when none is open, first replacing a
    /// connection inherited through fork; false when it cannot be had.
    /// `queue`: wait in line on the write lock first, for a transaction
    /// that this thread ends (a batch, which any thread may save, is left
    /// to SQLite's own waiting).
    bool openWrite(bool queue);
    /// Gives the write lock back once the transaction it was taken for ends.
    void leaveQueue();
    /// True when this thread has the write transaction open: its reads must
    /// see what it has not committed yet, so they go through the writer.
    bool readsOwnChanges() const {
        return writing_.load() && writerThread_.load() == std::this_thread::get_id();
    }
    /// Marks the write transaction open or closed (after each transaction
    /// statement).
    void noteWriting();
    /// Runs `read` on the connection this thread reads through: the writer
    /// inside this thread's own transaction, else a reader of the pool.
    /// `failed` is the result when no connection can be had.
    template <class Read>
    auto reading(decltype(std::declval<Read>()(std::declval<SdbConnection &>())) failed, Read read)
        -> decltype(read(std::declval<SdbConnection &>()));
    /// The table as the write transaction sees it.
    std::optional<SdbTable> lookup(const std::string &name);
    bool ensureOwnTables();
    bool adopt(const SdbTable &table);
    bool createTable(const std::string &name, const std::vector<QelColumn> &columns);
    bool createIndexes(const std::string &name, const std::vector<QelColumn> &columns);
    bool rebuild(const SdbTable &table, const std::vector<QelColumn> &columns);
    bool fillAutoColumn(const SdbTable &table, const QelColumn &column);
    std::optional<int64_t> nextNumber(const SdbTable &table, const QelColumn &column);

    std::string file_;
    int flags_;
    std::unique_ptr<SdbConnection> writer_;
    std::shared_ptr<SdbReaders> readers_;  // shared with the cursors still open
    bool begunHere_ = false;  // this change opened the transaction
    bool txOpened_ = false;   // the open transaction opened the SQLite transaction
    std::atomic<bool> writing_{false};  // the writer's transaction is open
    std::atomic<std::thread::id> writerThread_{};
    std::unique_ptr<SdbWriteLock> writeLock_;
    bool queued_ = false;        // the write lock is held for the open transaction
    uint64_t queuedIn_ = 0;      // by this process generation
};
