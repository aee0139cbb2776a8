// The query calls of quor.h: a query record collects the table, filters,
// order and page, and the store steps through the rows it selects.
#include <climits>

#include "qel/database.h"
#include "qel/handle.h"

/// A query being built or read; the record handed out by qelNext is its own.
struct QelQuery {
    QelDatabase *db = nullptr;
    QelQueryShape shape;
    std::vector<QelColumn> columns;  // the table's, as read when the query began
    int error = 0;
    bool started = false;
    std::unique_ptr<QelCursor> cursor;
    QelRecord record;
};

namespace {

bool parseOp(const char *text, QelOp *op) {
    static const std::pair<const char *, QelOp> OPS[] = {
        {"=", QelOp::Equal},         {"!=", QelOp::NotEqual}, {"<", QelOp::Less},
        {"<=", QelOp::LessOrEqual},  {">", QelOp::Greater},   {">=", QelOp::GreaterOrEqual},
        {"like", QelOp::Like},
    };
    if (!text) return false;
    for (const auto &[name, value] : OPS) {
        if (qelSameName(text, name)) {
            *op = value;
            return true;
        }
    }
    return false;
}

/// Records the first failure of a query and gives it.
int fail(QelQuery *q, int error) {
    if (q->error == 0) q->error = error;
    return error;
}

const QelColumn *findField(const QelQuery *q, const char *name) {
    for (const QelColumn &column : q->columns) {
        if (qelSameName(column.name, name)) return &column;
    }
    return nullptr;
}

/// The stored spelling of a field of the query's table, or null. The
/// columns remembered may lag behind a change another process made, so a
/// name they lack is looked up again before it is refused.
const QelColumn *fieldOf(QelQuery *q, const char *name) {
    if (!name) return nullptr;
    if (const QelColumn *column = findField(q, name)) return column;
    QelCall handle(q->db, QelCall::Read);
    if (!handle) return nullptr;
    std::optional<std::vector<QelColumn>> columns = handle->store->readColumns(q->shape.table);
    if (!columns) return nullptr;
    q->columns = std::move(*columns);
    return findField(q, name);
}

/// Checks that a query may still be shaped; gives its error otherwise.
int shapeable(QelQuery *q) {
    if (!q) return QEL_ERR_BAD_ARGS;
    if (q->started) return fail(q, QEL_ERR_BAD_ARGS);
    return q->error;
}

}  // namespace

extern "C" QelQuery *qelQuery(QelDatabase *db, const char *table) {
    QelCall handle(db, QelCall::Read);
    if (!handle) return nullptr;
    auto q = std::make_unique<QelQuery>();
    q->db = db;
    q->record.owner = db;
    if (!qelIsTableName(table)) {
        q->error = QEL_ERR_BAD_ARGS;
        return q.release();
    }
    q->shape.table = table;
    q->record.table = table;
    std::optional<std::vector<QelColumn>> columns = handle->store->rememberedColumns(table);
    if (!columns) {
        q->error = QEL_ERR_NOT_FOUND;
    } else {
        q->columns = std::move(*columns);
    }
    return q.release();
}

extern "C" int qelWhere(QelQuery *q, const char *field, const char *op, const char *value) {
    if (int error = shapeable(q)) return error;
    QelFilter filter;
    if (!parseOp(op, &filter.op)) return fail(q, QEL_ERR_BAD_ARGS);
    // Null is matched by = and != only: "is null", "is not null".
    if (!value && filter.op != QelOp::Equal && filter.op != QelOp::NotEqual) {
        return fail(q, QEL_ERR_BAD_ARGS);
    }
    const QelColumn *column = fieldOf(q, field);
    if (!column) return fail(q, field && *field ? QEL_ERR_NOT_FOUND : QEL_ERR_BAD_ARGS);
    filter.column = column->name;
    if (value) filter.value = std::string(value);
    q->shape.filters.push_back(std::move(filter));
    return 0;
}

extern "C" int qelOrderBy(QelQuery *q, const char *field, int descending) {
    if (int error = shapeable(q)) return error;
    const QelColumn *column = fieldOf(q, field);
    if (!column) return fail(q, field && *field ? QEL_ERR_NOT_FOUND : QEL_ERR_BAD_ARGS);
    q->shape.order.push_back({column->name, descending != 0});
    return 0;
}

extern "C" int qelLimit(QelQuery *q, int limit, int offset) {
    if (int error = shapeable(q)) return error;
    if (offset < 0) return fail(q, QEL_ERR_BAD_ARGS);
    q->shape.limit = limit < 0 ? -1 : limit;
    q->shape.offset = offset;
    return 0;
}

extern "C" QelRecord *qelNext(QelQuery *q) {
    if (!q || q->error < 0) return nullptr;
    if (!q->started) {
        q->started = true;
        QelCall handle(q->db, QelCall::Read);
        if (!handle) {
            fail(q, QEL_ERR_BAD_ARGS);
            return nullptr;
        }
        int error = QEL_ERR_FAILED;
        q->cursor = handle->store->query(q->shape, &error);
        if (!q->cursor) {
            fail(q, error);
            return nullptr;
        }
    }
    if (!q->cursor) return nullptr;
    int got = q->cursor->next(q->record.row);
    if (got > 0) return &q->record;
    q->cursor.reset();  // what it read through goes back now
    if (got < 0) fail(q, got);
    return nullptr;
}

extern "C" int qelQueryError(const QelQuery *q) {
    return q ? q->error : QEL_ERR_BAD_ARGS;
}

extern "C" int qelCountQuery(QelQuery *q) {
    if (!q) return QEL_ERR_BAD_ARGS;
    if (q->error < 0) return q->error;
    QelCall handle(q->db, QelCall::Read);
    if (!handle) return QEL_ERR_BAD_ARGS;
    int64_t count = handle->store->countQuery(q->shape);
    if (count < 0) return fail(q, static_cast<int>(count));
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

extern "C" void qelEndQuery(QelQuery *q) {
    std::unique_ptr<QelQuery> ended(q);
}
