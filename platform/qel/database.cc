// Opening, saving and closing databases, schema changes and type names.
#include "qel/database.h"

#include <array>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "qel/handle.h"
#include "qel/last_error.h"
#include "rux/paths.h"

namespace {

/// Type names by code; index 0 is no type.
constexpr std::array<const char *, 9> TYPE_NAMES = {
    nullptr, "blob", "bool", "date", "float", "int", "string", "text", "datetime",
};

// The flags a caller may set on a column; columnChange masks out all others without an error.
constexpr int COLUMN_FLAGS = QEL_AUTO_INC | QEL_INDEX | QEL_KEY;

// Ignores ASCII case, so "_QEL_x" is caught as well as "_qel_x".
bool startsWithName(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && qelSameName(name.substr(0, prefix.size()), prefix);
}

/// Checks a schema change's arguments, then runs it under the lock.
template <class Change>
int schemaChange(QelDatabase *db, const char *table, Change change) {
    QelCall handle(db);
    if (!handle || !qelIsTableName(table)) return QEL_ERR_BAD_ARGS;
    return qelApplyChange(*handle, change);
}

// Shared by adding and changing a column. The type must be a code that qelGetTypeString knows, 1
// to 8; the table name is checked in schemaChange.
int columnChange(QelDatabase *db, const char *table, const char *column, int type, int flags,
                 bool add) {
    if (!qelIsColumnName(column) || !qelGetTypeString(type)) return QEL_ERR_BAD_ARGS;
    QelColumn definition{column, type, flags & COLUMN_FLAGS};
    return schemaChange(db, table, [&](QelStore &store) {
        return add ? store.addColumn(table, definition) : store.changeColumn(table, definition);
    });
}

/// The open handles by their database, so that a call takes a reference to
/// a handle only while it is open.
struct Registry {
    // Guards the map only, not the handles in it: shared for the lookup at the start of each call,
    // exclusive for adding and removing.
    std::shared_mutex lock;
    std::unordered_map<const QelDatabase *, std::shared_ptr<QelHandle>> handles;
};

Registry &registry() {
    static Registry *handles = new Registry();  // outlives every static closer
    return *handles;
}

}  // namespace

QelDatabase *qelRegisterHandle(std::shared_ptr<QelHandle> handle) {
    // The public pointer is the address of a member inside the handle, so it stays valid exactly
    // as long as the handle does. It is taken before the move below empties `handle`.
    QelDatabase *db = &handle->db;
    std::unique_lock guard(registry().lock);
    registry().handles[db] = std::move(handle);
    return db;
}

// Gives the registry's reference to the caller, or null when the database is not registered. Of
// two closers, only the first gets the handle.
std::shared_ptr<QelHandle> qelUnregisterHandle(QelDatabase *db) {
    if (!db) return nullptr;
    std::unique_lock guard(registry().lock);
    auto found = registry().handles.find(db);
    if (found == registry().handles.end()) return nullptr;
    std::shared_ptr<QelHandle> handle = std::move(found->second);
    registry().handles.erase(found);
    return handle;
}

// Leaves `handle_` empty for a null, unknown or closed database; callers test for that before
// using the handle.
QelCall::QelCall(QelDatabase *db, Kind kind) {
    if (!db) return;
    {
        // Counted while the registry still holds the handle, so that a
        // qelClose that takes it out afterwards waits for this call.
        std::shared_lock guard(registry().lock);
        auto found = registry().handles.find(db);
        if (found == registry().handles.end()) return;
        handle_ = found->second;
        handle_->active.fetch_add(1);
    }
    // Taken after the registry lock is released, so waiting here for a long call does not hold up
    // calls on other databases. Reads go without the lock when the store allows it.
    if (kind == Change || handle_->store->readsNeedLock()) guard_ = std::unique_lock(handle_->lock);
}

QelCall::~QelCall() {
    // Unlocked before the count drops: at zero a waiting qelClose goes on and takes the same lock.
    if (guard_.owns_lock()) guard_.unlock();
    // Only the last call out notifies, and only when a close is under way. The count drops before
    // `closing` is read, while qelClose sets `closing` before it reads the count, so one of the
    // two always notices the other.
    if (handle_ && handle_->active.fetch_sub(1) == 1 && handle_->closing.load()) {
        handle_->active.notify_all();
    }
}

// Folds only A to Z, independent of the locale; other bytes must be equal.
bool qelSameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool qelIsTableName(const char *name) {
    // "_qel" names hold the stores' own bookkeeping; "sqlite_" names are
    // SQLite's. Both are refused for every provider so that an application
    // can move between them.
    return name && *name && !startsWithName(name, "_qel") && !startsWithName(name, "sqlite_");
}

bool qelIsColumnName(const char *name) {
    return name && *name;
}

QelDatabase *qelOpen(const std::string &path, const std::string &provider, int flags,
                     std::string *reason) {
    std::string error;
    // Two texts result from a failing store: `*reason` gets the store's bare error, the noted
    // error the full sentence with the database's name. Failures before the store is opened give
    // the same text to both.
    auto fail = [&](const std::string &why) -> QelDatabase * {
        if (reason) *reason = error.empty() ? why : error;
        qelNoteError(why);
        return nullptr;
    };
    // A NUL inside the path would cut it short wherever it is used as a C string, and another file
    // would be opened.
    if (path.empty() || path.find('\0') != std::string::npos) return fail("No database named");
    auto opener = provider == "mdb"   ? qelOpenMdbStore
                  : provider == "sdb" ? qelOpenSdbStore
                  : provider == "pdb" ? qelOpenPdbStore
                                      : nullptr;
    if (!opener) return fail(sfmt("Unknown database provider \"%s\"", provider.c_str()));
    bool create = flags & QEL_CREATE;
    // A server database has a URL, not a file: its password is never shown.
    bool server = provider == "pdb";
    std::string shown = server ? pdbShownUrl(path) : path;
    // Only file databases being created get their missing parent directories.
    if (create && !server && ruxMakeDir(ruxGetPathParent(path), 0755, true) < 0) {
        return fail(sfmt("Cannot make the directory of %s", path.c_str()));
    }
    std::unique_ptr<QelStore> store = opener(path, create, &error);
    if (!store) return fail(sfmt("Cannot open database %s: %s", shown.c_str(), error.c_str()));
    auto handle = std::make_shared<QelHandle>();
    handle->provider = provider;
    handle->path = shown;
    handle->store = std::move(store);
    // These pointers lead into the handle's own strings, which therefore must not be changed while
    // the database is open.
    handle->db.provider = handle->provider.c_str();
    handle->db.path = handle->path.c_str();
    handle->db.flags = flags;
    handle->db.impl = handle.get();
    // Registered last, so no other thread can find a handle that is only partly filled in.
    return qelRegisterHandle(std::move(handle));
}

// Must not be called while the same thread is inside a QelCall on this database: that call is
// counted too, and the wait would never end.
void qelClose(QelDatabase *db) {
    // Out of reach of new calls first; then, once the calls that were
    // running have ended, the store goes.
    std::shared_ptr<QelHandle> handle = qelUnregisterHandle(db);
    if (!handle) return;
    handle->closing = true;
    // The wait ends when the count differs from the value just read; the loop then reads it again
    // and stops only at zero.
    for (int running; (running = handle->active.load()) != 0;) handle->active.wait(running);
    std::lock_guard guard(handle->lock);
    if (handle->inTransaction) {
        // This thread's own transaction, ended by the discard below.
        handle->inTransaction = false;
        // Releases the hold that qelBegin took; `guard` still has its own.
        handle->lock.unlock();
    }
    handle->store->discard();
    handle->store.reset();
    // Column lists not yet given back by qelFreeColumns are freed here, so pointers from
    // qelReadColumns end with the database.
    handle->records.clear();
    handle->columnLists.clear();
}

void qelRemoveFiles(const std::string &path, const std::string &provider) {
    ruxRemovePath(path);
    // An "sdb" database has companion files next to it: for "app.sdb" also "app.sdb-wal" and the
    // rest. They go with it, so that a new database at that path does not meet the old one's
    // leftovers.
    if (provider != "sdb") return;
    for (const char *suffix : {"-wal", "-shm", "-journal", "-lock"}) ruxRemovePath(path + suffix);
}

void qelSetPoolSize(QelDatabase *db, int size) {
    QelCall handle(db);
    if (handle) handle->store->setPoolSize(size);
}

// The last copy closes the database. Share a database once and copy the result: a second qelShare
// would count separately and close it under the first one's users.
std::shared_ptr<QelDatabase> qelShare(QelDatabase *db) {
    if (!db) return nullptr;
    return std::shared_ptr<QelDatabase>(db, qelClose);
}

extern "C" int qelSave(QelDatabase *db) {
    QelCall handle(db);
    if (!handle) return QEL_ERR_BAD_ARGS;
    // Inside a transaction the commit writes everything at once.
    if (handle->inTransaction) return 0;
    return handle->store->save();
}

int qelLockRun(QelDatabase *db) {
    QelCall handle(db);
    if (!handle) return QEL_ERR_BAD_ARGS;
    return handle->store->lockRun(true);
}

int qelUnlockRun(QelDatabase *db) {
    QelCall handle(db);
    if (!handle) return QEL_ERR_BAD_ARGS;
    return handle->store->lockRun(false);
}

int qelBegin(QelDatabase *db) {
    QelCall handle(db);
    if (!handle) return QEL_ERR_BAD_ARGS;
    // Transactions do not nest; a second begin is refused and leaves the first running.
    if (handle->inTransaction) return QEL_ERR_BAD_ARGS;
    int result = handle->store->beginTransaction();
    handle->inTransaction = result >= 0;
    // Locked a second time on top of this call's own hold, which ends on return. The extra one
    // keeps other threads' locked calls waiting until commit or rollback, while this thread can
    // enter again. The transaction must therefore end on the thread that began it.
    if (handle->inTransaction) handle->lock.lock();  // the transaction's own hold
    return result;
}

int qelCommit(QelDatabase *db) {
    QelCall handle(db);
    if (!handle) return QEL_ERR_BAD_ARGS;
    if (!handle->inTransaction) return QEL_ERR_BAD_ARGS;
    // The transaction is over for the handle whatever the store answers: after a failed commit the
    // lock is free, and a rollback would be refused.
    handle->inTransaction = false;
    int result = handle->store->commitTransaction();
    handle->lock.unlock();
    return result;
}

int qelRollback(QelDatabase *db) {
    QelCall handle(db);
    if (!handle) return QEL_ERR_BAD_ARGS;
    if (!handle->inTransaction) return QEL_ERR_BAD_ARGS;
    handle->inTransaction = false;
    handle->store->rollbackTransaction();
    // Gives back the hold from qelBegin, after the store has finished; this call's own hold lasts
    // until it returns.
    handle->lock.unlock();
    return 0;
}

extern "C" int qelAddTable(QelDatabase *db, const char *table) {
    return schemaChange(db, table, [&](QelStore &store) { return store.addTable(table); });
}

extern "C" int qelRemoveTable(QelDatabase *db, const char *table) {
    return schemaChange(db, table, [&](QelStore &store) { return store.removeTable(table); });
}

extern "C" int qelAddColumn(QelDatabase *db, const char *table, const char *column, int type,
                            int flags) {
    return columnChange(db, table, column, type, flags, true);
}

extern "C" int qelChangeColumn(QelDatabase *db, const char *table, const char *column, int type,
                               int flags) {
    return columnChange(db, table, column, type, flags, false);
}

extern "C" int qelRemoveColumn(QelDatabase *db, const char *table, const char *column) {
    if (!qelIsColumnName(column)) return QEL_ERR_BAD_ARGS;
    return schemaChange(db, table,
                        [&](QelStore &store) { return store.removeColumn(table, column); });
}

// The returned array belongs to the handle and stays valid until qelFreeColumns or qelClose. Null
// means a bad argument or that the store gave no columns; `*count` is 0 then.
extern "C" const QelColumnInfo *qelReadColumns(QelDatabase *db, const char *table, int *count) {
    if (count) *count = 0;
    QelCall handle(db, QelCall::Read);
    if (!handle || !qelIsTableName(table)) return nullptr;
    std::optional<std::vector<QelColumn>> columns = handle->store->readColumns(table);
    if (!columns) return nullptr;
    auto list = std::make_unique<QelColumnList>();
    // Moved into its final place before the loop takes pointers to the names, which live in these
    // strings.
    list->columns = std::move(*columns);
    // One entry more than the columns, so that even an empty list has an address.
    list->infos.reserve(list->columns.size() + 1);
    for (const QelColumn &column : list->columns) {
        list->infos.push_back({column.name.c_str(), column.type, column.flags});
    }
    // The closing entry has a null name and is not counted: three columns give four entries and a
    // count of 3.
    list->infos.push_back({nullptr, 0, 0});
    if (count) *count = static_cast<int>(list->columns.size());
    // The array's address is both the result and the key it is freed by. Moving the owning pointer
    // into the map does not move the array.
    const QelColumnInfo *infos = list->infos.data();
    // A read may run without the handle's main lock, so the map of lists has a lock of its own.
    std::lock_guard guard(handle->recordsLock);
    handle->columnLists.emplace(infos, std::move(list));
    return infos;
}

// Takes the exact pointer that qelReadColumns returned; any other erases nothing. After qelClose
// it does nothing, as the lists are already gone.
extern "C" void qelFreeColumns(QelDatabase *db, const QelColumnInfo *columns) {
    QelCall handle(db, QelCall::Read);
    if (!handle || !columns) return;
    std::lock_guard guard(handle->recordsLock);
    handle->columnLists.erase(columns);
}

extern "C" int qelParseTypeString(const char *name) {
    if (!name) return QEL_ERR_BAD_ARGS;
    // Starts at 1 because entry 0 is null and cannot be compared. Whole names are matched,
    // ignoring case: "Date" gives 3 and "datetime" 8.
    for (size_t code = 1; code < TYPE_NAMES.size(); code++) {
        if (qelSameName(name, TYPE_NAMES[code])) return static_cast<int>(code);
    }
    return QEL_ERR_BAD_ARGS;
}

extern "C" const char *qelGetTypeString(int type) {
    // Zero and negative codes are turned away before the cast, which would make a negative one
    // huge. The returned names are constants and must not be freed.
    if (type <= 0 || static_cast<size_t>(type) >= TYPE_NAMES.size()) return nullptr;
    return TYPE_NAMES[static_cast<size_t>(type)];
}
