// The private side of an open QelDatabase: its provider store, the storage
// behind the C struct's texts, the records handed out, and what makes the
// calls safe from several request threads: a count of the calls running,
// which qelClose waits for, and the lock that changes hold.
#pragma once

#include <atomic>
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
    // The records and column lists handed out, under their own short lock so
    // that reads on several threads only meet there for a moment.
    std::mutex recordsLock;
    std::unordered_map<const QelRecord *, std::unique_ptr<QelRecord>> records;
    std::unordered_map<const QelColumnInfo *, std::unique_ptr<QelColumnList>> columnLists;
    // Held by every change (and by reads of a store that reads through its
    // one connection) for the whole call; recursive so that a call made
    // while it is held on the same thread does not deadlock. A transaction
    // holds it from qelBegin to qelCommit or qelRollback, so that another
    // thread's change waits for it to end rather than join it.
    std::recursive_mutex lock;
    bool inTransaction = false;  // between qelBegin and qelCommit/qelRollback
    std::atomic<int> active{0};       // calls running now
    std::atomic<bool> closing{false};  // qelClose waits for `active` to reach 0
};

/// Makes an opened handle known to the calls (qelOpen); gives its database.
QelDatabase *qelRegisterHandle(std::shared_ptr<QelHandle> handle);
/// Takes a handle out of reach of later calls (qelClose); null when unknown.
std::shared_ptr<QelHandle> qelUnregisterHandle(QelDatabase *db);

/// One public call's hold on an open database: it counts as running until
/// it ends, so a qelClose on another thread waits for it, and a call that
/// starts after the close finds nothing (false). A change holds the
/// database's lock for the whole call; a read holds it only when the store
/// says its reads need it. False for a null, unknown or closed database.
class QelCall {
  public:
    enum Kind { Change, Read };
    explicit QelCall(QelDatabase *db, Kind kind = Change);
    ~QelCall();
    QelCall(const QelCall &) = delete;
    QelCall &operator=(const QelCall &) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    QelHandle *operator->() const { return handle_.get(); }
    QelHandle &operator*() const { return *handle_; }

  private:
    // Shared so that the record outlives a qelClose that sees `active` reach
    // 0 while this call is still in its destructor.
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
