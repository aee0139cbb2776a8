// The statement layer of the "sdb" provider: prepared SQLite statements and
// the per-connection cache that keeps them prepared by their SQL text. It
// knows nothing of tables or the provider's catalogue.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "rux/strings.h"

class SdbStatementCache;

/// A prepared statement, finalized when it goes out of scope; one taken from
/// a cache goes back to it, reset, instead.
class SdbStatement {
  public:
    SdbStatement(sqlite3 *db, const std::string &sql);
    SdbStatement(SdbStatementCache &cache, const std::string &sql);
    ~SdbStatement();
    SdbStatement(const SdbStatement &) = delete;
    SdbStatement &operator=(const SdbStatement &) = delete;

    /// False when the statement did not prepare (the reason is logged).
    bool prepared() const { return stmt_ != nullptr; }
    /// Binds parameter `index` (from 1): null, text, or the bytes as a blob.
    void bind(int index, const Text &value, bool blob = false);
    void bind(int index, int64_t value);
    /// SQLITE_ROW, SQLITE_DONE or an error code (SQLITE_ERROR when the
    /// statement did not prepare).
    int step();
    /// Steps to the end; true when no step failed.
    bool run();
    /// A column of the current row; null for SQL NULL.
    Text text(int index) const;
    int64_t integer(int index) const;
    /// Resets it for another run with the same bindings.
    void reset();

  private:
    sqlite3_stmt *stmt_ = nullptr;
    SdbStatementCache *cache_ = nullptr;  // set when stmt_ belongs to the cache
};

/// Statements a connection runs again and again (the reads of a page, one
/// insert per record, the savepoints around each change), kept prepared by
/// their text so that the same SQL is compiled once per connection. A
/// statement in use is never handed out twice; a text met while its
/// statement is busy, or past the size bound, gets a statement of its own.
class SdbStatementCache {
  public:
    explicit SdbStatementCache(sqlite3 *db) : db_(db) {}
    ~SdbStatementCache() { clear(); }
    SdbStatementCache(const SdbStatementCache &) = delete;
    SdbStatementCache &operator=(const SdbStatementCache &) = delete;

    sqlite3 *db() const { return db_; }
    /// The cached statement of `sql`, marked busy; null when it is busy,
    /// cannot be cached or does not prepare (the caller prepares its own).
    sqlite3_stmt *take(const std::string &sql);
    /// Resets a statement that `take` gave and makes it available again.
    void give(sqlite3_stmt *stmt);
    /// Finalizes every statement; none may be in use.
    void clear();
    /// Forgets every statement without finalizing it: they belong to a
    /// connection this process must not touch (one made before a fork).
    void abandon();

  private:
    struct Entry {
        sqlite3_stmt *stmt;
        bool busy;
    };
    static constexpr size_t kLimit = 128;
    sqlite3 *db_;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<sqlite3_stmt *, Entry *> byStatement_;
};
