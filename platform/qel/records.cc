// Records and reading: the C record calls of quor.h and the C++ table reader.
#include <climits>

#include "qel/database.h"
#include "qel/handle.h"

namespace {

/// Hands a record to the database, which owns it until qelFreeRec or close.
QelRecord *keepRecord(QelHandle &handle, std::string table, std::optional<QelRow> row) {
    // A row the store did not find becomes a null record, so the readers below pass their result
    // straight in.
    if (!row) return nullptr;
    auto record = std::make_unique<QelRecord>();
    record->owner = &handle.db;
    record->table = std::move(table);
    record->row = std::move(*row);
    // The pointer is taken before the move empties record. It is also the key by which
    // qelUpdateRec and qelFreeRec find the record again.
    QelRecord *kept = record.get();
    std::lock_guard guard(handle.recordsLock);
    handle.records.emplace(kept, std::move(record));
    return kept;
}

QelField *findField(QelRow &row, std::string_view name) {
    for (QelField &field : row.fields) {
        if (qelSameName(field.name, name)) return &field;
    }
    return nullptr;
}

}  // namespace

// A missing field and a field holding null both give nullopt; a caller cannot tell them apart
// here.
Text qelGetFieldValue(const QelRow &row, std::string_view name) {
    for (const QelField &field : row.fields) {
        if (qelSameName(field.name, name)) return field.value;
    }
    return std::nullopt;
}

std::shared_ptr<QelGrid> qelReadTable(QelDatabase *db, const std::string &table) {
    QelCall handle(db, QelCall::Read);
    // qelIsTableName sees the name only up to its first zero byte, while the store would get the
    // whole string, so a name with such a byte is refused.
    if (!handle || !qelIsTableName(table.c_str()) || table.find('\0') != std::string::npos) {
        return nullptr;
    }
    return handle->store->readTable(table);
}

// Only makes an empty record in memory. Nothing reaches the store until qelUpdateRec, which is
// also where a table that does not exist shows up.
extern "C" QelRecord *qelCreateRec(QelDatabase *db, const char *table) {
    QelCall handle(db, QelCall::Read);
    if (!handle || !qelIsTableName(table)) return nullptr;
    return keepRecord(*handle, table, QelRow{});
}

// A record belongs to the caller that holds it: its fields are set and read
// without the database's lock.
extern "C" int qelSetField(QelRecord *rec, const char *name, const char *value) {
    if (!rec || !qelIsColumnName(name)) return QEL_ERR_BAD_ARGS;
    // A null value stores null, which is distinct from an empty text.
    Text text = value ? Text(value) : std::nullopt;
    if (QelField *field = findField(rec->row, name)) {
        field->value = std::move(text);
    } else {
        rec->row.fields.push_back({name, std::move(text)});
    }
    return 0;
}

extern "C" int qelUpdateRec(QelDatabase *db, QelRecord *rec) {
    QelCall handle(db);
    if (!handle || !rec) return QEL_ERR_BAD_ARGS;
    {
        std::lock_guard guard(handle->recordsLock);
        // The pointer is only looked up as a key before it is read through. A record from qelNext
        // belongs to its query, is not in this map and is refused.
        if (!handle->records.count(rec)) return QEL_ERR_BAD_ARGS;
    }
    // The store fills in assigned values; the caller's record takes them only
    // when the change has been kept.
    QelRecord written = *rec;
    int result =
        qelApplyChange(*handle, [&](QelStore &store) { return store.updateRecord(written); });
    if (result >= 0) *rec = std::move(written);
    return result;
}

extern "C" int qelRemoveRec(QelDatabase *db, const char *table, const char *id) {
    QelCall handle(db);
    if (!handle || !qelIsTableName(table) || !id) return QEL_ERR_BAD_ARGS;
    return qelApplyChange(*handle, [&](QelStore &store) { return store.removeRecord(table, id); });
}

extern "C" void qelFreeRec(QelDatabase *db, QelRecord *rec) {
    QelCall handle(db, QelCall::Read);
    if (!handle || !rec) return;
    // Declared before the guard, so it is destroyed after it: locals go in reverse order, and the
    // lock is released first.
    std::unique_ptr<QelRecord> freed;  // freed outside the lock
    std::lock_guard guard(handle->recordsLock);
    auto found = handle->records.find(rec);
    // A record already freed, or one this database does not own, is left alone.
    if (found == handle->records.end()) return;
    freed = std::move(found->second);
    handle->records.erase(found);
}

extern "C" int qelCountRecs(QelDatabase *db, const char *table) {
    QelCall handle(db, QelCall::Read);
    if (!handle || !qelIsTableName(table)) return QEL_ERR_BAD_ARGS;
    int64_t count = handle->store->countRows(table);
    // Counts too large for an int are capped: 3000000000 rows are reported as INT_MAX.
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

// Each call makes a new record, even for the same row, and it stays in the database's map until it
// is freed or the database closes.
extern "C" QelRecord *qelReadRecAt(QelDatabase *db, const char *table, int index) {
    QelCall handle(db, QelCall::Read);
    if (!handle || !qelIsTableName(table) || index < 0) return nullptr;
    return keepRecord(*handle, table, handle->store->readRowAt(table, index));
}

extern "C" QelRecord *qelReadRec(QelDatabase *db, const char *table, const char *id) {
    QelCall handle(db, QelCall::Read);
    if (!handle || !qelIsTableName(table) || !id) return nullptr;
    return keepRecord(*handle, table, handle->store->readRow(table, id));
}

// The text belongs to the record: the pointer holds only until that field is set again, the row is
// replaced or the record is freed.
extern "C" const char *qelGetField(const QelRecord *rec, const char *name) {
    if (!rec || !name) return nullptr;
    for (const QelField &field : rec->row.fields) {
        if (qelSameName(field.name, name)) return field.value ? field.value->c_str() : nullptr;
    }
    return nullptr;
}
