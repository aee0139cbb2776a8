// The "sdb" provider's catalogue: names, declared types and the description
// of a table, read through cached statements.
#include "qel/sdb_catalog.h"

#include <array>

namespace {

/// Declared SQL type by type code. Each one gives SQLite the affinity that
/// keeps the values: text for strings and text, none for blobs.
constexpr std::array<const char *, 9> DECLARED = {
    "", "BLOB", "BOOLEAN", "DATETIME", "REAL", "INTEGER", "VARCHAR", "TEXT", "DATETIME",
};

// Tries each start position with qelSameName, so the search ignores case as that comparison does.
// The bound adds to i rather than subtracting sizes, since text.size() - part.size() would wrap
// around when part is the longer.
bool contains(std::string_view text, std::string_view part) {
    for (size_t i = 0; i + part.size() <= text.size(); i++) {
        if (qelSameName(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

}  // namespace

std::string sdbQuote(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Keeps the order of the vector: rowOf reads a result back by position, so field i must be
// columns[i].
std::string sdbColumnList(const std::vector<QelColumn> &columns) {
    std::string out;
    for (const QelColumn &column : columns) {
        if (!out.empty()) out += ", ";
        out += sdbQuote(column.name);
    }
    return out;
}

// The sign is tested before the cast, as a negative code would become a huge index. Code 0 and
// codes from 9 up give an empty declaration.
const char *sdbDeclaredType(int type) {
    return type > 0 && static_cast<size_t>(type) < DECLARED.size()
               ? DECLARED[static_cast<size_t>(type)]
               : "";
}

int sdbTypeOfDeclared(std::string_view declared) {
    // Whole names are tried first, so that the provider's own declarations map back to a code:
    // "VARCHAR" gives 6, while "VARCHAR(20)" falls through to the CHAR test below. The loop skips
    // code 0, whose empty name would otherwise catch an empty declaration. "DATETIME" stands at 3
    // and 8, and the lower code is returned.
    for (size_t code = 1; code < DECLARED.size(); code++) {
        if (qelSameName(declared, DECLARED[code])) return static_cast<int>(code);
    }
    // SQLite's own affinity rules, in its order.
    if (contains(declared, "INT")) return QEL_TYPE_INT;
    if (contains(declared, "CHAR") || contains(declared, "CLOB") || contains(declared, "TEXT")) {
        return QEL_TYPE_TEXT;
    }
    if (declared.empty() || contains(declared, "BLOB")) return QEL_TYPE_BLOB;
    if (contains(declared, "REAL") || contains(declared, "FLOA") || contains(declared, "DOUB")) {
        return QEL_TYPE_FLOAT;
    }
    // SQLite has no affinity rule for these words, so they are tested only after its own. "DATE"
    // and "TIMESTAMP" arrive here, and "DECIMAL(10,2)" passes every test and becomes a string.
    if (contains(declared, "BOOL")) return QEL_TYPE_BOOL;
    if (contains(declared, "DATE") || contains(declared, "TIME")) return QEL_TYPE_DATE;
    return QEL_TYPE_STRING;
}

int sdbColumnIndex(const std::vector<QelColumn> &columns, std::string_view name) {
    for (size_t i = 0; i < columns.size(); i++) {
        if (qelSameName(columns[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

Text sdbRowidName(const std::vector<QelColumn> &columns) {
    for (const char *alias : {"rowid", "oid", "_rowid_"}) {
        // With a column named "rowid" the first alias would read that column, so "oid" is returned
        // instead.
        if (sdbColumnIndex(columns, alias) < 0) return std::string(alias);
    }
    return std::nullopt;
}

int sdbRowidColumn(const std::vector<QelColumn> &columns) {
    int key = -1;
    for (size_t i = 0; i < columns.size(); i++) {
        if (!(columns[i].flags & QEL_KEY)) continue;
        if (key >= 0) return -1;  // a key of several columns is no row identifier
        key = static_cast<int>(i);
    }
    return key >= 0 && columns[static_cast<size_t>(key)].type == QEL_TYPE_INT ? key : -1;
}

bool sdbHasTable(SdbStatementCache &statements, const char *name) {
    SdbStatement find(statements,
                      "SELECT 1 FROM \"sqlite_master\" WHERE \"type\" = 'table' AND \"name\" = ?");
    find.bind(1, Text(name));
    return find.step() == SQLITE_ROW;
}

int64_t sdbSchemaVersion(SdbStatementCache &statements) {
    // followSchema calls this inside the open transaction, so the number belongs to the same
    // snapshot as the lookups that follow.
    SdbStatement version(statements, "PRAGMA schema_version");
    return version.step() == SQLITE_ROW ? version.integer(0) : -1;
}

std::optional<SdbTable> sdbReadCatalogue(SdbStatementCache &statements, const std::string &name) {
    SdbTable table;
    // A database made elsewhere may lack this table, and a SELECT naming a missing table cannot be
    // prepared.
    if (sdbHasTable(statements, "_QelTables")) {
        SdbStatement own(statements, "SELECT \"name\" FROM \"_QelTables\" WHERE \"name\" = ?");
        own.bind(1, name);
        if (own.step() == SQLITE_ROW) {
            table.managed = true;
            table.name = own.text(0).value_or(name);
        }
    }
    SdbStatement sql(statements,
                     "SELECT \"name\" FROM \"sqlite_master\" WHERE \"type\" = 'table' AND "
                     "\"name\" = ? COLLATE NOCASE");
    sql.bind(1, name);
    if (sql.step() == SQLITE_ROW) {
        table.physical = true;
        // The catalogue's spelling wins over SQLite's when both know the table.
        if (!table.managed) table.name = sql.text(0).value_or(name);
    }
    if (!table.managed && !table.physical) return std::nullopt;
    if (table.managed) {
        SdbStatement columns(statements,
                             "SELECT \"name\", \"type\", \"flags\" FROM \"_QelColumns\" WHERE "
                             "\"table\" = ? ORDER BY \"position\"");
        // Binds the spelling found above, not the caller's.
        columns.bind(1, table.name);
        while (columns.step() == SQLITE_ROW) {
            table.columns.push_back({columns.text(0).value_or(""),
                                     static_cast<int>(columns.integer(1)),
                                     static_cast<int>(columns.integer(2))});
        }
        return table;
    }
    // A foreign table: its columns as SQLite declares them; a single integer
    // primary key is numbered by SQLite, so it counts as auto-increment.
    SdbStatement columns(
        statements, "SELECT \"name\", \"type\", \"pk\" FROM pragma_table_info(?) ORDER BY \"cid\"");
    columns.bind(1, table.name);
    while (columns.step() == SQLITE_ROW) {
        // "pk" is 0 outside the key and otherwise the column's place in it, counted from 1, so
        // each column of a composite key gets QEL_KEY.
        int flags = columns.integer(2) > 0 ? QEL_KEY : 0;
        table.columns.push_back(
            {columns.text(0).value_or(""), sdbTypeOfDeclared(columns.text(1).value_or("")), flags});
    }
    // Must wait until all columns are read, since a second key column rules the first one out: a
    // key (a, b) gets no QEL_AUTO_INC.
    int rowidColumn = sdbRowidColumn(table.columns);
    if (rowidColumn >= 0) table.columns[static_cast<size_t>(rowidColumn)].flags |= QEL_AUTO_INC;
    return table;
}
