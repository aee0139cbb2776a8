// The "pdb" provider on PostgreSQL through libpq. A database is named by a
// URL, "pdb://[user[:password]@]host[:port]/dbname[?param=value...]", which is
// libpq's own connection URI under another scheme; the password may also come
// from PGPASSWORD or ~/.pgpass, which libpq reads. Table and column names only
// ever reach SQL as quoted identifiers and values only as bound parameters.
// The schema is read from PostgreSQL's catalogs: a column's type, its key,
// index and identity are what the flags describe. Each table made here has a
// hidden identity column, "_qelOrder", that keeps rows in the order they were
// stored. One store holds one connection (pdb_pool.cc shares several among
// the threads of a process).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/store.h"
#include "qel/table_cache.h"

/// The hidden column that keeps the order in which rows were stored.
inline constexpr const char *PDB_ORDER_COLUMN = "_qelOrder";
/// The longest name PostgreSQL keeps whole (longer ones it would cut short).
inline constexpr size_t PDB_MAX_NAME = 63;

/// The result of one statement, cleared when it goes out of scope.
class PdbResult {
  public:
    explicit PdbResult(PGresult *result = nullptr) : result_(result) {}
    ~PdbResult() { PQclear(result_); }
    PdbResult(PdbResult &&other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    PdbResult &operator=(PdbResult &&other) noexcept;
    PdbResult(const PdbResult &) = delete;
    PdbResult &operator=(const PdbResult &) = delete;

    /// True when the statement ran (with or without rows).
    bool ok() const;
    /// True for the result of a statement that failed (not for no result).
    bool hasFailure() const { return result_ && !ok(); }
    /// The five-character SQLSTATE of a failure, or "".
    std::string state() const;
    int rows() const { return result_ ? PQntuples(result_) : 0; }
    /// Rows an INSERT, UPDATE or DELETE touched.
    const PGresult *get() const { return result_; }
    int64_t affected() const { return result_ ? std::strtoll(PQcmdTuples(result_), nullptr, 10) : 0; }
    /// A cell as text; null for SQL NULL.
    Text text(int row, int column) const;
    int64_t integer(int row, int column) const;

  private:
    PGresult *result_;
};

/// What the catalogs say of a table: its name, identity and columns.
struct PdbTable {
    std::string name;  // as stored
    std::string oid;
    bool ordered = false;  // has the hidden order column
    std::vector<QelColumn> columns;
};

/// An open PostgreSQL database on one connection; changes run in a
/// transaction that stays open across a batch and is committed by save.
class PdbStore : public QelStore {
  public:
    /// `remembers` keeps the tables looked up across calls (a reader's
    /// store, whose reads take each row's columns from the result itself);
    /// otherwise only within a transaction.
    PdbStore(PGconn *conn, std::string shown, bool remembers);
    ~PdbStore() override;

    int beginChange(bool persist) override;
    int endChange(int result, bool persist) override;
    int save() override;
    void discard() override;
    int lockRun(bool take) override;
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
    std::unique_ptr<QelCursor> query(const QelQueryShape &shape, int *error) override;
    int64_t countQuery(const QelQueryShape &shape) override;

    /// The columns as last looked up; may lag behind another process's change.
    std::optional<std::vector<QelColumn>> rememberedColumns(const std::string &table) override;
    /// True for a connection this process made (not one inherited by fork).
    bool ours() const;
    bool inTransaction() const;

  private:
    /// Runs one statement with its values bound; `binary` marks the values
    /// sent as raw bytes. Logs a failure.
    PdbResult run(const std::string &sql, const std::vector<Text> &values = {},
                  const std::vector<bool> &binary = {});
    /// Sends `ahead` (statements without values) and then `sql` in one
    /// round trip; the first failure is the result.
    PdbResult send(const std::vector<std::string> &ahead, const std::string &sql,
                   const std::vector<Text> &values, const std::vector<bool> &binary);
    /// Holds a statement without values back until the next one is sent.
    void defer(std::string statement);
    /// Ends the open transaction, keeping nothing of it.
    void rollbackAll();
    /// Re-establishes a connection found dropped, with a log line; false
    /// when it stays down.
    bool ready();
    /// Runs a read built from the table, looking the table up again and
    /// running it once more when the schema changed under it.
    template <class Read>
    auto withTable(const std::string &name, Read read)
        -> decltype(read(std::declval<const PdbTable &>(), std::declval<bool &>()));
    /// The rows of a result whose columns are the table's as the result
    /// names them (SELECT *), without the hidden order column; their names
    /// in `columns` when given.
    std::vector<QelRow> rowsOf(const PdbResult &result, std::vector<std::string> *columns = nullptr);
    std::string quote(std::string_view name);
    std::optional<PdbTable> lookup(const std::string &name);
    std::string selectList(const PdbTable &table);
    std::string orderBy(const PdbTable &table);
    /// A query's SELECT, or with `count` its count, and the values it
    /// binds; `error` is QEL_ERR_NOT_FOUND for a field the table lacks.
    struct QuerySql {
        std::string sql;
        std::vector<Text> values;
        std::vector<bool> binary;
        int error = 0;
    };
    QuerySql querySql(const PdbTable &table, const QelQueryShape &shape, bool count);
    QelRow readRowOf(const PdbResult &result, int row, const PdbTable &table);
    int writeRow(const PdbTable &table, QelRecord &record);
    bool advanceIdentity(const PdbTable &table, const QelColumn &column, const Text &value);
    bool setKeys(const PdbTable &table, const std::vector<QelColumn> &columns);
    bool setIndex(const PdbTable &table, const QelColumn &column, bool wanted);
    bool setIdentity(const PdbTable &table, const QelColumn &column);

    PGconn *conn_;
    std::string shown_;
    bool begunHere_ = false;  // this change opened the transaction
    bool marked_ = false;     // this change has a savepoint
    bool txOpened_ = false;   // beginTransaction opened it (no batch was pending)
    // Transaction control waiting to go out with the next statement; a
    // BEGIN among it counts as an open transaction, and this change's own
    // savepoint, while still last, is dropped if the change sends nothing.
    std::vector<std::string> pending_;
    bool beginPending() const;
    bool markPending() const;
    // Tables looked up, by name: within the open transaction, or across
    // calls when `remembers_`; a schema change forgets them.
    QelTableCache<PdbTable> known_;
    bool remembers_;
    uint64_t generation_;  // the process that made the connection
    // Statements prepared on this connection, by SQL text. A schema change
    // forgets them (the server keeps the old ones, unused, until the
    // connection ends), so that no plan outlives the table it was made for.
    std::map<std::string, std::string> prepared_;
    uint64_t nextPrepared_ = 0;
    static constexpr size_t MAX_PREPARED = 256;
};

/// Opens one connection from a URL without "pdb://"; null with the reason
/// (never the password) in `error`. `remembers` as for PdbStore;
/// `password` is taken when the URL gives none.
std::unique_ptr<PdbStore> pdbOpenConnection(const std::string &target, bool remembers,
                                           std::string *error, const Text &password = Text());

/// The PostgreSQL type a column is declared with, and the type code of a
/// catalog type name (for tables made outside the provider).
const char *pdbDeclaredType(int type);
int pdbTypeOfCatalog(std::string_view name);
