// The "sdb" provider: opening, transactions and writing records.
#include "qel/sdb.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "qel/last_error.h"
#include "qel/process.h"

namespace {

// How long a writer waits in line, as long as SQLite waits for a busy file.
constexpr std::chrono::milliseconds kWriteWait{5000};
constexpr const char *CHANGE = "\"_qelChange\"";  // the savepoint around one change
// The savepoint a transaction rolls back to, keeping what a batch left pending.
constexpr const char *TRANSACTION = "\"_qelTransaction\"";

// qelOpenSdbStore switches extended result codes on, and these keep the primary code in the low
// byte: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, which is SQLITE_CONSTRAINT.
bool isConstraint(int rc) {
    return (rc & 0xff) == SQLITE_CONSTRAINT;
}

QelRow readRowValues(SdbStatement &row, const std::vector<QelColumn> &columns) {
    QelRow out;
    out.fields.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); i++) {
        out.fields.push_back({columns[i].name, row.text(static_cast<int>(i))});
    }
    return out;
}

/// True for a file that exists and may be read, in a folder where neither
/// it nor anything beside it may be written.
bool readOnlyHere(const std::string &file) {
    std::string folder = file.substr(0, file.find_last_of('/') + 1);
    return access(file.c_str(), R_OK) == 0 && access(file.c_str(), W_OK) != 0 &&
           access(folder.empty() ? "." : folder.c_str(), W_OK) != 0;
}

/// A path as the path of a "file:" URI: the characters a URI gives a
/// meaning of its own written as %XX.
std::string uriPath(const std::string &path) {
    std::string out;
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool SdbStore::exec(const std::string &sql) {
    char *message = nullptr;
    int rc = sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        qelNoteError(message ? message : sqlite3_errstr(rc));
    }
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

bool SdbStore::control(const std::string &sql) {
    bool done = SdbStatement(statements(), sql).run();
    noteWriting();
    return done;
}

void SdbStore::noteWriting() {
    bool open = !sqlite3_get_autocommit(db());
    if (open) writerThread_ = std::this_thread::get_id();
    writing_ = open;
    if (!open) leaveQueue();
}

void SdbStore::leaveQueue() {
    if (!queued_) return;
    queued_ = false;
    // A lock taken before a fork is the parent's to give back.
    if (queuedIn_ == qelProcessGeneration()) writeLock_->give();
}

bool SdbStore::openWrite(bool queue) {
    if (!writer_->ours()) {
        // Made before a fork: this process opens its own.
        std::string error;
        std::unique_ptr<SdbConnection> fresh =
            SdbConnection::open(file_, SQLITE_OPEN_READWRITE | flags_, &error);
        if (!fresh) {
            qelNoteError("cannot open " + file_ + ": " + error);
            return false;
        }
        writer_ = std::move(fresh);
        writing_ = false;
    }
    if (writeLock_ && !writeLock_->ours()) {
        // Opened before a fork: its hold on the file is the parent's.
        leaveQueue();
        writeLock_ = SdbWriteLock::open(file_);
    }
    if (queue && writeLock_ && !queued_) {
        switch (writeLock_->take(kWriteWait)) {
            case SdbWriteLock::Taken::Yes:
                queued_ = true;
                queuedIn_ = qelProcessGeneration();
                break;
            case SdbWriteLock::Taken::TimedOut:
                qelNoteError("database is locked");
                return false;
            case SdbWriteLock::Taken::Bypass:
                break;
        }
    }
    if (!control("BEGIN IMMEDIATE")) return false;
    // The tables read in an earlier transaction hold while the schema does.
    writer_->followSchema();
    return true;
}

int SdbStore::beginChange(bool persist) {
    begunHere_ = false;
    if (!writing_.load() || !writer_->ours()) {
        if (!openWrite(persist)) return QEL_ERR_FAILED;
        begunHere_ = true;
    }
    if (control(std::string("SAVEPOINT ") + CHANGE)) return 0;
    if (begunHere_) control("ROLLBACK");
    return QEL_ERR_FAILED;
}

int SdbStore::endChange(int result, bool persist) {
    if (result < 0) writer_->forgetTables();  // what was rolled back may have been read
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
    // A failed commit leaves the transaction open: the caller may try again,
    // or close and lose the batch, but nothing is half-written.
    if (!writer_->ours() || sqlite3_get_autocommit(db())) return 0;
    return control("COMMIT") ? 0 : QEL_ERR_FAILED;
}

void SdbStore::discard() {
    if (writer_->ours() && !sqlite3_get_autocommit(db())) control("ROLLBACK");
}

// One SQLite transaction; SQLite's schema changes are transactional too.
int SdbStore::beginTransaction() {
    txOpened_ = !writing_.load() || !writer_->ours();
    if (txOpened_ && !openWrite(true)) return QEL_ERR_FAILED;
    if (control(std::string("SAVEPOINT ") + TRANSACTION)) return 0;
    if (txOpened_) control("ROLLBACK");
    return QEL_ERR_FAILED;
}

int SdbStore::commitTransaction() {
    if (control(std::string("RELEASE ") + TRANSACTION) && control("COMMIT")) return 0;
    writer_->forgetTables();
    if (!sqlite3_get_autocommit(db())) control("ROLLBACK");
    return QEL_ERR_FAILED;
}

void SdbStore::rollbackTransaction() {
    writer_->forgetTables();
    control(std::string("ROLLBACK TO ") + TRANSACTION);
    control(std::string("RELEASE ") + TRANSACTION);
    if (txOpened_ && !sqlite3_get_autocommit(db())) control("ROLLBACK");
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
        SdbStatement find(statements(), "SELECT " + rowid + " FROM " + name + " WHERE \"id\" = ?");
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
        SdbStatement write(statements(), sql);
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
    int64_t at = existing ? *existing : sqlite3_last_insert_rowid(db());
    SdbStatement stored(statements(), "SELECT " + sdbColumnList(columns) + " FROM " + name + " WHERE " +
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
    SdbStatement remove(statements(), "DELETE FROM " + sdbQuote(table->name) + " WHERE \"id\" = ?");
    remove.bind(1, id);
    if (!remove.run()) return QEL_ERR_FAILED;
    return sqlite3_changes(db()) > 0 ? 0 : QEL_ERR_NOT_FOUND;
}

std::unique_ptr<QelStore> qelOpenSdbStore(const std::string &path, bool create,
                                          std::string *error) {
    // A relative path gets "./" so that SQLite never takes it for one of its
    // own names (":memory:", "file:...").
    std::string file = path;
    if (path[0] != '/' && !path.starts_with("./") && !path.starts_with("../")) file = "./" + path;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    int extra = 0;
    std::unique_ptr<SdbConnection> writer = SdbConnection::open(file, flags, error);
    if (!writer && readOnlyHere(file)) {
        // A database in WAL mode is read through the log's index beside it,
        // which a read-only folder cannot hold. Nothing here can change a
        // file that neither it nor its folder lets us write, so it is read
        // as it stands, and every write fails as on a read-only file.
        file = "file:" + uriPath(file) + "?immutable=1";
        extra = SQLITE_OPEN_URI;
        writer = SdbConnection::open(file, flags | extra, error);
    }
    if (!writer) return nullptr;
    // Write-ahead logging lets readers run beside the writer and each other.
    // A file system that cannot share the log's index keeps the journal.
    if (!extra) sqlite3_exec(writer->db(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    std::unique_ptr<SdbWriteLock> writeLock = extra ? nullptr : SdbWriteLock::open(file);
    return std::make_unique<SdbStore>(file, extra, std::move(writer), std::move(writeLock));
}
