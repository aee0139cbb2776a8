// The database interface: one QelDatabase over a provider, "mdb" (our JSON
// file store) or "sdb" (SQLite). The C calls of quor.h (schema, records,
// reading, types) are implemented here; this header adds what only C++
// callers use: opening and closing, whole-table reads and database URLs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quor.h"
#include "rux/strings.h"

/// One named value of a row; null differs from empty text.
struct QelField {
    std::string name;
    Text value;
};

/// One row of a table, its fields in column order.
struct QelRow {
    std::vector<QelField> fields;
};

/// A whole table as read: its column names and its rows in stored order.
struct QelGrid {
    std::vector<std::string> columns;
    std::vector<QelRow> rows;
};

/// A row being written or read through the C interface, with its table.
struct QelRecord {
    std::string table;
    QelRow row;
    QelDatabase *owner = nullptr;  // the database that handed it out, whose lock guards it
};

/// A column as the schema calls describe it.
struct QelColumn {
    std::string name;
    int type = 0;   // QEL_TYPE_*
    int flags = 0;  // QEL_AUTO_INC, QEL_INDEX, QEL_KEY
};

/// Opens the database file at `path` with the provider "mdb" or "sdb". With
/// QEL_CREATE in `flags` a missing file (and its missing directories) is
/// created. Null when the file is missing without QEL_CREATE, the provider is
/// unknown or the file is not a database of that provider. `flags` becomes
/// db->flags.
/// The cause of a failure, when `reason` is given, goes there (a server's
/// password never does).
QelDatabase *qelOpen(const std::string &path, const std::string &provider, int flags,
                     std::string *reason = nullptr);

/// Closes and frees the database with its records. Changes still pending from
/// a batch (QEL_BATCH) are discarded: call qelSave first to keep them.
void qelClose(QelDatabase *db);

/// Transactions: every change between qelBegin and qelCommit becomes durable
/// together, or not at all. qelRollback (or closing, or a crash, before the
/// commit) leaves the database as it was at qelBegin. Changes pending from a
/// batch before qelBegin are committed with the transaction. qelSave inside
/// a transaction writes nothing. qelBegin gives QEL_ERR_BAD_ARGS when a
/// transaction is open already; qelCommit and qelRollback when none is. A
/// failed commit rolls the transaction back.
int qelBegin(QelDatabase *db);
int qelCommit(QelDatabase *db);
int qelRollback(QelDatabase *db);

/// Takes the database's migration lock, waiting while a run in another
/// process holds it, or gives it back. A no-op for a file database; on a
/// server, an advisory lock that the server drops if the process dies.
int qelLockRun(QelDatabase *db);
int qelUnlockRun(QelDatabase *db);

/// Removes a file database (closed in this process) with the files its
/// provider keeps beside it: SQLite's log and its index, which must never
/// meet a new file of the same name.
void qelRemoveFiles(const std::string &path, const std::string &provider);

/// How many connections the reads of a database server may use at once
/// (the pool the request threads share); ignored by file databases.
void qelSetPoolSize(QelDatabase *db, int size);

/// Owns an open database in a shared pointer that closes it; null stays null.
std::shared_ptr<QelDatabase> qelShare(QelDatabase *db);

/// The whole table, or null when it does not exist.
std::shared_ptr<QelGrid> qelReadTable(QelDatabase *db, const std::string &table);

/// A field of a row by name (ASCII case ignored); null when absent or null.
Text qelGetFieldValue(const QelRow &row, std::string_view name);

/// Splits "mdb://db/app.mdb" into the provider ("mdb") and the path
/// ("db/app.mdb"). False when the text has no "provider://path" form.
bool qelParseUrl(const std::string &url, std::string *provider, std::string *path);

/// Opens the database of a URL; a relative path is taken below `home`.
/// Null when the URL does not parse or qelOpen fails.
QelDatabase *qelOpenUrl(const std::string &url, const std::string &home, int flags,
                        std::string *reason = nullptr);

/// A database URL as it may be shown in messages and logs: a server's
/// password left out.
std::string qelShownUrl(const std::string &url);

/// True for the URL of a database server ("pdb://...").
bool qelIsServerUrl(const std::string &url);

/// True when two names are the same but for ASCII case.
bool qelSameName(std::string_view a, std::string_view b);
