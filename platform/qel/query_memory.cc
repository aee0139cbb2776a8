// Queries answered in memory, from a whole-table read: filters, order,
// offset and limit as the SQL providers apply them, so that a query gives
// the same rows on every provider.
#include <algorithm>
#include <cstdlib>

#include "qel/store.h"

namespace {

// Gives the first matching position or -1. It also indexes a row's fields, so rows must carry
// their fields in column order.
int columnOf(const std::vector<QelColumn> &columns, std::string_view name) {
    for (size_t i = 0; i < columns.size(); i++) {
        if (qelSameName(columns[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

/// A value as a number for a numeric column; false when it is not one.
bool numberOf(const std::string &text, int type, double *out) {
    if (type == QEL_TYPE_BOOL && (text == "true" || text == "false")) {
        *out = text == "true" ? 1 : 0;
        return true;
    }
    if (type != QEL_TYPE_INT && type != QEL_TYPE_FLOAT && type != QEL_TYPE_BOOL) return false;
    // strtod reads nothing from an empty text and stops at its terminator, so without this test an
    // empty value would pass as 0.
    if (text.empty()) return false;
    char *end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    // The whole text has to be a number: 12.5 passes, 12x does not.
    return *end == '\0';
}

/// Orders two values of a column: numbers by value in numeric columns (a
/// number before a text, as SQLite orders them), else bytes.
int compareValues(const std::string &a, const std::string &b, int type) {
    double x, y;
    // In an integer column 9 and 10 compare by value and give -1; in a text column numberOf
    // refuses both, and by bytes 9 sorts after 10.
    bool xn = numberOf(a, type, &x), yn = numberOf(b, type, &y);
    if (xn && yn) return x < y ? -1 : x > y ? 1 : 0;
    if (xn != yn) return xn ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// SQL LIKE: % any run, _ any one character, ASCII case ignored.
bool like(std::string_view text, std::string_view pattern) {
    // starP is the latest % met in the pattern, starT the place in the text where its run ends for
    // now.
    size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == '_' || lower(pattern[p]) == lower(text[t]))) {
            p++;
            t++;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the latest % takes one more character and matching resumes just after
            // it. For text abcb and pattern %b the first b matches too early, so the run grows to
            // abc and the last b ends both.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '%') p++;
    return p == pattern.size();
}

bool passes(const QelFilter &filter, const Text &value, int type) {
    // A filter without a value tests for null: = keeps nulls, and the other operators keep the
    // rest.
    if (!filter.value) return filter.op == QelOp::Equal ? !value : bool(value);
    if (!value) return false;  // null compares with no value
    if (filter.op == QelOp::Like) return like(*value, *filter.value);
    int order = compareValues(*value, *filter.value, type);
    switch (filter.op) {
        case QelOp::Equal: return order == 0;
        case QelOp::NotEqual: return order != 0;
        case QelOp::Less: return order < 0;
        case QelOp::LessOrEqual: return order <= 0;
        case QelOp::Greater: return order > 0;
        case QelOp::GreaterOrEqual: return order >= 0;
        case QelOp::Like: break;
    }
    return false;
}

}  // namespace

// Resolves all names before looking at a row, so an unknown column fails even on an empty table.
// Filtering and sorting come before the cut, because offset and limit count rows of the sorted
// result.
std::optional<std::vector<QelRow>> qelSelectRows(const QelQueryShape &shape,
                                                 const std::vector<QelColumn> &columns,
                                                 std::vector<QelRow> rows, int *error) {
    std::vector<std::pair<int, const QelFilter *>> filters;
    for (const QelFilter &filter : shape.filters) {
        int at = columnOf(columns, filter.column);
        if (at < 0) return *error = QEL_ERR_NOT_FOUND, std::nullopt;
        filters.emplace_back(at, &filter);
    }
    std::vector<std::pair<int, bool>> keys;
    for (const QelOrder &order : shape.order) {
        int at = columnOf(columns, order.column);
        if (at < 0) return *error = QEL_ERR_NOT_FOUND, std::nullopt;
        keys.emplace_back(at, order.descending);
    }
    std::vector<QelRow> kept;
    for (QelRow &row : rows) {
        bool all = true;
        for (const auto &[at, filter] : filters) {
            all = all && passes(*filter, row.fields[static_cast<size_t>(at)].value,
                                columns[static_cast<size_t>(at)].type);
        }
        if (all) kept.push_back(std::move(row));
    }
    // Stable: rows equal in every key stay in stored order. Null comes
    // first in ascending order, as in SQL's default.
    std::stable_sort(kept.begin(), kept.end(), [&](const QelRow &a, const QelRow &b) {
        for (const auto &[at, descending] : keys) {
            const Text &x = a.fields[static_cast<size_t>(at)].value;
            const Text &y = b.fields[static_cast<size_t>(at)].value;
            // Two nulls tie and leave the choice to the next key. Descending order flips this
            // result too, so nulls then come last.
            int order = !x && !y ? 0 : !x ? -1 : !y ? 1
                        : compareValues(*x, *y, columns[static_cast<size_t>(at)].type);
            if (order != 0) return descending ? order > 0 : order < 0;
        }
        return false;
    });
    // Both ends are clamped to the rows kept. Of 10 rows, offset 8 with limit 5 gives 8 to 10, two
    // rows; offset 12 gives none. A negative limit means no limit.
    size_t from = std::min(kept.size(), static_cast<size_t>(std::max<int64_t>(shape.offset, 0)));
    size_t to = shape.limit < 0 ? kept.size()
                               : std::min(kept.size(), from + static_cast<size_t>(shape.limit));
    return std::vector<QelRow>(std::make_move_iterator(kept.begin() + static_cast<long>(from)),
                               std::make_move_iterator(kept.begin() + static_cast<long>(to)));
}

// Serves stores that do not override it, as SdbStore does. The whole table is read however small
// the limit.
std::unique_ptr<QelCursor> QelStore::query(const QelQueryShape &shape, int *error) {
    std::optional<std::vector<QelColumn>> columns = readColumns(shape.table);
    std::shared_ptr<QelGrid> grid = columns ? readTable(shape.table) : nullptr;
    if (!grid) return *error = QEL_ERR_NOT_FOUND, nullptr;
    std::optional<std::vector<QelRow>> rows =
        qelSelectRows(shape, *columns, std::move(grid->rows), error);
    if (!rows) return nullptr;
    return std::make_unique<QelRowsCursor>(std::move(*rows));
}

// Counts by running the query, so offset and limit apply: 10 matching rows with a limit of 3 count
// as 3. If the query cannot start, its error code is returned instead.
int64_t QelStore::countQuery(const QelQueryShape &shape) {
    int error = 0;
    std::unique_ptr<QelCursor> cursor = query(shape, &error);
    if (!cursor) return error;
    int64_t count = 0;
    for (QelRow row; cursor->next(row) > 0;) count++;
    return count;
}
