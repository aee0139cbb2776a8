// Reading and writing the mdb file:
//   { "tables": { "<name>": { "columns": [ { "name", "type", "flags" } ],
//                             "nextId": N, "rows": [ { "<column>": value } ] } } }
// Values are strings, numbers (in numeric columns) or null. A file that does
// not have this shape is refused rather than repaired, so that a save never
// overwrites something that was not a database.
#include "qel/mdb_file.h"

#include <algorithm>

#include "rux/json.h"

namespace {

// Only direct children are searched, names must match exactly, and the first match wins. The
// pointer leads into `object`, so it is valid only as long as the tree it came from stays alive
// and unchanged.
const Json *member(const Json &object, std::string_view name) {
    for (const Json &child : object.children) {
        if (child.name == name) return &child;
    }
    return nullptr;
}

// The constant false lets the parse functions set the reason and leave in a single return
// statement.
bool fail(std::string *error, std::string message) {
    *error = std::move(message);
    return false;
}

// Only a bare number counts: a quoted "5" is a String node and fails here. `*value` is written
// only on success, so a caller's default survives a refusal.
bool isInteger(const Json &node, int64_t *value) {
    if (node.type != JsonType::Literal || !snumber(node.value)) return false;
    *value = sinteger(node.value);
    return true;
}

bool parseColumn(const Json &node, QelColumn *column, std::string *error) {
    const Json *name = node.type == JsonType::Object ? member(node, "name") : nullptr;
    if (!name || name->type != JsonType::String || name->value.empty()) {
        return fail(error, "a column without a name");
    }
    column->name = name->value;
    const Json *type = member(node, "type");
    int64_t code = 0;
    // The type may be a name or a numeric code. For a name, the isInteger call on the next line
    // fails on the node's type and leaves `code` as found here. A numeric code that
    // qelGetTypeString does not know becomes -1, and a missing type leaves 0, so one test below
    // refuses them all.
    if (type && type->type == JsonType::String) code = qelParseTypeString(type->value.c_str());
    if (type && isInteger(*type, &code) && !qelGetTypeString(static_cast<int>(code))) code = -1;
    if (code <= 0) return fail(error, "column \"" + column->name + "\" has no known type");
    column->type = static_cast<int>(code);
    int64_t flags = 0;
    const Json *flagsNode = member(node, "flags");
    // Missing flags mean 0. isInteger has to run first because it fills `flags` for the two range
    // tests; the upper bound is all three flags combined.
    if (flagsNode && (!isInteger(*flagsNode, &flags) || flags < 0 ||
                      flags > (QEL_AUTO_INC | QEL_INDEX | QEL_KEY))) {
        return fail(error, "column \"" + column->name + "\" has bad flags");
    }
    column->flags = static_cast<int>(flags);
    return true;
}

bool parseRow(const Json &node, MdbTable *table, std::string *error) {
    if (node.type != JsonType::Object) return fail(error, "a row that is not an object");
    // Every value starts out null, so a column the row does not mention stays null: with columns a
    // and b, the row {"b": 5} becomes null, "5". The size is taken from the column list, which
    // must therefore be complete by now.
    std::vector<Text> row(table->columns.size());
    for (const Json &field : node.children) {
        // The match is exact here, while duplicate columns are detected with qelSameName. A row
        // must spell the name just as the column list does.
        auto column = std::find_if(table->columns.begin(), table->columns.end(),
                                   [&](const QelColumn &c) { return c.name == field.name; });
        if (column == table->columns.end()) {
            return fail(error, "a row with the unknown column \"" + field.name + "\"");
        }
        Text &value = row[static_cast<size_t>(column - table->columns.begin())];
        // The quotes are not remembered: "5" and 5 both become the text 5, and formatValue decides
        // from the column's type how to write it back. A literal null passes all three branches
        // and leaves the slot untouched.
        if (field.type == JsonType::String) {
            value = field.value;
        } else if (field.type == JsonType::Literal && field.value != "null") {
            value = field.value;
        } else if (field.type != JsonType::Literal) {
            return fail(error, "a row with a nested value in \"" + field.name + "\"");
        }
    }
    table->rows.push_back(std::move(row));
    return true;
}

// Columns are read before rows, whatever their order in the file, because parseRow needs them. On
// failure `table` is left half filled, and mdbParse drops it.
bool parseTable(const Json &node, MdbTable *table, std::string *error) {
    table->name = node.name;
    if (node.type != JsonType::Object) return fail(error, "it is not an object");
    const Json *columns = member(node, "columns");
    if (!columns || columns->type != JsonType::Array) return fail(error, "it has no column list");
    for (const Json &item : columns->children) {
        QelColumn column;
        if (!parseColumn(item, &column, error)) return false;
        // Lookups by name in the store stop at the first match, so a second column of the same
        // name could never be reached.
        for (const QelColumn &other : table->columns) {
            if (qelSameName(other.name, column.name)) {
                return fail(error, "column \"" + column.name + "\" appears twice");
            }
        }
        table->columns.push_back(std::move(column));
    }
    if (const Json *rows = member(node, "rows")) {
        if (rows->type != JsonType::Array) return fail(error, "its rows are not a list");
        for (const Json &row : rows->children) {
            if (!parseRow(row, table, error)) return false;
        }
    }
    // Without this member the default of 1 stands, and the loop below may still raise it.
    if (const Json *nextId = member(node, "nextId")) {
        if (!isInteger(*nextId, &table->nextId) || table->nextId < 1) {
            return fail(error, "its nextId is not a positive number");
        }
    }
    // Never hand out a number that a row holds already, whatever the file says.
    for (size_t i = 0; i < table->columns.size(); i++) {
        // This must follow the reading of both the rows and nextId. With nextId 3 and a row
        // holding 7, the result is 8; nulls and text that is not a number do not count.
        if (!(table->columns[i].flags & QEL_AUTO_INC)) continue;
        for (const auto &row : table->rows) {
            if (row[i] && snumber(*row[i]))
                table->nextId = std::max(table->nextId, sinteger(*row[i]) + 1);
        }
    }
    return true;
}

// Text that is no number stays quoted even in a numeric column: "+5" is written as a string, since
// a bare +5 would make the file invalid JSON. parseRow gives back the same text either way.
Json formatValue(const QelColumn &column, const Text &value) {
    if (!value) return jsonLiteral("null");
    bool numeric = column.type == QEL_TYPE_INT || column.type == QEL_TYPE_FLOAT;
    return numeric && mdbIsNumber(*value) ? jsonLiteral(*value) : jsonString(*value);
}

}  // namespace

// The test of the first character keeps out true, false and null, which are JSON literals too;
// ruxIsJsonLiteral then judges the whole text.
bool mdbIsNumber(std::string_view text) {
    return !text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) &&
           ruxIsJsonLiteral(text);
}

// `error` must not be null, as each failure writes to it. Members beside "tables" are ignored, and
// since MdbData has no place for them, the next save drops them.
std::optional<MdbData> mdbParse(std::string_view text, std::string *error) {
    std::string jsonError;
    std::optional<Json> tree = ruxParseJsonEx(text, &jsonError);
    if (!tree) {
        *error = jsonError;
        return std::nullopt;
    }
    const Json *tables = tree->type == JsonType::Object ? member(*tree, "tables") : nullptr;
    if (!tables || tables->type != JsonType::Object) {
        *error = "no \"tables\" object";
        return std::nullopt;
    }
    MdbData data;
    for (const Json &node : tables->children) {
        MdbTable table;
        // The reason is collected apart so that the table's name can go in front of it, as in:
        // table "t": it has no column list. It stays empty only when the name is empty, because
        // parseTable is then not called.
        std::string why;
        if (node.name.empty() || !parseTable(node, &table, &why)) {
            *error = "table \"" + node.name + "\": " + (why.empty() ? "no name" : why);
            return std::nullopt;
        }
        for (const MdbTable &other : data.tables) {
            if (qelSameName(other.name, table.name)) {
                *error = "table \"" + table.name + "\" appears twice";
                return std::nullopt;
            }
        }
        data.tables.push_back(std::move(table));
    }
    return data;
}

// Builds the tree that mdbParse reads back. A node's `name` is its key in the parent object, so it
// is set before the node is moved into place.
std::string mdbFormat(const MdbData &data) {
    Json tables = jsonObject();
    for (const MdbTable &table : data.tables) {
        Json columns = jsonArray();
        for (const QelColumn &column : table.columns) {
            Json item = jsonObject();
            ruxSetJsonObj(item, "name", jsonString(column.name));
            ruxSetJsonObj(item, "type", jsonString(qelGetTypeString(column.type)));
            ruxSetJsonObj(item, "flags", jsonLiteral(std::to_string(column.flags)));
            columns.children.push_back(std::move(item));
        }
        Json rows = jsonArray();
        // Values are paired with columns by position, so each row must hold exactly one value per
        // column. Nulls are written out too, not skipped.
        for (const auto &values : table.rows) {
            Json row = jsonObject();
            for (size_t i = 0; i < table.columns.size(); i++) {
                // Members are appended directly: a column name may hold dots,
                // which the dotted-key setters would take as a path.
                Json value = formatValue(table.columns[i], values[i]);
                value.name = table.columns[i].name;
                row.children.push_back(std::move(value));
            }
            rows.children.push_back(std::move(row));
        }
        Json node = jsonObject();
        columns.name = "columns";
        Json nextId = jsonLiteral(std::to_string(table.nextId));
        nextId.name = "nextId";
        rows.name = "rows";
        node.children = {std::move(columns), std::move(nextId), std::move(rows)};
        node.name = table.name;
        tables.children.push_back(std::move(node));
    }
    tables.name = "tables";
    Json root = jsonObject();
    root.children.push_back(std::move(tables));
    return ruxJsonToString(root, JSON_PRETTY) + "\n";
}
