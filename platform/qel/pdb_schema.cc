// Schema of the "pdb" provider: tables and columns as PostgreSQL's catalogs
// describe them, and the schema changes, each of them transactional.
#include <array>

#include "qel/pdb.h"

namespace {

/// Declared PostgreSQL type by type code.
constexpr std::array<const char *, 9> DECLARED = {
    "", "bytea", "boolean", "timestamp", "double precision", "bigint", "varchar", "text", "timestamp",
};

/// A table and its live columns, the current schema only; ASCII case is
/// ignored and an exact match comes first.
constexpr const char *LOOKUP =
    "SELECT c.oid, c.relname, a.attname, format_type(a.atttypid, NULL), a.attidentity <> '', "
    "coalesce((SELECT true FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary "
    "AND a.attnum = ANY(i.indkey)), false), "
    "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND NOT i.indisprimary "
    "AND i.indnkeyatts = 1 AND i.indkey[0] = a.attnum) "
    "FROM pg_class c LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
    "AND NOT a.attisdropped "
    "WHERE c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) "
    "AND c.relkind IN ('r', 'p') AND lower(c.relname COLLATE \"C\") = lower($1 COLLATE \"C\") "
    "ORDER BY c.relname = $1 DESC, c.oid, a.attnum";

// Counts bytes, not characters. PostgreSQL cuts longer identifiers short without an error, so an
// overlong name could otherwise land on a different table or column.
bool usableName(const std::string &name) {
    return name.size() <= PDB_MAX_NAME;
}

// Gives the position of the first name that matches under qelSameName, or -1. The lists from
// lookup leave out PDB_ORDER_COLUMN, so that column can't be found here.
int columnIndex(const std::vector<QelColumn> &columns, std::string_view name) {
    for (size_t i = 0; i < columns.size(); i++) {
        if (qelSameName(columns[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// Codes outside 1 to 8 fall back to "text": 5 gives "bigint", while 0, -1 and 9 all give "text".
// The empty entry at 0 is never handed out.
const char *pdbDeclaredType(int type) {
    return type > 0 && static_cast<size_t>(type) < DECLARED.size()
               ? DECLARED[static_cast<size_t>(type)]
               : "text";
}

// Works on the spelling that format_type gives, which can differ from the declared one: a
// "varchar" column comes back as "character varying" and a "timestamp" one as "timestamp without
// time zone", so both miss the table and are caught by the tests after the loop. Types with no
// match, such as "uuid", count as QEL_TYPE_STRING.
int pdbTypeOfCatalog(std::string_view name) {
    for (size_t code = 1; code < DECLARED.size(); code++) {
        if (name == DECLARED[code]) return static_cast<int>(code);
    }
    if (name == "integer" || name == "smallint") return QEL_TYPE_INT;
    if (name == "real" || name == "numeric") return QEL_TYPE_FLOAT;
    if (name == "character varying" || name == "character") return QEL_TYPE_STRING;
    if (name.substr(0, 9) == "timestamp" || name == "date") return QEL_TYPE_DATE;
    return name == "text" ? QEL_TYPE_TEXT : QEL_TYPE_STRING;
}

// Builds the table from one row per live column, or hands out a copy of the remembered one. The
// copy matters to the schema changes, which clear known_ and go on using the table they looked up.
std::optional<PdbTable> PdbStore::lookup(const std::string &name) {
    if (!usableName(name)) return std::nullopt;
    if (const PdbTable *cached = known_.find(name)) return *cached;
    PdbResult found = run(LOOKUP, {name});
    PdbTable table;
    for (int row = 0; row < found.rows(); row++) {
        std::string relname = found.text(row, 1).value_or("");
        // lower() of the "C" collation folds ASCII only, as names compare.
        if (!qelSameName(relname, name)) continue;
        std::string oid = found.text(row, 0).value_or("");
        // The first matching row settles which table is meant. With both "Items" and "items"
        // present, asking for "items" sorts its rows first, and the first row of "Items" then ends
        // the loop, so columns of two tables never mix.
        if (table.oid.empty()) {
            table.oid = oid;
            table.name = relname;
        } else if (oid != table.oid) {
            break;
        }
        Text column = found.text(row, 2);
        if (!column) continue;  // a table without columns
        // The order column is noted in the flag alone and kept out of the list, so callers see
        // just the columns they made.
        if (*column == PDB_ORDER_COLUMN) {
            table.ordered = true;
            continue;
        }
        int flags = 0;
        if (found.text(row, 4) == Text("t")) flags |= QEL_AUTO_INC;
        // A key is always indexed in PostgreSQL.
        if (found.text(row, 5) == Text("t")) flags |= QEL_KEY | QEL_INDEX;
        if (found.text(row, 6) == Text("t")) flags |= QEL_INDEX;
        table.columns.push_back({*column, pdbTypeOfCatalog(found.text(row, 3).value_or("")), flags});
    }
    // The left join yields a row even for a table without columns, so an empty oid means that no
    // table matched.
    if (table.oid.empty()) return std::nullopt;
    // A table without columns is never remembered across calls: its first
    // column would not show in a result that a read could notice.
    if (inTransaction() || (remembers_ && !table.columns.empty())) known_.keep(name, table);
    return table;
}

// A new table holds nothing but the order column, so lookup then reports it as ordered with an
// empty column list. The check for an existing table ignores ASCII case: "Items" is refused while
// "items" exists.
int PdbStore::addTable(const std::string &name) {
    if (!usableName(name)) return QEL_ERR_BAD_ARGS;
    if (lookup(name)) return QEL_ERR_EXISTS;
    known_.clear();
    prepared_.clear();
    std::string sql = "CREATE TABLE " + quote(name) + " (" + quote(PDB_ORDER_COLUMN) +
                      " bigint GENERATED ALWAYS AS IDENTITY)";
    return run(sql).ok() ? 0 : QEL_ERR_FAILED;
}

int PdbStore::removeTable(const std::string &name) {
    std::optional<PdbTable> table = lookup(name);
    if (!table) return QEL_ERR_NOT_FOUND;
    // This has to follow lookup, which may just have remembered the table as it was before the
    // change.
    known_.clear();
    prepared_.clear();
    // Uses the stored spelling, because a quoted name is case-sensitive in PostgreSQL while the
    // caller's spelling may differ in case.
    return run("DROP TABLE " + quote(table->name)).ok() ? 0 : QEL_ERR_FAILED;
}

// Makes the primary key match the flags in the given columns, which describe the table as it is to
// be afterwards. The old key is dropped and a new one built, so a false result can leave the table
// without a key unless the surrounding transaction is rolled back.
bool PdbStore::setKeys(const PdbTable &table, const std::vector<QelColumn> &columns) {
    std::string name = quote(table.name);
    PdbResult current =
        run("SELECT conname FROM pg_constraint WHERE conrelid = $1::oid AND contype = 'p'",
            {table.oid});
    if (!current.ok()) return false;
    if (current.rows() > 0 &&
        !run("ALTER TABLE " + name + " DROP CONSTRAINT " + quote(*current.text(0, 0))).ok()) {
        return false;
    }
    std::string keys;
    for (const QelColumn &column : columns) {
        if (column.flags & QEL_KEY) {
            keys += (keys.empty() ? "" : ", ") + quote(column.name);
        } else if (!(column.flags & QEL_AUTO_INC) &&
                   !run("ALTER TABLE " + name + " ALTER COLUMN " + quote(column.name) +
                        " DROP NOT NULL")
                        .ok()) {
            return false;  // a former key column takes null again
        }
    }
    // Key columns join in list order: with a and c flagged among a, b, c, the key is (a, c). With
    // none flagged, the table is left without a key and that counts as success.
    return keys.empty() || run("ALTER TABLE " + name + " ADD PRIMARY KEY (" + keys + ")").ok();
}

// Looks just at non-primary indexes with a single key column; those over several columns stay
// untouched. One existing index is enough when an index is wanted, and all that are found go when
// it isn't. PostgreSQL won't drop an index that backs a unique constraint this way, so the result
// is then false.
bool PdbStore::setIndex(const PdbTable &table, const QelColumn &column, bool wanted) {
    PdbResult present = run(
        "SELECT x.relname FROM pg_index i JOIN pg_class x ON x.oid = i.indexrelid "
        "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] "
        "WHERE i.indrelid = $1::oid AND NOT i.indisprimary AND i.indnkeyatts = 1 "
        "AND a.attname = $2",
        {table.oid, column.name});
    if (!present.ok()) return false;
    if (wanted) {
        return present.rows() > 0 ||
               run("CREATE INDEX ON " + quote(table.name) + " (" + quote(column.name) + ")").ok();
    }
    for (int row = 0; row < present.rows(); row++) {
        if (!run("DROP INDEX " + quote(*present.text(row, 0))).ok()) return false;
    }
    return true;
}

// Starts or stops the numbering of an existing column. Stopping is accepted for a column that was
// never numbered.
bool PdbStore::setIdentity(const PdbTable &table, const QelColumn &column) {
    std::string name = quote(table.name), target = quote(column.name);
    if (!(column.flags & QEL_AUTO_INC)) {
        return run("ALTER TABLE " + name + " ALTER COLUMN " + target + " DROP IDENTITY IF EXISTS")
            .ok();
    }
    // Rows without a number get the next ones in stored order; the sequence
    // then goes on after the highest.
    std::string order = orderBy(table);
    // The order of the three statements matters: PostgreSQL adds an identity only to a column that
    // is already NOT NULL, and that needs the nulls filled first. With values 5, null, 2, null the
    // nulls become 6 and 7, and the next new row gets 8. Rows are matched by ctid because the
    // table may have no key. In an empty table HAVING leaves no row, so setval isn't called and
    // numbering starts at 1.
    return run("UPDATE " + name + " SET " + target + " = n.v FROM (SELECT ctid AS r, (SELECT " +
               "coalesce(max(" + target + "), 0) FROM " + name + ") + row_number() OVER (" +
               order + ") AS v FROM " + name + " WHERE " + target + " IS NULL) n WHERE " + name +
               ".ctid = n.r")
               .ok() &&
           run("ALTER TABLE " + name + " ALTER COLUMN " + target + " SET NOT NULL, ALTER COLUMN " +
               target + " ADD GENERATED BY DEFAULT AS IDENTITY")
               .ok() &&
           run("SELECT setval(pg_get_serial_sequence($1::oid::regclass::text, $2), max(" + target +
                   ")) FROM " + name + " HAVING max(" + target + ") IS NOT NULL",
               {table.oid, column.name})
               .ok();
}

int PdbStore::addColumn(const std::string &tableName, const QelColumn &column) {
    if (!usableName(column.name) || qelSameName(column.name, PDB_ORDER_COLUMN)) {
        return QEL_ERR_BAD_ARGS;
    }
    // PostgreSQL numbers integer columns only.
    if ((column.flags & QEL_AUTO_INC) && column.type != QEL_TYPE_INT) return QEL_ERR_BAD_ARGS;
    std::optional<PdbTable> table = lookup(tableName);
    if (!table) return QEL_ERR_NOT_FOUND;
    if (columnIndex(table->columns, column.name) >= 0) return QEL_ERR_EXISTS;
    known_.clear();
    prepared_.clear();
    std::string sql = "ALTER TABLE " + quote(table->name) + " ADD COLUMN " + quote(column.name) +
                      " " + pdbDeclaredType(column.type);
    // PostgreSQL numbers the rows already present as it adds an identity column, so setIdentity
    // isn't needed here.
    if (column.flags & QEL_AUTO_INC) sql += " GENERATED BY DEFAULT AS IDENTITY";
    if (!run(sql).ok()) return QEL_ERR_FAILED;
    std::vector<QelColumn> columns = table->columns;
    columns.push_back(column);
    // setKeys gets the list with the new column appended, since the looked-up table predates it.
    // If the table has rows and the column isn't numbered, it holds nulls and PostgreSQL refuses
    // the key.
    if ((column.flags & QEL_KEY) && !setKeys(*table, columns)) return QEL_ERR_FAILED;
    // A key column already has the index of its primary key, so no second one is made.
    bool index = (column.flags & QEL_INDEX) && !(column.flags & QEL_KEY);
    if (index && !setIndex(*table, column, true)) return QEL_ERR_FAILED;
    return 0;
}

int PdbStore::removeColumn(const std::string &tableName, const std::string &column) {
    std::optional<PdbTable> table = lookup(tableName);
    if (!table) return QEL_ERR_NOT_FOUND;
    int index = columnIndex(table->columns, column);
    if (index < 0) return QEL_ERR_NOT_FOUND;
    known_.clear();
    prepared_.clear();
    // Its index and the key it was part of go with it.
    return run("ALTER TABLE " + quote(table->name) + " DROP COLUMN " +
               quote(table->columns[static_cast<size_t>(index)].name))
                   .ok()
               ? 0
               : QEL_ERR_FAILED;
}

// Inside a transaction the remembered table may serve, because the schema changes here clear
// known_ themselves.
std::optional<std::vector<QelColumn>> PdbStore::readColumns(const std::string &name) {
    // Asked for the columns themselves: as the catalogs say now.
    if (!inTransaction()) known_.forget(name);
    std::optional<PdbTable> table = lookup(name);
    if (!table) return std::nullopt;
    return table->columns;
}

// Changes type, flags or both, but not the name: the stored spelling is kept. The steps run in a
// fixed order: numbering off, type, key, index, numbering on. A failure stops between steps, so
// undoing the earlier ones is up to the surrounding transaction.
int PdbStore::changeColumn(const std::string &tableName, const QelColumn &column) {
    if ((column.flags & QEL_AUTO_INC) && column.type != QEL_TYPE_INT) return QEL_ERR_BAD_ARGS;
    std::optional<PdbTable> table = lookup(tableName);
    if (!table) return QEL_ERR_NOT_FOUND;
    int index = columnIndex(table->columns, column.name);
    if (index < 0) return QEL_ERR_NOT_FOUND;
    known_.clear();
    prepared_.clear();
    QelColumn old = table->columns[static_cast<size_t>(index)];
    QelColumn changed{old.name, column.type, column.flags};
    std::string name = quote(table->name), target = quote(old.name);

    bool wasNumbered = old.flags & QEL_AUTO_INC, numbered = changed.flags & QEL_AUTO_INC;
    // Numbering must go before the type does, as PostgreSQL allows identity on integer types only,
    // and before setKeys, which may drop NOT NULL from this column.
    if (wasNumbered && (!numbered || old.type != changed.type)) {
        if (!setIdentity(*table, QelColumn{old.name, old.type, 0})) return QEL_ERR_FAILED;
        wasNumbered = false;
    }
    // Compares type codes, not declarations: an "integer" column reads as QEL_TYPE_INT and isn't
    // widened when that type is asked for. From bytes to a number, the bytes of "42" go through
    // text to 42; a value that can't be cast fails the whole statement.
    if (old.type != changed.type) {
        // Bytes and text convert as UTF-8; other types by PostgreSQL's casts.
        std::string type = pdbDeclaredType(changed.type);
        std::string value = target + "::" + type;
        if (changed.type == QEL_TYPE_BLOB) value = "convert_to(" + target + "::text, 'UTF8')";
        if (old.type == QEL_TYPE_BLOB) value = "convert_from(" + target + ", 'UTF8')::" + type;
        if (!run("ALTER TABLE " + name + " ALTER COLUMN " + target + " TYPE " + type + " USING " +
                 value)
                 .ok()) {
            return QEL_ERR_FAILED;
        }
    }
    std::vector<QelColumn> columns = table->columns;
    columns[static_cast<size_t>(index)] = changed;
    if ((old.flags & QEL_KEY) != (changed.flags & QEL_KEY) && !setKeys(*table, columns)) {
        return QEL_ERR_FAILED;
    }
    // A column that stops being a key but keeps QEL_INDEX gets an index of its own here, and one
    // that becomes a key loses its separate index.
    bool wanted = (changed.flags & QEL_INDEX) && !(changed.flags & QEL_KEY);
    if (!setIndex(*table, changed, wanted)) return QEL_ERR_FAILED;
    // Comes last because the column must have its integer type before it can be numbered.
    if (numbered && !wasNumbered && !setIdentity(*table, changed)) return QEL_ERR_FAILED;
    return 0;
}
