// The connections of the "sdb" provider. A store writes through one
// connection, one change at a time as SQLite wants; reads run on read-only
// connections taken from a pool, one per reader at a time, each in a
// transaction of its own (the database runs in WAL mode, so readers and the
// writer do not wait for each other). Every connection keeps its prepared
// statements and the tables it has looked up; the tables hold while
// SQLite's schema version does, which any process's schema change moves on.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qel/sdb_catalog.h"
#include "qel/table_cache.h"

class SdbConnection {
  public:
    /// Opens the file with SQLite's open flags; null with the reason in `error`.
    static std::unique_ptr<SdbConnection> open(const std::string &file, int flags,
                                               std::string *error);
    ~SdbConnection();
    SdbConnection(const SdbConnection &) = delete;
    SdbConnection &operator=(const SdbConnection &) = delete;

    sqlite3 *db() const { return db_; }
    SdbStatementCache &statements() { return statements_; }
    /// True for a connection this process made, false for one inherited
    /// through fork().
    bool ours() const;

    /// Starts a read transaction and checks the schema version in it;
    /// false when the database cannot be read.
    bool beginRead();
    /// Ends it.
    void endRead();
    /// Checks the schema version within the open transaction: the tables
    /// looked up under another version are forgotten.
    void followSchema();
    /// The table as the open transaction sees it, or null. Valid until the
    /// next lookup or forgetTables.
    const SdbTable *lookup(const std::string &name);
    /// The table as last looked up, without a transaction: it may lag
    /// behind a schema change. Null when none is remembered.
    const SdbTable *remembered(const std::string &name) const { return tables_.find(name); }
    /// Forgets the tables (after a schema change of this connection's own).
    void forgetTables() { tables_.clear(); }

  private:
    SdbConnection(sqlite3 *db, uint64_t generation) : db_(db), statements_(db), generation_(generation) {}

    sqlite3 *db_;
    SdbStatementCache statements_;  // cleared before db_ is closed
    uint64_t generation_;
    QelTableCache<SdbTable> tables_;  // physical tables, under one schema version
    std::optional<SdbTable> uncached_;  // the last table looked up that is not cached
};

/// The read-only connections of one database file, made as readers need
/// them and kept for the next reader.
class SdbReaders {
  public:
    /// `flags` are added to the read-only open (SQLITE_OPEN_URI for a URI).
    SdbReaders(std::string file, int flags) : file_(std::move(file)), flags_(flags) {}
    /// An idle connection of this process, or a new one; null (with the
    /// reason in `error`) when the file cannot be opened.
    std::unique_ptr<SdbConnection> take(std::string *error);
    void give(std::unique_ptr<SdbConnection> connection);
    /// The columns of the table as an idle connection last looked it up,
    /// with no read: they may lag behind a schema change.
    std::optional<std::vector<QelColumn>> rememberedColumns(const std::string &name);

  private:
    static constexpr size_t kIdleLimit = 64;
    std::string file_;
    int flags_;
    std::mutex lock_;
    std::vector<std::unique_ptr<SdbConnection>> idle_;
};

/// One read: a connection taken from the pool, in a read transaction from
/// start to end, given back when the lease ends. False when no connection
/// could be had.
class SdbReadLease {
  public:
    explicit SdbReadLease(std::shared_ptr<SdbReaders> readers);
    ~SdbReadLease();
    SdbReadLease(const SdbReadLease &) = delete;
    SdbReadLease &operator=(const SdbReadLease &) = delete;
    explicit operator bool() const { return connection_ != nullptr; }
    SdbConnection &operator*() const { return *connection_; }
    SdbConnection *operator->() const { return connection_.get(); }

  private:
    std::shared_ptr<SdbReaders> readers_;
    std::unique_ptr<SdbConnection> connection_;
};
