// Prepared statements of the "sdb" provider and their cache.
#include "qel/sdb_statement.h"

#include "qel/last_error.h"

namespace {

// Null means failure, with SQLite's message noted, or SQL that holds no statement, which SQLite
// accepts without an error. Finalizing a null statement does nothing.
sqlite3_stmt *prepare(sqlite3 *db, const std::string &sql, unsigned flags) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), flags, &stmt,
                           nullptr) != SQLITE_OK) {
        qelNoteError(sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

}  // namespace

SdbStatement::SdbStatement(sqlite3 *db, const std::string &sql) : stmt_(prepare(db, sql, 0)) {}

// When the cache has nothing to give, the statement is prepared privately and cache_ stays null,
// which tells the destructor to finalize it. Since take reports no error, this second attempt is
// also what notes why bad SQL failed. The cache must outlive a statement taken from it.
SdbStatement::SdbStatement(SdbStatementCache &cache, const std::string &sql) {
    stmt_ = cache.take(sql);
    if (stmt_) {
        cache_ = &cache;
        return;
    }
    stmt_ = prepare(cache.db(), sql, 0);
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
    // Nothing is evicted: once the cache is full, new texts get private statements until it is
    // emptied, while those already cached are still found.
    if (entries_.size() >= kLimit) return nullptr;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK ||
        !stmt) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // The address stays valid as the map grows, because unordered_map does not move its elements
    // on a rehash.
    Entry &entry = entries_.emplace(sql, Entry{stmt, true}).first->second;
    byStatement_[stmt] = &entry;
    return stmt;
}

void SdbStatementCache::give(sqlite3_stmt *stmt) {
    // A reset keeps the bindings, so they are cleared separately; otherwise the next user would
    // inherit values it did not bind.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    auto found = byStatement_.find(stmt);
    if (found != byStatement_.end()) found->second->busy = false;
}

void SdbStatementCache::clear() {
    for (auto &[sql, entry] : entries_) sqlite3_finalize(entry.stmt);
    entries_.clear();
    byStatement_.clear();
}

void SdbStatementCache::abandon() {
    entries_.clear();
    byStatement_.clear();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may go away after the call. An empty
// string binds as empty, not as null.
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
    }
    return rc;
}

// Rows are stepped over and discarded. A statement that did not prepare gives false, since step
// then returns SQLITE_ERROR.
bool SdbStatement::run() {
    int rc;
    while ((rc = step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

void SdbStatement::reset() {
    if (stmt_) sqlite3_reset(stmt_);
}

// The type is read first and the size last, because fetching text may convert the value: the
// integer 42 becomes "42" with size 2.
Text SdbStatement::text(int index) const {
    int type = sqlite3_column_type(stmt_, index);
    if (type == SQLITE_NULL) return std::nullopt;
    const void *data = type == SQLITE_BLOB
                           ? sqlite3_column_blob(stmt_, index)
                           : static_cast<const void *>(sqlite3_column_text(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    // SQLite returns a null pointer for a zero-length blob, which must stay distinct from SQL
    // NULL.
    if (!data) return std::string();
    return std::string(static_cast<const char *>(data), static_cast<size_t>(size));
}

// SQL NULL reads as 0 here, so a caller that must tell them apart needs text or a coalesce in its
// SQL.
int64_t SdbStatement::integer(int index) const {
    return sqlite3_column_int64(stmt_, index);
}
