// The private side of an open QelDatabase: its provider store, the storage
// behind the C struct's texts, the records handed out, and the lock that
// makes the calls safe from several request threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qel/store.h"

/// A column list handed to a C caller: the columns and the C view of them.
struct QelColumnList {
    std::vector<QelColumn> columns;
    std::vector<QelColumnInfo> infos;  // names point into `columns`
};

/// Everything an open database owns; db->impl points here.
struct QelHandle {
    QelDatabase db{};
    std::string provider;
    std::string path;
    std::unique_ptr<QelStore> store;
    std::unordered_map<const QelRecord *, std::unique_ptr<QelRecord>> records;
    std::unordered_map<const QelColumnInfo *, std::unique_ptr<QelColumnList>> columnLists;
    // Held by every public call for its whole run; recursive so that a call
    // made while it is held on the same thread (a store callback, a nested
    // helper) does not deadlock.
    std::recursive_mutex lock;
    bool inTransaction = false;  // between qelBegin and qelCommit/qelRollback
    bool closed = false;         // set by qelClose under the lock
};

/// Makes an opened handle known to the calls (qelOpen); gives its database.
QelDatabase *qelRegisterHandle(std::shared_ptr<QelHandle> handle);
/// Takes a handle out of reach of later calls (qelClose); null when unknown.
std::shared_ptr<QelHandle> qelUnregisterHandle(QelDatabase *db);

/// One public call's hold on an open database: it keeps the handle alive and
/// locked for the whole call. A qelClose on another thread waits for the
/// call to end; a call that was waiting for a qelClose finds the handle
/// closed (false) rather than freed memory. False for a null, unknown or
/// closed database.
class QelCall {
  public:
    explicit QelCall(QelDatabase *db);
    explicit operator bool() const { return handle_ && !handle_->closed; }
    QelHandle *operator->() const { return handle_.get(); }
    QelHandle &operator*() const { return *handle_; }

  private:
    std::shared_ptr<QelHandle> handle_;
    std::unique_lock<std::recursive_mutex> guard_;
};

/// True for a usable table name: not empty, no NUL, not reserved.
bool qelIsTableName(const char *name);
/// True for a usable column name: not empty.
bool qelIsColumnName(const char *name);

/// Runs one change on the store, durable at once unless db->flags holds
/// QEL_BATCH or a transaction is open. The caller holds the lock.
template <class Change>
int qelApplyChange(QelHandle &handle, Change change) {
    bool persist = !(handle.db.flags & QEL_BATCH) && !handle.inTransaction;
    int begun = handle.store->beginChange(persist);
    if (begun < 0) return begun;
    return handle.store->endChange(change(*handle.store), persist);
}
