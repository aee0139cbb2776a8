// The "sdb" provider on SQLite. Table and column names only ever reach SQL
// as quoted identifiers and values only as bound parameters, so no name or
// value can change a statement. SQLite keeps no column flags and cannot
// create a table without columns, so the provider records the schema it was
// given in two tables of its own, "_QelTables" and "_QelColumns"; a table's
// SQL table exists from its first column on.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/store.h"

/// A name as an SQL identifier: in double quotes, inner quotes doubled.
std::string sdbQuote(std::string_view name);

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

  private:
    sqlite3_stmt *stmt_ = nullptr;
    SdbStatementCache *cache_ = nullptr;  // set when stmt_ belongs to the cache
};

/// Statements a store runs again and again (one insert per record, the
/// savepoints around each change), kept prepared by their text so a bulk
/// load does not compile the same SQL for every record. A statement in use
/// is never handed out twice; a text met while its statement is busy, or
/// past the size bound, gets a statement of its own.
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

  private:
    struct Entry {
        sqlite3_stmt *stmt;
        bool busy;
    };
    static constexpr size_t kLimit = 64;
    sqlite3 *db_;
    std::map<std::string, Entry, std::less<>> entries_;
};

/// What the provider knows of a table: its columns and whether its SQL table
/// exists. A table made outside the provider is "foreign" until a schema
/// change adopts it into the provider's own tables.
struct SdbTable {
    std::string name;  // as first spelled
    bool managed = false;
    bool physical = false;
    std::vector<QelColumn> columns;
};

/// An open SQLite database; changes run in a transaction that stays open
/// across a batch and is committed by save.
class SdbStore : public QelStore {
  public:
    explicit SdbStore(sqlite3 *db) : db_(db), statements_(db) {}
    ~SdbStore() override;

    int beginChange(bool persist) override;
    int endChange(int result, bool persist) override;
    int save() override;
    void discard() override;
    int beginTransaction() override;
    int commitTransaction() override;
    void rollbackTransaction() override;

    int addTable(const std::string &table) override;
    int removeTable(const std::string &table) override;
    int addColumn(const std::string &table, const QelColumn &column) override;
    int changeColumn(const std::string &table, const QelColumn &column) override;
    int removeColumn(const std::string &table, const std::string &column) override;

    int updateRecord(QelRecord &record) override;
    int removeRecord(const std::string &table, const std::string &id) override;

    std::shared_ptr<QelGrid> readTable(const std::string &table) override;
    std::optional<std::vector<QelColumn>> readColumns(const std::string &table) override;
    std::optional<QelRow> readRow(const std::string &table, const std::string &id) override;
    std::optional<QelRow> readRowAt(const std::string &table, int64_t index) override;
    int64_t countRows(const std::string &table) override;

  private:
    bool exec(const std::string &sql);
    /// Runs one statement of transaction control through the cache.
    bool control(const std::string &sql);
    /// The table as the schema describes it; within the store's (write)
    /// transaction a table once read is remembered until the schema changes
    /// or the transaction ends.
    std::optional<SdbTable> lookup(const std::string &name);
    std::optional<SdbTable> readSchema(const std::string &name);
    bool hasTable(const char *name);
    bool ensureOwnTables();
    bool adopt(const SdbTable &table);
    bool createTable(const std::string &name, const std::vector<QelColumn> &columns);
    bool createIndexes(const std::string &name, const std::vector<QelColumn> &columns);
    bool rebuild(const SdbTable &table, const std::vector<QelColumn> &columns);
    bool fillAutoColumn(const SdbTable &table, const QelColumn &column);
    std::optional<int64_t> nextNumber(const SdbTable &table, const QelColumn &column);
    std::optional<QelRow> selectRow(const SdbTable &table, const std::string &where,
                                    const Text &param, int64_t offset);

    sqlite3 *db_;
    SdbStatementCache statements_;  // cleared before db_ is closed
    bool begunHere_ = false;  // this change opened the transaction
    std::map<std::string, SdbTable> known_;  // by lower-case name; see lookup
    bool txOpened_ = false;   // the open transaction opened the SQLite transaction
};

/// The SQL type a column is declared with, and the type code of a declared
/// SQL type (for tables made outside the provider).
const char *sdbDeclaredType(int type);
int sdbTypeOfDeclared(std::string_view declared);

/// The name of a table's row identifier ("rowid", or an alias of it that no
/// column hides); null when the columns hide every alias.
Text sdbRowidName(const std::vector<QelColumn> &columns);
/// The column that SQLite numbers itself (the one INTEGER PRIMARY KEY), or -1.
int sdbRowidColumn(const std::vector<QelColumn> &columns);
/// Index of a named column (ASCII case ignored), or -1.
int sdbColumnIndex(const std::vector<QelColumn> &columns, std::string_view name);
