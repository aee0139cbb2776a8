// The "sdb" provider's reads and queries. A read runs on a connection of its
// own, taken from the store's pool, in one read transaction that first
// checks the schema version, so that a table remembered from an earlier
// read is never used after any process changed the schema. Only a thread
// inside its own write transaction reads through the writer, to see its
// changes before they are committed.
#include <optional>

#include "qel/sdb.h"

namespace {

QelRow rowOf(SdbStatement &row, const std::vector<QelColumn> &columns) {
    QelRow out;
    out.fields.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); i++) {
        out.fields.push_back({columns[i].name, row.text(static_cast<int>(i))});
    }
    return out;
}

/// A query as SQL: the statement's text and the values to bind, in order.
struct SdbQuerySql {
    std::string sql;
    std::vector<std::pair<Text, bool>> values;  // the value and whether it is bytes
    int error = 0;
};

const char *operatorSql(QelOp op) {
    switch (op) {
        case QelOp::Equal: return " = ?";
        case QelOp::NotEqual: return " <> ?";
        case QelOp::Less: return " < ?";
        case QelOp::LessOrEqual: return " <= ?";
        case QelOp::Greater: return " > ?";
        case QelOp::GreaterOrEqual: return " >= ?";
        case QelOp::Like: return " LIKE ?";
    }
    return " = ?";
}

/// The SELECT of a query (or of its count), with the limit and offset bound
/// so that one text serves every page of it.
SdbQuerySql querySql(const SdbTable &table, const QelQueryShape &shape, bool count) {
    SdbQuerySql out;
    std::string where;
    for (const QelFilter &filter : shape.filters) {
        int at = sdbColumnIndex(table.columns, filter.column);
        if (at < 0) return out.error = QEL_ERR_NOT_FOUND, out;
        const QelColumn &column = table.columns[static_cast<size_t>(at)];
        where += where.empty() ? " WHERE " : " AND ";
        where += sdbQuote(column.name);
        if (!filter.value) {
            where += filter.op == QelOp::Equal ? " IS NULL" : " IS NOT NULL";
            continue;
        }
        where += operatorSql(filter.op);
        out.values.emplace_back(filter.value, column.type == QEL_TYPE_BLOB);
    }
    std::string order;
    for (const QelOrder &key : shape.order) {
        int at = sdbColumnIndex(table.columns, key.column);
        if (at < 0) return out.error = QEL_ERR_NOT_FOUND, out;
        order += order.empty() ? " ORDER BY " : ", ";
        order += sdbQuote(table.columns[static_cast<size_t>(at)].name);
        if (key.descending) order += " DESC";
    }
    Text rowid = sdbRowidName(table.columns);
    if (rowid) order += (order.empty() ? " ORDER BY " : ", ") + sdbQuote(*rowid);
    std::string from = " FROM " + sdbQuote(table.name) + where;
    if (count) {
        out.sql = "SELECT count(*) FROM (SELECT 1" + from + " LIMIT ? OFFSET ?)";
    } else {
        out.sql = "SELECT " + sdbColumnList(table.columns) + from + order + " LIMIT ? OFFSET ?";
    }
    return out;
}

void bindQuery(SdbStatement &statement, const SdbQuerySql &query, const QelQueryShape &shape) {
    int index = 1;
    for (const auto &[value, blob] : query.values) statement.bind(index++, value, blob);
    statement.bind(index++, shape.limit < 0 ? int64_t{-1} : shape.limit);
    statement.bind(index, shape.offset);
}

/// The rows of a query, stepped on a leased reader as the caller asks for
/// them; the read transaction ends with the last row or the cursor.
class SdbCursor : public QelCursor {
  public:
    SdbCursor(std::unique_ptr<SdbReadLease> lease, const SdbTable &table,
              const SdbQuerySql &query, const QelQueryShape &shape)
        : lease_(std::move(lease)), columns_(table.columns) {
        statement_.emplace((*lease_)->statements(), query.sql);
        bindQuery(*statement_, query, shape);
    }

    int next(QelRow &row) override {
        if (!statement_) return 0;
        int rc = statement_->step();
        if (rc == SQLITE_ROW) {
            row = rowOf(*statement_, columns_);
            return 1;
        }
        // Done (or failed): the connection goes back to the pool now.
        statement_.reset();
        lease_.reset();
        return rc == SQLITE_DONE ? 0 : QEL_ERR_FAILED;
    }

  private:
    std::unique_ptr<SdbReadLease> lease_;  // outlives the statement
    std::vector<QelColumn> columns_;
    std::optional<SdbStatement> statement_;
};

}  // namespace

template <class Read>
auto SdbStore::reading(decltype(std::declval<Read>()(std::declval<SdbConnection &>())) failed,
                       Read read) -> decltype(read(std::declval<SdbConnection &>())) {
    if (readsOwnChanges()) return read(*writer_);
    SdbReadLease lease(readers_);
    if (!lease) return failed;
    return read(*lease);
}

std::optional<std::vector<QelColumn>> SdbStore::readColumns(const std::string &name) {
    return reading(std::optional<std::vector<QelColumn>>(),
                   [&](SdbConnection &connection) -> std::optional<std::vector<QelColumn>> {
                       const SdbTable *table = connection.lookup(name);
                       if (!table) return std::nullopt;
                       return table->columns;
                   });
}

std::optional<std::vector<QelColumn>> SdbStore::rememberedColumns(const std::string &name) {
    // A query checks its names against these and its rows are read under
    // the schema of their own read, so no transaction is needed here.
    if (!readsOwnChanges()) {
        if (auto columns = readers_->rememberedColumns(name)) return columns;
    }
    return readColumns(name);
}

std::shared_ptr<QelGrid> SdbStore::readTable(const std::string &name) {
    return reading(std::shared_ptr<QelGrid>(),
                   [&](SdbConnection &connection) -> std::shared_ptr<QelGrid> {
                       const SdbTable *table = connection.lookup(name);
                       if (!table) return nullptr;
                       auto grid = std::make_shared<QelGrid>();
                       for (const QelColumn &column : table->columns)
                           grid->columns.push_back(column.name);
                       if (!table->physical) return grid;
                       Text rowid = sdbRowidName(table->columns);
                       std::string sql = "SELECT " + sdbColumnList(table->columns) + " FROM " +
                                         sdbQuote(table->name);
                       if (rowid) sql += " ORDER BY " + sdbQuote(*rowid);
                       SdbStatement select(connection.statements(), sql);
                       int rc;
                       while ((rc = select.step()) == SQLITE_ROW)
                           grid->rows.push_back(rowOf(select, table->columns));
                       return rc == SQLITE_DONE ? grid : nullptr;
                   });
}

std::optional<QelRow> SdbStore::readRow(const std::string &name, const std::string &id) {
    return reading(std::optional<QelRow>(), [&](SdbConnection &connection) -> std::optional<QelRow> {
        const SdbTable *table = connection.lookup(name);
        if (!table || !table->physical || sdbColumnIndex(table->columns, "id") < 0) {
            return std::nullopt;
        }
        Text rowid = sdbRowidName(table->columns);
        std::string sql = "SELECT " + sdbColumnList(table->columns) + " FROM " +
                          sdbQuote(table->name) + " WHERE \"id\" = ?";
        if (rowid) sql += " ORDER BY " + sdbQuote(*rowid);
        SdbStatement select(connection.statements(), sql + " LIMIT 1");
        select.bind(1, id);
        if (select.step() != SQLITE_ROW) return std::nullopt;
        return rowOf(select, table->columns);
    });
}

std::optional<QelRow> SdbStore::readRowAt(const std::string &name, int64_t index) {
    return reading(std::optional<QelRow>(), [&](SdbConnection &connection) -> std::optional<QelRow> {
        const SdbTable *table = connection.lookup(name);
        if (!table || !table->physical) return std::nullopt;
        Text rowid = sdbRowidName(table->columns);
        if (!rowid) return std::nullopt;
        SdbStatement select(connection.statements(),
                            "SELECT " + sdbColumnList(table->columns) + " FROM " +
                                sdbQuote(table->name) + " ORDER BY " + sdbQuote(*rowid) +
                                " LIMIT 1 OFFSET ?");
        select.bind(1, index);
        if (select.step() != SQLITE_ROW) return std::nullopt;
        return rowOf(select, table->columns);
    });
}

int64_t SdbStore::countRows(const std::string &name) {
    return reading(int64_t{QEL_ERR_FAILED}, [&](SdbConnection &connection) -> int64_t {
        const SdbTable *table = connection.lookup(name);
        if (!table) return QEL_ERR_NOT_FOUND;
        if (!table->physical) return 0;
        SdbStatement count(connection.statements(),
                           "SELECT count(*) FROM " + sdbQuote(table->name));
        return count.step() == SQLITE_ROW ? count.integer(0) : QEL_ERR_FAILED;
    });
}

std::unique_ptr<QelCursor> SdbStore::query(const QelQueryShape &shape, int *error) {
    if (readsOwnChanges()) {
        // Inside this thread's write transaction: the rows are read now,
        // while the caller holds the lock that guards the writer.
        const SdbTable *table = writer_->lookup(shape.table);
        if (!table) return *error = QEL_ERR_NOT_FOUND, nullptr;
        SdbQuerySql query = querySql(*table, shape, false);
        if (query.error < 0) return *error = query.error, nullptr;
        std::vector<QelRow> rows;
        if (table->physical) {
            SdbStatement select(writer_->statements(), query.sql);
            bindQuery(select, query, shape);
            int rc;
            while ((rc = select.step()) == SQLITE_ROW) rows.push_back(rowOf(select, table->columns));
            if (rc != SQLITE_DONE) return *error = QEL_ERR_FAILED, nullptr;
        }
        return std::make_unique<QelRowsCursor>(std::move(rows));
    }
    auto lease = std::make_unique<SdbReadLease>(readers_);
    if (!*lease) return *error = QEL_ERR_FAILED, nullptr;
    const SdbTable *table = (*lease)->lookup(shape.table);
    if (!table) return *error = QEL_ERR_NOT_FOUND, nullptr;
    SdbQuerySql query = querySql(*table, shape, false);
    if (query.error < 0) return *error = query.error, nullptr;
    if (!table->physical) return std::make_unique<QelRowsCursor>(std::vector<QelRow>());
    return std::make_unique<SdbCursor>(std::move(lease), *table, query, shape);
}

int64_t SdbStore::countQuery(const QelQueryShape &shape) {
    return reading(int64_t{QEL_ERR_FAILED}, [&](SdbConnection &connection) -> int64_t {
        const SdbTable *table = connection.lookup(shape.table);
        if (!table) return QEL_ERR_NOT_FOUND;
        SdbQuerySql query = querySql(*table, shape, true);
        if (query.error < 0) return query.error;
        if (!table->physical) return 0;
        SdbStatement count(connection.statements(), query.sql);
        bindQuery(count, query, shape);
        return count.step() == SQLITE_ROW ? count.integer(0) : QEL_ERR_FAILED;
    });
}
