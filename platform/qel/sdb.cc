// The "sdb" provider: opening, transactions, records and reading.
#include "qel/sdb.h"

#include <algorithm>

#include "qel/last_error.h"
#include "rux/log.h"

namespace {

constexpr const char *CHANGE = "\"_qelChange\"";  // the savepoint around one change
// The savepoint a transaction rolls back to, keeping what a batch left pending.
constexpr const char *TRANSACTION = "\"_qelTransaction\"";

bool isConstraint(int rc) {
    return (rc & 0xff) == SQLITE_CONSTRAINT;
}

std::string columnList(const std::vector<QelColumn> &columns) {
    std::string out;
    for (const QelColumn &column : columns) {
        if (!out.empty()) out += ", ";
        out += sdbQuote(column.name);
    }
    return out;
}

QelRow readRowValues(SdbStatement &row, const std::vector<QelColumn> &columns) {
    QelRow out;
    for (size_t i = 0; i < columns.size(); i++) {
        out.fields.push_back({columns[i].name, row.text(static_cast<int>(i))});
    }
    return out;
}

}  // namespace

SdbStatement::SdbStatement(sqlite3 *db, const std::string &sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        qelNoteError(sqlite3_errmsg(db));
        ruxLogProc("qel", 3, "sdb: %s", sqlite3_errmsg(db));
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

SdbStatement::SdbStatement(SdbStatementCache &cache, const std::string &sql) {
    stmt_ = cache.take(sql);
    if (stmt_) {
        cache_ = &cache;
        return;
    }
    if (sqlite3_prepare_v2(cache.db(), sql.c_str(), static_cast<int>(sql.size()), &stmt_,
                           nullptr) != SQLITE_OK) {
        qelNoteError(sqlite3_errmsg(cache.db()));
        ruxLogProc("qel", 3, "sdb: %s", sqlite3_errmsg(cache.db()));
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

SdbStatement::~SdbStatement() {
    if (cache_) {
        cache_->give(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

sqlite3_stmt *SdbStatementCache::take(const std::string &sql) {
    auto found = entries_.find(sql);
    if (found != entries_.end()) {
        if (found->second.busy) return nullptr;
        found->second.busy = true;
        return found->second.stmt;
    }
    if (entries_.size() >= kLimit) return nullptr;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK ||
        !stmt) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    entries_.emplace(sql, Entry{stmt, true});
    return stmt;
}

void SdbStatementCache::give(sqlite3_stmt *stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (auto &[sql, entry] : entries_) {
        if (entry.stmt == stmt) {
            entry.busy = false;
            return;
        }
    }
}

void SdbStatementCache::clear() {
    for (auto &[sql, entry] : entries_) sqlite3_finalize(entry.stmt);
    entries_.clear();
}

void SdbStatement::bind(int index, const Text &value, bool blob) {
    if (!stmt_) return;
    if (!value) {
        sqlite3_bind_null(stmt_, index);
    } else if (blob) {
        sqlite3_bind_blob64(stmt_, index, value->data(), value->size(), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_text64(stmt_, index, value->data(), value->size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
    }
}

void SdbStatement::bind(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
}

int SdbStatement::step() {
    if (!stmt_) return SQLITE_ERROR;
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        qelNoteError(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
        ruxLogProc("qel", 3, "sdb: %s", sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    return rc;
}

bool SdbStatement::run() {
    int rc;
    while ((rc = step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

Text SdbStatement::text(int index) const {
    int type = sqlite3_column_type(stmt_, index);
    if (type == SQLITE_NULL) return std::nullopt;
    const void *data = type == SQLITE_BLOB
                           ? sqlite3_column_blob(stmt_, index)
                           : static_cast<const void *>(sqlite3_column_text(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    if (!data) return std::string();
    return std::string(static_cast<const char *>(data), static_cast<size_t>(size));
}

int64_t SdbStatement::integer(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

SdbStore::~SdbStore() {
    statements_.clear();
    sqlite3_close_v2(db_);
}

bool SdbStore::exec(const std::string &sql) {
    char *message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        qelNoteError(message ? message : sqlite3_errstr(rc));
        ruxLogProc("qel", 3, "sdb: %s", message ? message : sqlite3_errstr(rc));
    }
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

bool SdbStore::control(const std::string &sql) {
    return SdbStatement(statements_, sql).run();
}

int SdbStore::beginChange(bool /*persist*/) {
    begunHere_ = false;
    if (sqlite3_get_autocommit(db_)) {
        if (!control("BEGIN IMMEDIATE")) return QEL_ERR_FAILED;
        begunHere_ = true;
    }
    if (control(std::string("SAVEPOINT ") + CHANGE)) return 0;
    if (begunHere_) control("ROLLBACK");
    return QEL_ERR_FAILED;
}

int SdbStore::endChange(int result, bool persist) {
    if (result < 0 || persist) known_.clear();  // rolled back or committed
    if (result >= 0 && persist) {
        if (control("COMMIT")) return result;
        result = QEL_ERR_FAILED;
    }
    if (result < 0) {
        // Undo this change only; what an earlier batch left pending stays.
        if (begunHere_) {
            control("ROLLBACK");
        } else {
            control(std::string("ROLLBACK TO ") + CHANGE);
            control(std::string("RELEASE ") + CHANGE);
        }
        return result;
    }
    control(std::string("RELEASE ") + CHANGE);
    return result;
}

int SdbStore::save() {
    known_.clear();
    // A failed commit leaves the transaction open: the caller may try again,
    // or close and lose the batch, but nothing is half-written.
    if (sqlite3_get_autocommit(db_)) return 0;
    return control("COMMIT") ? 0 : QEL_ERR_FAILED;
}

void SdbStore::discard() {
    known_.clear();
    if (!sqlite3_get_autocommit(db_)) control("ROLLBACK");
}

// One SQLite transaction; SQLite's schema changes are transactional too.
int SdbStore::beginTransaction() {
    txOpened_ = sqlite3_get_autocommit(db_);
    if (txOpened_ && !control("BEGIN IMMEDIATE")) return QEL_ERR_FAILED;
    if (control(std::string("SAVEPOINT ") + TRANSACTION)) return 0;
    if (txOpened_) control("ROLLBACK");
    return QEL_ERR_FAILED;
}

int SdbStore::commitTransaction() {
    known_.clear();
    if (control(std::string("RELEASE ") + TRANSACTION) && control("COMMIT")) return 0;
    if (!sqlite3_get_autocommit(db_)) control("ROLLBACK");
    return QEL_ERR_FAILED;
}

void SdbStore::rollbackTransaction() {
    known_.clear();
    control(std::string("ROLLBACK TO ") + TRANSACTION);
    control(std::string("RELEASE ") + TRANSACTION);
    if (txOpened_ && !sqlite3_get_autocommit(db_)) control("ROLLBACK");
}

std::optional<QelRow> SdbStore::selectRow(const SdbTable &table, const std::string &where,
                                          const Text &param, int64_t offset) {
    Text rowid = sdbRowidName(table.columns);
    if (!table.physical || !rowid) return std::nullopt;
    SdbStatement select(statements_, "SELECT " + columnList(table.columns) + " FROM " +
                                         sdbQuote(table.name) + " " + where + " ORDER BY " +
                                         sdbQuote(*rowid) + " LIMIT 1 OFFSET ?");
    int next = 1;
    if (!where.empty()) select.bind(next++, param);
    select.bind(next, offset);
    if (select.step() != SQLITE_ROW) return std::nullopt;
    return readRowValues(select, table.columns);
}

int SdbStore::updateRecord(QelRecord &record) {
    std::optional<SdbTable> table = lookup(record.table);
    if (!table) return QEL_ERR_NOT_FOUND;
    if (table->columns.empty()) return QEL_ERR_BAD_ARGS;
    const std::vector<QelColumn> &columns = table->columns;
    std::vector<int> targets;
    for (const QelField &field : record.row.fields) {
        int index = sdbColumnIndex(columns, field.name);
        if (index < 0) return QEL_ERR_NOT_FOUND;
        targets.push_back(index);
    }
    Text rowidName = sdbRowidName(columns);
    if (!rowidName) return QEL_ERR_FAILED;
    std::string rowid = sdbQuote(*rowidName);
    std::string name = sdbQuote(table->name);

    std::optional<int64_t> existing;
    Text id = qelRowId(record.row);
    if (id && sdbColumnIndex(columns, "id") >= 0) {
        SdbStatement find(statements_, "SELECT " + rowid + " FROM " + name + " WHERE \"id\" = ?");
        find.bind(1, id);
        if (find.step() == SQLITE_ROW) existing = find.integer(0);
    }

    // The values to write: the record's, and on insert a number for each
    // unset auto-increment column that SQLite does not number itself.
    std::vector<std::pair<int, Text>> values;
    for (size_t i = 0; i < targets.size(); i++)
        values.emplace_back(targets[i], record.row.fields[i].value);
    int numbered = sdbRowidColumn(columns);
    if (!existing) {
        for (size_t i = 0; i < columns.size(); i++) {
            if (!(columns[i].flags & QEL_AUTO_INC)) continue;
            auto given = std::find_if(values.begin(), values.end(), [&](const auto &v) {
                return v.first == static_cast<int>(i);
            });
            if (given != values.end() && given->second) continue;
            if (given != values.end()) values.erase(given);
            if (static_cast<int>(i) == numbered) continue;
            std::optional<int64_t> next = nextNumber(*table, columns[i]);
            if (!next) return QEL_ERR_FAILED;
            values.emplace_back(static_cast<int>(i), std::to_string(*next));
        }
    }

    std::string sql;
    if (existing) {
        for (const auto &value : values) {
            sql += (sql.empty() ? "UPDATE " + name + " SET " : ", ") +
                   sdbQuote(columns[static_cast<size_t>(value.first)].name) + " = ?";
        }
        if (!sql.empty()) sql += " WHERE " + rowid + " = ?";
    } else if (values.empty()) {
        sql = "INSERT INTO " + name + " DEFAULT VALUES";
    } else {
        std::string names, marks;
        for (const auto &value : values) {
            names += (names.empty() ? "" : ", ") +
                     sdbQuote(columns[static_cast<size_t>(value.first)].name);
            marks += marks.empty() ? "?" : ", ?";
        }
        sql = "INSERT INTO " + name + " (" + names + ") VALUES (" + marks + ")";
    }
    if (!sql.empty()) {
        SdbStatement write(statements_, sql);
        int index = 1;
        for (const auto &value : values) {
            bool blob = columns[static_cast<size_t>(value.first)].type == QEL_TYPE_BLOB;
            write.bind(index++, value.second, blob);
        }
        if (existing) write.bind(index, *existing);
        int rc = write.step();
        if (isConstraint(rc)) return QEL_ERR_EXISTS;
        if (rc != SQLITE_DONE) return QEL_ERR_FAILED;
    }
    int64_t at = existing ? *existing : sqlite3_last_insert_rowid(db_);
    SdbStatement stored(statements_, "SELECT " + columnList(columns) + " FROM " + name + " WHERE " +
                                         rowid + " = ?");
    stored.bind(1, at);
    if (stored.step() != SQLITE_ROW) return QEL_ERR_FAILED;
    record.row = readRowValues(stored, columns);
    return 0;
}

int SdbStore::removeRecord(const std::string &name, const std::string &id) {
    std::optional<SdbTable> table = lookup(name);
    if (!table || !table->physical || sdbColumnIndex(table->columns, "id") < 0) {
        return QEL_ERR_NOT_FOUND;
    }
    SdbStatement remove(statements_, "DELETE FROM " + sdbQuote(table->name) + " WHERE \"id\" = ?");
    remove.bind(1, id);
    if (!remove.run()) return QEL_ERR_FAILED;
    return sqlite3_changes(db_) > 0 ? 0 : QEL_ERR_NOT_FOUND;
}

std::shared_ptr<QelGrid> SdbStore::readTable(const std::string &name) {
    std::optional<SdbTable> table = lookup(name);
    if (!table) return nullptr;
    auto grid = std::make_shared<QelGrid>();
    for (const QelColumn &column : table->columns) grid->columns.push_back(column.name);
    if (!table->physical) return grid;
    Text rowid = sdbRowidName(table->columns);
    std::string sql = "SELECT " + columnList(table->columns) + " FROM " + sdbQuote(table->name);
    if (rowid) sql += " ORDER BY " + sdbQuote(*rowid);
    SdbStatement select(db_, sql);
    int rc;
    while ((rc = select.step()) == SQLITE_ROW)
        grid->rows.push_back(readRowValues(select, table->columns));
    return rc == SQLITE_DONE ? grid : nullptr;
}

std::optional<QelRow> SdbStore::readRow(const std::string &name, const std::string &id) {
    std::optional<SdbTable> table = lookup(name);
    if (!table || sdbColumnIndex(table->columns, "id") < 0) return std::nullopt;
    return selectRow(*table, "WHERE \"id\" = ?", id, 0);
}

std::optional<QelRow> SdbStore::readRowAt(const std::string &name, int64_t index) {
    std::optional<SdbTable> table = lookup(name);
    if (!table) return std::nullopt;
    return selectRow(*table, "", std::nullopt, index);
}

int64_t SdbStore::countRows(const std::string &name) {
    std::optional<SdbTable> table = lookup(name);
    if (!table) return QEL_ERR_NOT_FOUND;
    if (!table->physical) return 0;
    SdbStatement count(db_, "SELECT count(*) FROM " + sdbQuote(table->name));
    return count.step() == SQLITE_ROW ? count.integer(0) : QEL_ERR_FAILED;
}

std::unique_ptr<QelStore> qelOpenSdbStore(const std::string &path, bool create,
                                          std::string *error) {
    // A relative path gets "./" so that SQLite never takes it for one of its
    // own names (":memory:", "file:...").
    std::string file = path;
    if (path[0] != '/' && !path.starts_with("./") && !path.starts_with("../")) file = "./" + path;
    sqlite3 *db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 5000);
        // SQLite reads a file only when first asked: ask now, so that a file
        // that is not a database is refused here.
        rc = sqlite3_exec(db, "SELECT count(*) FROM \"sqlite_master\"", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    return std::make_unique<SdbStore>(db);
}
