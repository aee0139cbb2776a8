// The "pdb" provider: records and reading. Rows come back in stored order:
// by the table's one integer key when it has one (as on sdb), else by the
// hidden order column.
#include <cerrno>
#include <cstdlib>

#include "qel/pdb.h"

namespace {

// Any other character counts as 0, so readValue needs no error path. For example, 'b' gives 11.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

/// A value as the caller wrote it, from PostgreSQL's text form of its type.
Text readValue(Text value, int type) {
    if (!value) return value;
    // PostgreSQL prints bytea as \x followed by two hex digits per byte: \x6869 has six
    // characters, reserves two bytes and yields "hi". Text without that prefix falls through and
    // is returned unchanged.
    if (type == QEL_TYPE_BLOB && value->size() >= 2 && (*value)[0] == '\\' && (*value)[1] == 'x') {
        std::string bytes;
        bytes.reserve((value->size() - 2) / 2);
        for (size_t i = 2; i + 1 < value->size(); i += 2)
            bytes += static_cast<char>(hexDigit((*value)[i]) * 16 + hexDigit((*value)[i + 1]));
        return bytes;
    }
    if (type == QEL_TYPE_BOOL) return std::string(*value == "t" ? "1" : "0");
    // The length 19 is ten characters of date plus the nine of " 00:00:00". A time with fractions
    // or a zone is longer and stays whole, while a midnight the caller wrote out is shortened as
    // well.
    if (type == QEL_TYPE_DATE && value->size() == 19 && value->compare(10, 9, " 00:00:00") == 0) {
        value->resize(10);  // a date without a time of day
    }
    return value;
}

/// What a failed write means to the caller.
int failure(const PdbResult &result) {
    // The state is the five-character SQLSTATE; its first two characters name the class, and 22
    // covers data exceptions. Other constraint violations, such as a null in a NOT NULL column
    // (23502), end up as QEL_ERR_FAILED.
    std::string state = result.state();
    if (state == "23505") return QEL_ERR_EXISTS;      // a key value is taken
    if (state.substr(0, 2) == "22") return QEL_ERR_BAD_ARGS;  // a value the type cannot hold
    return QEL_ERR_FAILED;
}

// strtoll reports overflow only through errno, which it does not clear on success, hence the
// reset. "12x" fails because parsing stops at the x, and a number beyond 64 bits fails with
// ERANGE. Leading blanks and a plus sign are accepted.
bool isInteger(const std::string &text) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

int columnIndex(const std::vector<QelColumn> &columns, std::string_view name) {
    for (size_t i = 0; i < columns.size(); i++) {
        if (qelSameName(columns[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

/// The "id" column's index, or -1; an id its type cannot hold matches nothing.
int idColumn(const PdbTable &table, const std::string &id) {
    int index = columnIndex(table.columns, "id");
    if (index < 0) return -1;
    // Callers test only the sign, so -2 works like -1: no row can match. Without this check,
    // PostgreSQL would reject the comparison, and removeRecord would report a failure instead of a
    // missing record.
    if (table.columns[static_cast<size_t>(index)].type == QEL_TYPE_INT && !isInteger(id)) return -2;
    return index;
}

}  // namespace

// The order of the list is a contract with readRowOf, which reads results by position. NULL stands
// in for an empty list so that the SQL around it has an expression to return.
std::string PdbStore::selectList(const PdbTable &table) {
    std::string out;
    for (const QelColumn &column : table.columns) {
        if (!out.empty()) out += ", ";
        out += quote(column.name);
    }
    return out.empty() ? "NULL" : out;
}

std::string PdbStore::orderBy(const PdbTable &table) {
    int key = -1;
    for (size_t i = 0; i < table.columns.size(); i++) {
        if (!(table.columns[i].flags & QEL_KEY)) continue;
        key = key < 0 ? static_cast<int>(i) : -2;
    }
    if (key >= 0 && table.columns[static_cast<size_t>(key)].type == QEL_TYPE_INT) {
        return "ORDER BY " + quote(table.columns[static_cast<size_t>(key)].name);
    }
    // With an empty result the query has no ORDER BY, and PostgreSQL then promises no particular
    // order.
    return table.ordered ? "ORDER BY " + quote(PDB_ORDER_COLUMN) : "";
}

// `result` must come from a query whose output is selectList of the same table, whether by SELECT
// or RETURNING, because column i of the result is taken as column i of the table.
QelRow PdbStore::readRowOf(const PdbResult &result, int row, const PdbTable &table) {
    QelRow out;
    out.fields.reserve(table.columns.size());
    for (size_t i = 0; i < table.columns.size(); i++) {
        out.fields.push_back({table.columns[i].name,
                              readValue(result.text(row, static_cast<int>(i)), table.columns[i].type)});
    }
    return out;
}

// The sequence only moves forward. If it last gave 5, a value of 9 sets it to 9, while 3 fails the
// WHERE, selects nothing and still counts as success. A sequence not used yet has a null last
// value, which coalesce turns into 0. Going through the oid yields a properly quoted table name,
// which pg_get_serial_sequence needs because it parses that argument as an identifier.
bool PdbStore::advanceIdentity(const PdbTable &table, const QelColumn &column, const Text &value) {
    // A number given by the caller moves the sequence past it, so that the
    // database never hands it out again.
    return run("SELECT setval(s, $3::bigint) FROM (SELECT pg_get_serial_sequence("
               "$1::oid::regclass::text, $2)::regclass AS s) q "
               "WHERE $3::bigint > coalesce(pg_sequence_last_value(s), 0)",
               {table.oid, column.name, value})
        .ok();
}

// Updates the row with the record's id, or inserts when there is no id or no such row. On success
// `record.row` is replaced by the full row as the database stored it; on failure it is left as the
// caller gave it.
int PdbStore::writeRow(const PdbTable &table, QelRecord &record) {
    const std::vector<QelColumn> &columns = table.columns;
    if (columns.empty()) return QEL_ERR_BAD_ARGS;
    // targets[i] is the table column of record.row.fields[i]. Unknown names and bad text are
    // refused in this loop, before any SQL runs.
    std::vector<int> targets;
    for (const QelField &field : record.row.fields) {
        int index = columnIndex(columns, field.name);
        if (index < 0) return QEL_ERR_NOT_FOUND;
        const QelColumn &column = columns[static_cast<size_t>(index)];
        // PostgreSQL text holds no NUL byte; only bytes (blob) do.
        if (field.value && column.type != QEL_TYPE_BLOB &&
            field.value->find('\0') != std::string::npos) {
            return QEL_ERR_BAD_ARGS;
        }
        targets.push_back(index);
    }
    std::string name = quote(table.name);
    std::string returning = " RETURNING " + selectList(table);
    auto valuesOf = [&](bool insert, std::string *names, std::string *marks,
                        std::vector<Text> *values, std::vector<bool> *binary) {
        for (size_t i = 0; i < targets.size(); i++) {
            const QelColumn &column = columns[static_cast<size_t>(targets[i])];
            const Text &value = record.row.fields[i].value;
            // An unset number on insert is the database's to assign.
            if (insert && !value && (column.flags & QEL_AUTO_INC)) continue;
            values->push_back(value);
            binary->push_back(column.type == QEL_TYPE_BLOB);
            // The number comes from the count of values so far, not from i, because skipped fields
            // must leave no gap. Inserting a, an unset auto-increment column and b gives $1 and
            // $2. The value therefore has to be appended before its mark is made.
            std::string mark = "$" + std::to_string(values->size());
            if (insert) {
                *names += (names->empty() ? "" : ", ") + quote(column.name);
                *marks += (marks->empty() ? "" : ", ") + mark;
            } else {
                *names += (names->empty() ? "" : ", ") + quote(column.name) + " = " + mark;
            }
        }
    };

    Text id = qelRowId(record.row);
    int idIndex = id ? idColumn(table, *id) : -1;
    if (idIndex >= 0) {
        std::string sets, unused;
        std::vector<Text> values;
        std::vector<bool> binary;
        valuesOf(false, &sets, &unused, &values, &binary);
        // The id goes last, after the assigned values, so that its number is the size of the list:
        // with the fields id and name, SET uses $1 and $2 and WHERE uses $3.
        values.push_back(id);
        binary.push_back(false);
        std::string where = " WHERE " + quote(columns[static_cast<size_t>(idIndex)].name) + " = $" +
                            std::to_string(values.size());
        // UPDATE needs at least one assignment. With none, a SELECT answers the same question,
        // whether the row exists and what it holds.
        std::string sql = sets.empty() ? "SELECT " + selectList(table) + " FROM " + name + where
                                       : "UPDATE " + name + " SET " + sets + where + returning;
        PdbResult updated = run(sql, values, binary);
        if (!updated.ok()) return failure(updated);
        // No returned row means that no row has this id. That is not an error: control goes on to
        // the insert, which stores the record under the id it was given.
        if (updated.rows() > 0) {
            record.row = readRowOf(updated, 0, table);
            return 0;
        }
    }
    // The lists are built afresh, since those of the update carry the extra WHERE value and do not
    // skip unset auto-increment numbers.
    std::string names, marks;
    std::vector<Text> values;
    std::vector<bool> binary;
    valuesOf(true, &names, &marks, &values, &binary);
    // An empty column list is not valid in PostgreSQL, so a record with no fields, or only unset
    // auto-increment ones, takes the DEFAULT VALUES form.
    std::string sql = names.empty() ? "INSERT INTO " + name + " DEFAULT VALUES" + returning
                                    : "INSERT INTO " + name + " (" + names + ") VALUES (" + marks +
                                          ")" + returning;
    PdbResult inserted = run(sql, values, binary);
    if (!inserted.ok()) return failure(inserted);
    // An INSERT can succeed without returning a row, for instance when a trigger suppresses it,
    // and there would be nothing to read back.
    if (inserted.rows() != 1) return QEL_ERR_FAILED;
    // An explicit number bypasses the sequence, so it has to be moved on by hand. Numbers the
    // database assigned itself were null in the record and are skipped.
    for (size_t i = 0; i < targets.size(); i++) {
        const QelColumn &column = columns[static_cast<size_t>(targets[i])];
        const Text &value = record.row.fields[i].value;
        if (value && (column.flags & QEL_AUTO_INC) && !advanceIdentity(table, column, value)) {
            return QEL_ERR_FAILED;
        }
    }
    record.row = readRowOf(inserted, 0, table);
    return 0;
}

int PdbStore::updateRecord(QelRecord &record) {
    std::optional<PdbTable> table = lookup(record.table);
    if (!table) return QEL_ERR_NOT_FOUND;
    return writeRow(*table, record);
}

int PdbStore::removeRecord(const std::string &name, const std::string &id) {
    std::optional<PdbTable> table = lookup(name);
    if (!table) return QEL_ERR_NOT_FOUND;
    int index = idColumn(*table, id);
    // A table without an id column, or an id its type cannot hold, is answered as a missing record
    // without a query.
    if (index < 0) return QEL_ERR_NOT_FOUND;
    PdbResult removed = run("DELETE FROM " + quote(table->name) + " WHERE " +
                                quote(table->columns[static_cast<size_t>(index)].name) + " = $1",
                            {id});
    if (!removed.ok()) return QEL_ERR_FAILED;
    // A DELETE that matches nothing succeeds in SQL, so only the affected count tells a removed
    // record from a missing one.
    return removed.affected() > 0 ? 0 : QEL_ERR_NOT_FOUND;
}

std::shared_ptr<QelGrid> PdbStore::readTable(const std::string &name) {
    std::optional<PdbTable> table = lookup(name);
    if (!table) return nullptr;
    auto grid = std::make_shared<QelGrid>();
    for (const QelColumn &column : table->columns) grid->columns.push_back(column.name);
    // With no columns there is nothing to select, so the caller gets an empty grid. A null pointer
    // is kept for a missing table or a failed query.
    if (table->columns.empty()) return grid;
    PdbResult rows =
        run("SELECT " + selectList(*table) + " FROM " + quote(table->name) + " " + orderBy(*table));
    if (!rows.ok()) return nullptr;
    grid->rows.reserve(static_cast<size_t>(rows.rows()));
    for (int row = 0; row < rows.rows(); row++) grid->rows.push_back(readRowOf(rows, row, *table));
    return grid;
}

std::optional<QelRow> PdbStore::readRow(const std::string &name, const std::string &id) {
    std::optional<PdbTable> table = lookup(name);
    if (!table) return std::nullopt;
    int index = idColumn(*table, id);
    if (index < 0) return std::nullopt;
    // The id column need not be a key, so several rows may match; the ordering makes LIMIT 1 pick
    // the first in stored order.
    PdbResult row = run("SELECT " + selectList(*table) + " FROM " + quote(table->name) +
                            " WHERE " + quote(table->columns[static_cast<size_t>(index)].name) +
                            " = $1 " + orderBy(*table) + " LIMIT 1",
                        {id});
    if (!row.ok() || row.rows() == 0) return std::nullopt;
    return readRowOf(row, 0, *table);
}

// `index` counts from 0 in the order readTable uses, as both rely on orderBy. Past the end the
// query returns no rows, and PostgreSQL rejects a negative OFFSET, so both give nullopt.
std::optional<QelRow> PdbStore::readRowAt(const std::string &name, int64_t index) {
    std::optional<PdbTable> table = lookup(name);
    if (!table || table->columns.empty()) return std::nullopt;
    PdbResult row = run("SELECT " + selectList(*table) + " FROM " + quote(table->name) + " " +
                            orderBy(*table) + " LIMIT 1 OFFSET $1",
                        {std::to_string(index)});
    if (!row.ok() || row.rows() == 0) return std::nullopt;
    return readRowOf(row, 0, *table);
}

// The count and the error codes share the return value, so callers must check for an error before
// using it as a number.
int64_t PdbStore::countRows(const std::string &name) {
    std::optional<PdbTable> table = lookup(name);
    if (!table) return QEL_ERR_NOT_FOUND;
    PdbResult count = run("SELECT count(*) FROM " + quote(table->name));
    return count.ok() ? count.integer(0, 0) : QEL_ERR_FAILED;
}
