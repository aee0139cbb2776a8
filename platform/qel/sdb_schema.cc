// Schema changes of the "sdb" provider. A plain column is added with ALTER
// TABLE; anything SQLite cannot alter in place (a new key, a changed type or
// flags) rebuilds the table: a new table is filled from the old one, which is
// then dropped, all inside the change's transaction.
#include "qel/sdb.h"

namespace {

// The name is fixed, so one rebuild must rename or lose this table before another can start;
// rebuild renames it as soon as the old table is gone.
constexpr const char *REBUILD_TABLE = "_qelRebuild";

/// Index names share the table namespace: the reserved prefix keeps them
/// apart from tables, and the length of the table name keeps two tables'
/// index names apart whatever their names hold.
std::string indexName(const std::string &table, const std::string &column) {
    // Without the length, table "a b" with column "c" and table "a" with column "b c" would both
    // end in "a b c"; with it they become "_qelIndex 3 a b c" and "_qelIndex 1 a b c".
    return "_qelIndex " + std::to_string(table.size()) + " " + table + " " + column;
}

/// Forgets the tables looked up when a schema change ends, whatever its outcome.
struct ForgetTables {
    // Each schema method declares this first, so it is destroyed last, after the method's
    // statements and its copy of the table.
    SdbConnection &writer;
    ~ForgetTables() { writer.forgetTables(); }
};

}  // namespace

// Returns a copy, so callers can replace its columns with the changed list without touching what
// the writer connection holds.
std::optional<SdbTable> SdbStore::lookup(const std::string &name) {
    // BEGIN IMMEDIATE holds SQLite's write lock: while the write transaction
    // is open no other connection can change the schema.
    const SdbTable *table = writer_->lookup(name);
    if (!table) return std::nullopt;
    return *table;
}

// Must succeed before anything reads or writes the catalogue tables by name, since a statement on
// a missing table does not prepare. Repeating it is harmless. NOCASE in the keys makes two names
// that differ only in ASCII case collide.
bool SdbStore::ensureOwnTables() {
    return exec(
               "CREATE TABLE IF NOT EXISTS \"_QelTables\" (\"name\" TEXT PRIMARY KEY COLLATE "
               "NOCASE)") &&
           exec(
               "CREATE TABLE IF NOT EXISTS \"_QelColumns\" (\"table\" TEXT COLLATE NOCASE, "
               "\"name\" TEXT COLLATE NOCASE, \"type\" INTEGER, \"flags\" INTEGER, "
               "\"position\" INTEGER, PRIMARY KEY (\"table\", \"name\"))");
}

// Records a table that exists in SQLite but not yet in the catalogue, with its columns at
// positions 0 to n-1. Callers run it before their own catalogue change: the UPDATE and DELETE
// statements that follow would otherwise match no rows, and a new column's position would have no
// predecessors.
bool SdbStore::adopt(const SdbTable &table) {
    if (table.managed) return true;
    SdbStatement own(db(), "INSERT INTO \"_QelTables\" (\"name\") VALUES (?)");
    own.bind(1, table.name);
    if (!own.run()) return false;
    for (size_t i = 0; i < table.columns.size(); i++) {
        SdbStatement column(db(), "INSERT INTO \"_QelColumns\" VALUES (?, ?, ?, ?, ?)");
        column.bind(1, table.name);
        column.bind(2, table.columns[i].name);
        column.bind(3, int64_t{table.columns[i].type});
        column.bind(4, int64_t{table.columns[i].flags});
        column.bind(5, static_cast<int64_t>(i));
        if (!column.run()) return false;
    }
    return true;
}

// Creates the SQL table only; indexes come from createIndexes. At most one column, the one
// sdbRowidColumn picks, carries PRIMARY KEY in its own definition. The other key columns are
// gathered into one clause at the end.
bool SdbStore::createTable(const std::string &name, const std::vector<QelColumn> &columns) {
    int rowidColumn = sdbRowidColumn(columns);
    std::vector<QelColumn> keys;
    std::string sql = "CREATE TABLE " + sdbQuote(name) + " (";
    for (size_t i = 0; i < columns.size(); i++) {
        const QelColumn &column = columns[i];
        if (i > 0) sql += ", ";
        sql += sdbQuote(column.name) + " " + sdbDeclaredType(column.type);
        if (static_cast<int>(i) == rowidColumn) {
            sql += " PRIMARY KEY";
            // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY, so an auto-numbered
            // column elsewhere gets no SQL keyword and its existing rows are numbered by
            // fillAutoColumn.
            if (column.flags & QEL_AUTO_INC) sql += " AUTOINCREMENT";
        } else if (column.flags & QEL_KEY) {
            keys.push_back(column);
        }
    }
    if (!keys.empty()) sql += ", PRIMARY KEY (" + sdbColumnList(keys) + ")";
    return exec(sql + ")");
}

bool SdbStore::createIndexes(const std::string &name, const std::vector<QelColumn> &columns) {
    for (const QelColumn &column : columns) {
        // The primary key already covers a key column, so it gets no index of its own even when it
        // is flagged for one.
        if (!(column.flags & QEL_INDEX) || (column.flags & QEL_KEY)) continue;
        if (!exec("CREATE INDEX " + sdbQuote(indexName(name, column.name)) + " ON " +
                  sdbQuote(name) + " (" + sdbQuote(column.name) + ")")) {
            return false;
        }
    }
    return true;
}

// Replaces the SQL table with one shaped by `columns`, while `table` still describes the old
// shape. Values travel by column name: a column missing from `columns` loses its values, and a new
// one is left out of the copy. A false return can leave the work half done, to be undone with the
// change's transaction.
bool SdbStore::rebuild(const SdbTable &table, const std::vector<QelColumn> &columns) {
    // Statements are finished in their own blocks: SQLite cannot drop a table
    // while a statement still reads.
    Text rowid = sdbRowidName(table.columns);
    std::vector<QelColumn> kept;
    {
        // Asks SQLite what the table really holds, because `columns` may name a column that is
        // only being added and the copy's SELECT would fail on it. With a and b in the table and
        // a, b, c wanted, only a and b are copied.
        SdbStatement present(db(), "SELECT \"name\" FROM pragma_table_info(?)");
        present.bind(1, table.name);
        std::vector<QelColumn> physical;
        while (present.step() == SQLITE_ROW)
            physical.push_back({present.text(0).value_or(""), 0, 0});
        for (const QelColumn &column : columns) {
            if (sdbColumnIndex(physical, column.name) >= 0) kept.push_back(column);
        }
    }
    // AUTOINCREMENT numbers are never handed out twice: the new table takes
    // over the old one's counter.
    std::optional<int64_t> counter;
    // SQLite makes sqlite_sequence with the first AUTOINCREMENT table, so it may be absent. The
    // counter has to be read here, before DROP TABLE, which deletes the table's row from it.
    if (sdbHasTable(statements(), "sqlite_sequence")) {
        SdbStatement seq(db(), "SELECT \"seq\" FROM \"sqlite_sequence\" WHERE \"name\" = ?");
        seq.bind(1, table.name);
        if (seq.step() == SQLITE_ROW) counter = seq.integer(0);
    }
    std::string copy = "INSERT INTO " + sdbQuote(REBUILD_TABLE) + " (" + sdbColumnList(kept) +
                       ") SELECT " + sdbColumnList(kept) + " FROM " + sdbQuote(table.name);
    // Where the insert assigns new rowids, this keeps the rows in their old sequence: rowids 2, 5
    // and 9 become 1, 2 and 3.
    if (rowid) copy += " ORDER BY " + sdbQuote(*rowid);
    // With no column in common the copy is skipped, as an empty column list is not valid SQL. The
    // old table must be dropped before the rename, which needs its name free.
    if (!createTable(REBUILD_TABLE, columns) || (!kept.empty() && !exec(copy)) ||
        !exec("DROP TABLE " + sdbQuote(table.name)) ||
        !exec("ALTER TABLE " + sdbQuote(REBUILD_TABLE) + " RENAME TO " + sdbQuote(table.name))) {
        return false;
    }
    int rowidColumn = sdbRowidColumn(columns);
    if (counter && rowidColumn >= 0 &&
        (columns[static_cast<size_t>(rowidColumn)].flags & QEL_AUTO_INC)) {
        // The copy and the rename may already have left a counter row for the new table, and
        // sqlite_sequence does not enforce unique names, so both possible names are cleared before
        // one row is written.
        SdbStatement drop(db(), "DELETE FROM \"sqlite_sequence\" WHERE \"name\" IN (?, ?)");
        drop.bind(1, table.name);
        drop.bind(2, Text(REBUILD_TABLE));
        // The inner max is the aggregate over the rows, the outer one picks the larger of two
        // values. An old counter of 12 with a highest number of 9 stays 12, so the next row gets
        // 13; an empty table also keeps 12.
        SdbStatement keep(db(),
                          "INSERT INTO \"sqlite_sequence\" (\"name\", \"seq\") SELECT ?, "
                          "max(?, coalesce(max(" +
                              sdbQuote(columns[static_cast<size_t>(rowidColumn)].name) +
                              "), 0)) FROM " + sdbQuote(table.name));
        keep.bind(1, table.name);
        keep.bind(2, *counter);
        if (!drop.run() || !keep.run()) return false;
    }
    // Comes last because the old indexes hold the same names until DROP TABLE removes them with
    // their table.
    return createIndexes(table.name, columns);
}

// The cast compares numbers stored as text by value: among '9' and '10' the text maximum is '9',
// but here 10 wins and the result is 11. A table with no rows, or only nulls, gives 1.
std::optional<int64_t> SdbStore::nextNumber(const SdbTable &table, const QelColumn &column) {
    SdbStatement top(db(), "SELECT coalesce(max(CAST(" + sdbQuote(column.name) +
                              " AS INTEGER)), 0) + 1 FROM " + sdbQuote(table.name));
    if (top.step() != SQLITE_ROW) return std::nullopt;
    return top.integer(0);
}

// Numbers the rows whose column is null and leaves other values alone. With values 4, null, null
// the empty rows get 5 and 6, in rowid order. `table.columns` must already be the new list, since
// the rowid's name is worked out from it; without such a name the fill fails.
bool SdbStore::fillAutoColumn(const SdbTable &table, const QelColumn &column) {
    Text rowid = sdbRowidName(table.columns);
    std::optional<int64_t> next = nextNumber(table, column);
    if (!rowid || !next) return false;
    std::vector<int64_t> rows;
    // All rowids are collected before the first UPDATE, because SQLite leaves it undefined whether
    // a running SELECT meets rows changed under it.
    SdbStatement empty(db(), "SELECT " + sdbQuote(*rowid) + " FROM " + sdbQuote(table.name) +
                                " WHERE " + sdbQuote(column.name) + " IS NULL ORDER BY " +
                                sdbQuote(*rowid));
    for (int rc; (rc = empty.step()) != SQLITE_DONE;) {
        if (rc != SQLITE_ROW) return false;
        rows.push_back(empty.integer(0));
    }
    for (int64_t row : rows) {
        SdbStatement set(db(), "UPDATE " + sdbQuote(table.name) + " SET " + sdbQuote(column.name) +
                                  " = ? WHERE " + sdbQuote(*rowid) + " = ?");
        set.bind(1, (*next)++);
        set.bind(2, row);
        if (!set.run()) return false;
    }
    return true;
}

// Writes only the catalogue row. The SQL table is made by addColumn with the first column.
int SdbStore::addTable(const std::string &name) {
    ForgetTables forget{*writer_};
    if (lookup(name)) return QEL_ERR_EXISTS;
    if (!ensureOwnTables()) return QEL_ERR_FAILED;
    SdbStatement own(db(), "INSERT INTO \"_QelTables\" (\"name\") VALUES (?)");
    own.bind(1, name);
    return own.run() ? 0 : QEL_ERR_FAILED;
}

int SdbStore::removeTable(const std::string &name) {
    ForgetTables forget{*writer_};
    std::optional<SdbTable> table = lookup(name);
    if (!table) return QEL_ERR_NOT_FOUND;
    // A table without columns is known to the catalogue alone, so there is nothing to drop.
    if (table->physical && !exec("DROP TABLE " + sdbQuote(table->name))) return QEL_ERR_FAILED;
    // An unmanaged table has no catalogue rows, and the catalogue tables themselves may not exist,
    // so the deletes below must not be prepared.
    if (!table->managed) return 0;
    SdbStatement columns(db(), "DELETE FROM \"_QelColumns\" WHERE \"table\" = ?");
    columns.bind(1, table->name);
    SdbStatement own(db(), "DELETE FROM \"_QelTables\" WHERE \"name\" = ?");
    own.bind(1, table->name);
    return columns.run() && own.run() ? 0 : QEL_ERR_FAILED;
}

int SdbStore::addColumn(const std::string &name, const QelColumn &column) {
    ForgetTables forget{*writer_};
    std::optional<SdbTable> table = lookup(name);
    if (!table) return QEL_ERR_NOT_FOUND;
    if (sdbColumnIndex(table->columns, column.name) >= 0) return QEL_ERR_EXISTS;
    if (!ensureOwnTables() || !adopt(*table)) return QEL_ERR_FAILED;
    SdbStatement record(db(), "INSERT INTO \"_QelColumns\" VALUES (?, ?, ?, ?, ?)");
    record.bind(1, table->name);
    record.bind(2, column.name);
    record.bind(3, int64_t{column.type});
    record.bind(4, int64_t{column.flags});
    // Positions count from 0, so the current number of columns is the next free one: after 0, 1, 2
    // comes 3.
    record.bind(5, static_cast<int64_t>(table->columns.size()));
    if (!record.run()) return QEL_ERR_FAILED;
    std::vector<QelColumn> columns = table->columns;
    columns.push_back(column);
    bool done;
    // No SQL table exists before the first column, or after the last one was removed, so it is
    // created whole.
    if (!table->physical) {
        done = createTable(table->name, columns) && createIndexes(table->name, columns);
    } else if (column.flags & QEL_KEY) {
        done = rebuild(*table, columns);
    } else {
        // The other columns keep their indexes through ALTER TABLE, so only the new column is
        // passed on; passing them all would repeat existing index names.
        done = exec("ALTER TABLE " + sdbQuote(table->name) + " ADD COLUMN " +
                    sdbQuote(column.name) + " " + sdbDeclaredType(column.type)) &&
               createIndexes(table->name, {column});
    }
    table->columns = columns;
    // When the new column is the rowid column, SQLite numbered the rows itself during the
    // rebuild's copy. Otherwise existing rows hold null and are filled here.
    if (done && (column.flags & QEL_AUTO_INC) &&
        sdbRowidColumn(columns) != static_cast<int>(columns.size() - 1)) {
        done = fillAutoColumn(*table, column);
    }
    return done ? 0 : QEL_ERR_FAILED;
}

// Every change goes through rebuild, even one that only sets or clears the index flag. Kept values
// are inserted into a column of the new declared type, so SQLite applies that type's affinity to
// them.
int SdbStore::changeColumn(const std::string &name, const QelColumn &column) {
    ForgetTables forget{*writer_};
    std::optional<SdbTable> table = lookup(name);
    if (!table) return QEL_ERR_NOT_FOUND;
    int index = sdbColumnIndex(table->columns, column.name);
    if (index < 0) return QEL_ERR_NOT_FOUND;
    if (!ensureOwnTables() || !adopt(*table)) return QEL_ERR_FAILED;
    SdbStatement record(
        db(),
        "UPDATE \"_QelColumns\" SET \"type\" = ?, \"flags\" = ? WHERE \"table\" = ? "
        "AND \"name\" = ?");
    record.bind(1, int64_t{column.type});
    record.bind(2, int64_t{column.flags});
    record.bind(3, table->name);
    record.bind(4, column.name);
    if (!record.run()) return QEL_ERR_FAILED;
    std::vector<QelColumn> columns = table->columns;
    // Only type and flags are replaced, so the column keeps its stored spelling and its place.
    QelColumn &changed = columns[static_cast<size_t>(index)];
    changed.type = column.type;
    changed.flags = column.flags;
    if (!rebuild(*table, columns)) return QEL_ERR_FAILED;
    table->columns = columns;
    // Rows that already hold a value keep it; only nulls are numbered.
    if ((changed.flags & QEL_AUTO_INC) && sdbRowidColumn(columns) != index &&
        !fillAutoColumn(*table, changed)) {
        return QEL_ERR_FAILED;
    }
    return 0;
}

int SdbStore::removeColumn(const std::string &name, const std::string &column) {
    ForgetTables forget{*writer_};
    std::optional<SdbTable> table = lookup(name);
    if (!table) return QEL_ERR_NOT_FOUND;
    int index = sdbColumnIndex(table->columns, column);
    if (index < 0) return QEL_ERR_NOT_FOUND;
    if (!ensureOwnTables() || !adopt(*table)) return QEL_ERR_FAILED;
    std::vector<QelColumn> columns = table->columns;
    // Copied before the erase, after which this index belongs to the next column or to none.
    std::string stored = columns[static_cast<size_t>(index)].name;
    columns.erase(columns.begin() + index);
    // Positions stay dense, so a column added later sorts last.
    SdbStatement record(db(), "DELETE FROM \"_QelColumns\" WHERE \"table\" = ? AND \"name\" = ?");
    record.bind(1, table->name);
    record.bind(2, stored);
    // Removing b from a 0, b 1, c 2 moves c to 1, and the next column added takes 2.
    SdbStatement shift(db(),
                       "UPDATE \"_QelColumns\" SET \"position\" = \"position\" - 1 WHERE "
                       "\"table\" = ? AND \"position\" > ?");
    shift.bind(1, table->name);
    shift.bind(2, static_cast<int64_t>(index));
    if (!record.run() || !shift.run()) return QEL_ERR_FAILED;
    if (!table->physical) return 0;
    // SQLite keeps no table without columns: the last column takes the SQL
    // table with it, and the first column added later makes it again.
    if (columns.empty()) return exec("DROP TABLE " + sdbQuote(table->name)) ? 0 : QEL_ERR_FAILED;
    // The column's values go because the copy no longer names it, and its index goes with the old
    // table.
    return rebuild(*table, columns) ? 0 : QEL_ERR_FAILED;
}
