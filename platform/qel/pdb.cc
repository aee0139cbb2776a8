// The "pdb" provider: records and reading. Rows come back in stored order:
// by the table's one integer key when it has one (as on sdb), else by the
// hidden order column.
#include <cerrno>
#include <cstdlib>

#include "qel/pdb.h"

namespace {

// Takes digits of either case, '7' giving 7 and 'b' giving 98 - 97 + 10 = 11; any other character
// counts as 0 rather than failing.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

/// A value as the caller wrote it, from PostgreSQL's text form of its type.
Text readValue(Text value, int type) {
    // SQL NULL stays null whatever the type; the checks below dereference the value and rely on
    // this.
    if (!value) return value;
    // Without the "\x" prefix a blob's text is returned unchanged, since the branches further down
    // are for other types.
    if (type == QEL_TYPE_BLOB && value->size() >= 2 && (*value)[0] == '\\' && (*value)[1] == 'x') {
        std::string bytes;
        bytes.reserve((value->size() - 2) / 2);
        // Two digits make one byte: "\x4a6f" has size 6, so 2 bytes are reserved, then "4a" gives
        // 4 * 16 + 10 = 74 and "6f" gives 6 * 16 + 15 = 111. The bound i + 1 keeps an odd last
        // digit from reading past the end.
        for (size_t i = 2; i + 1 < value->size(); i += 2)
            bytes += static_cast<char>(hexDigit((*value)[i]) * 16 + hexDigit((*value)[i + 1]));
        return bytes;
    }
    if (type == QEL_TYPE_BOOL) return std::string(*value == "t" ? "1" : "0");
    // "2024-05-01 00:00:00" becomes "2024-05-01", while "2024-05-01 12:30:00" stays whole. Text
    // with a fraction or a zone offset is longer than 19 characters and is left alone, even at
    // midnight.
    if (type == QEL_TYPE_DATE && value->size() == 19 && value->compare(10, 9, " 00:00:00") == 0) {
        value->resize(10);  // a date without a time of day
    }
    return value;
}

/// What a failed write means to the caller.
int failure(const PdbResult &result) {
    // With no result at all, as after a lost connection, the state is "" and falls through to
    // QEL_ERR_FAILED.
    std::string state = result.state();
    if (state == "23505") return QEL_ERR_EXISTS;      // a key value is taken
    if (state.substr(0, 2) == "22") return QEL_ERR_BAD_ARGS;  // a value the type cannot hold
    return QEL_ERR_FAILED;
}

bool isInteger(const std::string &text) {
    // strtoll on "" stops at the terminator without setting errno, which would pass the test at
    // the end, so empty text is refused first.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old value must be
    // wiped first. "99999999999999999999" then fails by errno, and "12x" fails because end stops
    // at the x.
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
    // -2 is kept apart from -1 because readRow looks the table up again when the column is
    // missing, but not when the id is no integer. Testing here also spares a server error, which
    // would abort an open PostgreSQL transaction.
    if (table.columns[static_cast<size_t>(index)].type == QEL_TYPE_INT && !isInteger(id)) return -2;
    return index;
}

}  // namespace

// readRowOf reads cells by position, so the names must come out in the order of table.columns.
// "NULL" stands in for an empty list, which would not be valid after RETURNING.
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
    // querySql cuts nine characters off this text, so what is returned must either start with
    // exactly "ORDER BY " or be empty. With "" the server is free to return rows in any order.
    return table.ordered ? "ORDER BY " + quote(PDB_ORDER_COLUMN) : "";
}

// Only for results made with selectList of the same table, as cell i is taken to be column i.
// Results of SELECT * go through rowsOf instead.
QelRow PdbStore::readRowOf(const PdbResult &result, int row, const PdbTable &table) {
    QelRow out;
    out.fields.reserve(table.columns.size());
    for (size_t i = 0; i < table.columns.size(); i++) {
        out.fields.push_back({table.columns[i].name,
                              readValue(result.text(row, static_cast<int>(i)), table.columns[i].type)});
    }
    return out;
}

// With 7 as the last number, a given 12 sets the sequence to 12 and the next one handed out is 13;
// a given 5 selects no row and changes nothing, which still counts as success. A sequence not used
// yet has no last value and is compared as 0. PostgreSQL does not undo setval on rollback.
bool PdbStore::advanceIdentity(const PdbTable &table, const QelColumn &column, const Text &value) {
    // A number given by the caller moves the sequence past it, so that the
    // database never hands it out again.
    return run("SELECT setval(s, $3::bigint) FROM (SELECT pg_get_serial_sequence("
               "$1::oid::regclass::text, $2)::regclass AS s) q "
               "WHERE $3::bigint > coalesce(pg_sequence_last_value(s), 0)",
               {table.oid, column.name, value})
        .ok();
}

// Stores a record by trying an UPDATE on its id first and inserting when that matches no row or
// there is no usable id. Either way RETURNING brings the stored row back into the record, so the
// caller sees defaults and assigned numbers.
int PdbStore::writeRow(const PdbTable &table, QelRecord &record) {
    const std::vector<QelColumn> &columns = table.columns;
    if (columns.empty()) return QEL_ERR_BAD_ARGS;
    // targets[i] is the column of record.row.fields[i]; the two must stay in step until the record
    // is replaced at the end.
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
    // Builds the column list and the bound values together. Marks are numbered from the size of
    // values, so a skipped field leaves no gap: an unset auto-increment id, then name and data,
    // give names "name", "data" and marks $1, $2 on insert. For an update the marks go into names
    // as "name" = $1, and marks stays untouched.
    auto valuesOf = [&](bool insert, std::string *names, std::string *marks,
                        std::vector<Text> *values, std::vector<bool> *binary) {
        for (size_t i = 0; i < targets.size(); i++) {
            const QelColumn &column = columns[static_cast<size_t>(targets[i])];
            const Text &value = record.row.fields[i].value;
            // An unset number on insert is the database's to assign.
            if (insert && !value && (column.flags & QEL_AUTO_INC)) continue;
            values->push_back(value);
            binary->push_back(column.type == QEL_TYPE_BLOB);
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
        // The id is bound once more, after the SET values, so its mark is the new size: two fields
        // take $1 and $2 and the WHERE clause uses $3. The old id is matched there even though SET
        // may write the same column.
        values.push_back(id);
        binary.push_back(false);
        std::string where = " WHERE " + quote(columns[static_cast<size_t>(idIndex)].name) + " = $" +
                            std::to_string(values.size());
        std::string sql = sets.empty() ? "SELECT " + selectList(table) + " FROM " + name + where
                                       : "UPDATE " + name + " SET " + sets + where + returning;
        PdbResult updated = run(sql, values, binary);
        if (!updated.ok()) return failure(updated);
        // No matching row is not an error here; control goes on to the INSERT. If another
        // connection stores the same key in between, that INSERT fails with QEL_ERR_EXISTS.
        if (updated.rows() > 0) {
            record.row = readRowOf(updated, 0, table);
            return 0;
        }
    }
    std::string names, marks;
    std::vector<Text> values;
    std::vector<bool> binary;
    valuesOf(true, &names, &marks, &values, &binary);
    // An empty column list is a syntax error in PostgreSQL, so a row with nothing to bind is
    // inserted with DEFAULT VALUES.
    std::string sql = names.empty() ? "INSERT INTO " + name + " DEFAULT VALUES" + returning
                                    : "INSERT INTO " + name + " (" + names + ") VALUES (" + marks +
                                          ")" + returning;
    PdbResult inserted = run(sql, values, binary);
    if (!inserted.ok()) return failure(inserted);
    // An INSERT can succeed without storing a row, for instance when a trigger suppresses it;
    // there is then no row to read back.
    if (inserted.rows() != 1) return QEL_ERR_FAILED;
    // Must run before record.row is replaced below, because targets refers to the fields as the
    // caller gave them. If it fails, the row is already inserted in the open transaction, and
    // endChange with the negative result undoes it.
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
    // Covers both a table without an id column and an id that its integer type cannot hold.
    if (index < 0) return QEL_ERR_NOT_FOUND;
    PdbResult removed = run("DELETE FROM " + quote(table->name) + " WHERE " +
                                quote(table->columns[static_cast<size_t>(index)].name) + " = $1",
                            {id});
    if (!removed.ok()) return QEL_ERR_FAILED;
    // A DELETE that matches nothing succeeds on the server, so the count of touched rows is what
    // reveals a missing id.
    return removed.affected() > 0 ? 0 : QEL_ERR_NOT_FOUND;
}

// Reads select every column ("*") and take the columns from the result, so
// that a row always has the columns it was read with, whatever another
// process did to the table since it was looked up. A statement that meets a
// table changed under it (a plan of another result type, a column or table
// gone) is built again from the table looked up afresh and run once more.
template <class Read>
auto PdbStore::withTable(const std::string &name, Read read)
    -> decltype(read(std::declval<const PdbTable &>(), std::declval<bool &>())) {
    using Result = decltype(read(std::declval<const PdbTable &>(), std::declval<bool &>()));
    for (int attempt = 0;; attempt++) {
        std::optional<PdbTable> table = lookup(name);
        bool stale = false;
        // An unknown table is passed on as an empty PdbTable, whose empty oid lets the read return
        // its own form of "not found": null, no value or an error code. Reads must test oid before
        // using the table.
        Result result = table ? read(*table, stale) : read(PdbTable{}, stale);
        // A second attempt makes no sense inside a transaction, since PostgreSQL refuses further
        // statements there once one has failed.
        if (!stale || attempt > 0 || inTransaction()) return result;
        // Both must go: known_ so that lookup asks afresh, prepared_ so that the same SQL text is
        // not run again on its old plan.
        known_.clear();
        prepared_.clear();
    }
}

std::vector<QelRow> PdbStore::rowsOf(const PdbResult &result, std::vector<std::string> *columns) {
    std::vector<QelRow> rows;
    const PGresult *res = result.get();
    if (!res) return rows;
    int fields = PQnfields(res);
    // Skipping the hidden column makes positions differ: for id, _qelOrder, name the kept result
    // columns are 0 and 2, while their names sit at 0 and 1.
    std::vector<std::pair<int, int>> kept;  // result column, type code
    std::vector<std::string> names;
    for (int i = 0; i < fields; i++) {
        const char *name = PQfname(res, i);
        if (qelSameName(name, PDB_ORDER_COLUMN)) continue;
        Oid type = PQftype(res, i);
        // Only the types whose text readValue rewrites need their own code; the rest pass as
        // strings, which it returns unchanged. PQftype gives PostgreSQL's type OID.
        int code = type == 17 ? QEL_TYPE_BLOB : type == 16 ? QEL_TYPE_BOOL
                   : type == 1114 || type == 1184 || type == 1082 ? QEL_TYPE_DATE
                                                                   : QEL_TYPE_STRING;
        kept.emplace_back(i, code);
        names.emplace_back(name);
    }
    rows.reserve(static_cast<size_t>(result.rows()));
    for (int row = 0; row < result.rows(); row++) {
        QelRow out;
        out.fields.reserve(kept.size());
        for (size_t i = 0; i < kept.size(); i++) {
            out.fields.push_back({names[i], readValue(result.text(row, kept[i].first), kept[i].second)});
        }
        rows.push_back(std::move(out));
    }
    // Moved only after the loop, which still copies from names. The columns are filled in even
    // when there are no rows.
    if (columns) *columns = std::move(names);
    return rows;
}

namespace {

/// A statement that failed because the table changed under it.
bool schemaMoved(const PdbResult &result) {
    // A result without a SQLSTATE, as after a lost connection, gives false, so withTable does not
    // repeat the read for it.
    std::string state = result.state();
    return state == "0A000" || state == "42P01" || state == "42703";
}

const char *operatorSql(QelOp op) {
    switch (op) {
        case QelOp::Equal: return " = ";
        case QelOp::NotEqual: return " <> ";
        case QelOp::Less: return " < ";
        case QelOp::LessOrEqual: return " <= ";
        case QelOp::Greater: return " > ";
        case QelOp::GreaterOrEqual: return " >= ";
        case QelOp::Like: return " ILIKE ";
    }
    return " = ";
}

bool isText(int type) {
    return type == QEL_TYPE_STRING || type == QEL_TYPE_TEXT;
}

}  // namespace

std::shared_ptr<QelGrid> PdbStore::readTable(const std::string &name) {
    return withTable(name, [&](const PdbTable &table, bool &stale) -> std::shared_ptr<QelGrid> {
        if (table.oid.empty()) return nullptr;
        // The columns are the result's, even of a table without rows or
        // columns, so that they are never older than the rows.
        PdbResult rows = run("SELECT * FROM " + quote(table.name) + " " + orderBy(table));
        // The comma operator sets stale first and then returns null; withTable reads stale to
        // decide whether to run this lambda again.
        if (!rows.ok()) return stale = schemaMoved(rows), nullptr;
        auto grid = std::make_shared<QelGrid>();
        grid->rows = rowsOf(rows, &grid->columns);
        return grid;
    });
}

std::optional<QelRow> PdbStore::readRow(const std::string &name, const std::string &id) {
    return withTable(name, [&](const PdbTable &table, bool &stale) -> std::optional<QelRow> {
        if (table.oid.empty()) return std::nullopt;
        int index = idColumn(table, id);
        // A table remembered from before its "id" column was added.
        if (index == -1) stale = true;
        if (index < 0) return std::nullopt;
        // An id column need not be unique, so orderBy with LIMIT 1 picks the first match in stored
        // order.
        PdbResult row = run("SELECT * FROM " + quote(table.name) + " WHERE " +
                                quote(table.columns[static_cast<size_t>(index)].name) + " = $1 " +
                                orderBy(table) + " LIMIT 1",
                            {id});
        if (!row.ok()) return stale = schemaMoved(row), std::nullopt;
        // Must come before the [0] below, which is undefined on an empty vector.
        if (row.rows() == 0) return std::nullopt;
        return std::move(rowsOf(row)[0]);
    });
}

std::optional<QelRow> PdbStore::readRowAt(const std::string &name, int64_t index) {
    return withTable(name, [&](const PdbTable &table, bool &stale) -> std::optional<QelRow> {
        if (table.oid.empty()) return std::nullopt;
        // The index counts from 0 in the same order as readTable returns rows. One past the end
        // gives no row, and a negative one is refused by the server; both end as no value.
        PdbResult row = run("SELECT * FROM " + quote(table.name) + " " + orderBy(table) +
                                " LIMIT 1 OFFSET $1",
                            {std::to_string(index)});
        if (!row.ok()) return stale = schemaMoved(row), std::nullopt;
        if (row.rows() == 0) return std::nullopt;
        return std::move(rowsOf(row)[0]);
    });
}

int64_t PdbStore::countRows(const std::string &name) {
    return withTable(name, [&](const PdbTable &table, bool &stale) -> int64_t {
        if (table.oid.empty()) return QEL_ERR_NOT_FOUND;
        PdbResult count = run("SELECT count(*) FROM " + quote(table.name));
        if (!count.ok()) return stale = schemaMoved(count), QEL_ERR_FAILED;
        return count.integer(0, 0);
    });
}

std::optional<std::vector<QelColumn>> PdbStore::rememberedColumns(const std::string &name) {
    std::optional<PdbTable> table = lookup(name);
    if (!table) return std::nullopt;
    return table->columns;
}

// Turns a query shape into SQL with numbered marks. Filters name = "a", note null and age > 5,
// with limit 10 and offset 20, give WHERE "name" COLLATE "C" = $1 AND "note" IS NULL AND "age" >
// $2, then LIMIT $3 OFFSET $4.
PdbStore::QuerySql PdbStore::querySql(const PdbTable &table, const QelQueryShape &shape, bool count) {
    QuerySql out;
    std::string where, order;
    for (const QelFilter &filter : shape.filters) {
        int at = columnIndex(table.columns, filter.column);
        if (at < 0) return out.error = QEL_ERR_NOT_FOUND, out;
        const QelColumn &column = table.columns[static_cast<size_t>(at)];
        where += where.empty() ? " WHERE " : " AND ";
        std::string target = quote(column.name);
        // In SQL a comparison with NULL is never true, so a null filter value becomes IS NULL for
        // Equal and IS NOT NULL for any other operator. Nothing is bound, so the numbering of
        // later marks is unaffected.
        if (!filter.value) {
            where += target + (filter.op == QelOp::Equal ? " IS NULL" : " IS NOT NULL");
            continue;
        }
        out.values.push_back(filter.value);
        out.binary.push_back(column.type == QEL_TYPE_BLOB);
        std::string mark = "$" + std::to_string(out.values.size());
        // Text compares by its bytes, as on the other providers.
        if (filter.op == QelOp::Like) {
            where += target + "::text" + operatorSql(filter.op) + mark;
        } else if (isText(column.type)) {
            where += target + " COLLATE \"C\"" + operatorSql(filter.op) + mark;
        } else {
            where += target + operatorSql(filter.op) + mark;
        }
    }
    for (const QelOrder &key : shape.order) {
        int at = columnIndex(table.columns, key.column);
        if (at < 0) return out.error = QEL_ERR_NOT_FOUND, out;
        const QelColumn &column = table.columns[static_cast<size_t>(at)];
        order += order.empty() ? " ORDER BY " : ", ";
        order += quote(column.name) + (isText(column.type) ? " COLLATE \"C\"" : "");
        // Null first going up and last going down, as SQLite orders.
        order += key.descending ? " DESC NULLS LAST" : " ASC NULLS FIRST";
    }
    // The stored order comes last as a tie-breaker, so that rows equal in the requested keys keep
    // a steady order from one page to the next.
    std::string stored = orderBy(table);  // "ORDER BY x" or ""
    // Nine is the length of "ORDER BY ": sorting by name on a table ordered by id gives ORDER BY
    // "name" ... , "id".
    if (!stored.empty()) order += order.empty() ? " " + stored : ", " + stored.substr(9);
    // A negative limit means no limit, which PostgreSQL takes as LIMIT NULL. Limit and offset must
    // be the last two values, because the marks below are worked out from the end.
    out.values.push_back(shape.limit < 0 ? Text() : Text(std::to_string(shape.limit)));
    out.values.push_back(std::to_string(shape.offset));
    out.binary.insert(out.binary.end(), {false, false});
    std::string marks = " LIMIT $" + std::to_string(out.values.size() - 1) + " OFFSET $" +
                        std::to_string(out.values.size());
    // The count wraps the limited query, so it respects limit and offset: 25 matching rows with
    // offset 20 and limit 10 count as 5.
    std::string from = " FROM " + quote(table.name) + where;
    // A count needs no order, and no row leaves the server.
    out.sql = count ? "SELECT count(*) FROM (SELECT 1" + from + marks + ") AS counted"
                    : "SELECT *" + from + order + marks;
    return out;
}

// *error must point to an int and is written only on paths that return null, so the returned
// pointer is what tells success.
std::unique_ptr<QelCursor> PdbStore::query(const QelQueryShape &shape, int *error) {
    return withTable(shape.table, [&](const PdbTable &table, bool &stale) -> std::unique_ptr<QelCursor> {
        if (table.oid.empty()) return *error = QEL_ERR_NOT_FOUND, nullptr;
        QuerySql query = querySql(table, shape, false);
        // The caller may know a column added since the table was looked up.
        if (query.error < 0) return stale = true, *error = query.error, nullptr;
        PdbResult rows = run(query.sql, query.values, query.binary);
        if (!rows.ok()) {
            stale = schemaMoved(rows);
            *error = failure(rows);
            return nullptr;
        }
        // rowsOf copies the cells out of the result, so the cursor holds its rows in memory and
        // needs neither the result nor the connection afterwards.
        return std::make_unique<QelRowsCursor>(rowsOf(rows));
    });
}

int64_t PdbStore::countQuery(const QelQueryShape &shape) {
    return withTable(shape.table, [&](const PdbTable &table, bool &stale) -> int64_t {
        if (table.oid.empty()) return QEL_ERR_NOT_FOUND;
        QuerySql query = querySql(table, shape, true);
        // querySql checks the order columns as well, so an unknown one fails the count even though
        // the count's SQL has no ORDER BY.
        if (query.error < 0) return stale = true, query.error;
        PdbResult count = run(query.sql, query.values, query.binary);
        if (!count.ok()) return stale = schemaMoved(count), failure(count);
        return count.integer(0, 0);
    });
}
