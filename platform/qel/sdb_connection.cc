// SQLite connections of the "sdb" provider, and the pool of readers.
#include "qel/sdb_connection.h"

#include "qel/last_error.h"
#include "qel/process.h"

std::unique_ptr<SdbConnection> SdbConnection::open(const std::string &file, int flags,
                                                   std::string *error) {
    uint64_t generation = qelProcessGeneration();
    sqlite3 *db = nullptr;
    // Each connection is used by one thread at a time: SQLite's own mutexes
    // would only cost.
    int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 5000);
        // SQLite reads a file only when first asked: ask now, so that a file
        // that is not a database is refused here.
        rc = sqlite3_exec(db, "SELECT count(*) FROM \"sqlite_master\"", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        if (error) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    return std::unique_ptr<SdbConnection>(new SdbConnection(db, generation));
}

SdbConnection::~SdbConnection() {
    if (!ours()) {
        // The parent's connection: its file descriptors and locks are the
        // parent's business, and closing it here could checkpoint or remove
        // the parent's log. It is left as it is, on purpose.
        statements_.abandon();
        return;
    }
    statements_.clear();
    sqlite3_close_v2(db_);
}

bool SdbConnection::ours() const {
    return generation_ == qelProcessGeneration();
}

bool SdbConnection::beginRead() {
    if (!SdbStatement(statements_, "BEGIN").run()) return false;
    followSchema();
    return true;
}

void SdbConnection::endRead() {
    if (!sqlite3_get_autocommit(db_)) SdbStatement(statements_, "COMMIT").run();
}

void SdbConnection::followSchema() {
    tables_.holdFor(sdbSchemaVersion(statements_));
}

const SdbTable *SdbConnection::lookup(const std::string &name) {
    if (const SdbTable *known = tables_.find(name)) return known;
    uncached_ = sdbReadCatalogue(statements_, name);
    if (!uncached_) return nullptr;
    // A table without an SQL table changes without a schema change (the
    // catalogue alone holds it), so only tables that have one are kept.
    if (!uncached_->physical) return &*uncached_;
    tables_.keep(name, std::move(*uncached_));
    uncached_.reset();
    return tables_.find(name);
}

std::unique_ptr<SdbConnection> SdbReaders::take(std::string *error) {
    {
        std::lock_guard guard(lock_);
        while (!idle_.empty()) {
            std::unique_ptr<SdbConnection> connection = std::move(idle_.back());
            idle_.pop_back();
            if (connection->ours()) return connection;
            // Inherited through fork: dropped without being touched.
        }
    }
    return SdbConnection::open(file_, SQLITE_OPEN_READONLY | flags_, error);
}

void SdbReaders::give(std::unique_ptr<SdbConnection> connection) {
    if (!connection->ours()) return;
    std::lock_guard guard(lock_);
    if (idle_.size() < kIdleLimit) idle_.push_back(std::move(connection));
}

std::optional<std::vector<QelColumn>> SdbReaders::rememberedColumns(const std::string &name) {
    std::lock_guard guard(lock_);
    for (auto at = idle_.rbegin(); at != idle_.rend(); ++at) {
        if (const SdbTable *table = (*at)->remembered(name)) return table->columns;
    }
    return std::nullopt;
}

SdbReadLease::SdbReadLease(std::shared_ptr<SdbReaders> readers) : readers_(std::move(readers)) {
    std::string error;
    connection_ = readers_->take(&error);
    if (!connection_) qelNoteError("cannot open a reader: " + error);
    if (connection_ && !connection_->beginRead()) connection_.reset();
}

SdbReadLease::~SdbReadLease() {
    if (!connection_) return;
    connection_->endRead();
    readers_->give(std::move(connection_));
}
