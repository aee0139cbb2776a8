// JSON that goes out: trees built from C (owned by the request), records
// turned into objects typed by their columns, and quorWriteJson, which
// writes a tree as the response with the JSON content type.
#include <string>

#include "qel/database.h"
#include "qel/handle.h"
#include "quor/request.h"

namespace {

Json valueOf(const char *value) {
    if (!value) return jsonLiteral("null");
    return ruxIsJsonLiteral(value) ? jsonLiteral(value) : jsonString(value);
}

int setAt(Json *tree, const char *key, Json value) {
    if (!tree || !key || !*key || tree->type != JsonType::Object) return QEL_ERR_BAD_ARGS;
    return ruxSetJsonObj(*tree, key, std::move(value)) < 0 ? QEL_ERR_BAD_ARGS : 0;
}

// A number column's text as a JSON number when it is one ("007" or "1e"
// stay text, so nothing stored is changed on the way out).
Json numberOf(const std::string &text) {
    bool number = ruxIsJsonLiteral(text) && text != "true" && text != "false" && text != "null";
    return number ? jsonLiteral(text) : jsonString(text);
}

Json fieldValue(const Text &value, int type) {
    if (!value) return jsonLiteral("null");
    switch (type) {
        case QEL_TYPE_INT:
        case QEL_TYPE_FLOAT:
            return numberOf(*value);
        case QEL_TYPE_BOOL:
            if (*value == "1" || *value == "true") return jsonLiteral("true");
            if (*value == "0" || *value == "false") return jsonLiteral("false");
            return jsonString(*value);
        default:
            return jsonString(*value);
    }
}

// The column types of a record's table, read once per request.
const std::map<std::string, int> &typesOf(QuorRequest &rq, const QelRecord &rec) {
    auto found = rq.columnTypes.find(rec.table);
    if (found != rq.columnTypes.end()) return found->second;
    std::map<std::string, int> &types = rq.columnTypes[rec.table];
    int count = 0;
    if (const QelColumnInfo *columns = qelReadColumns(rec.owner, rec.table.c_str(), &count)) {
        for (int i = 0; i < count; i++) types[columns[i].name] = columns[i].type;
        qelFreeColumns(rec.owner, columns);
    }
    return types;
}

Json recordObject(QuorRequest &rq, const QelRecord &rec) {
    QelCall handle(rec.owner);  // the database's lock guards its records
    const std::map<std::string, int> &types = typesOf(rq, rec);
    Json object = jsonObject();
    for (const QelField &field : rec.row.fields) {
        auto type = types.find(field.name);
        Json value = fieldValue(field.value, type == types.end() ? QEL_TYPE_STRING : type->second);
        value.name = field.name;
        object.children.push_back(std::move(value));
    }
    return object;
}

}  // namespace

extern "C" {

QuorJson *quorNewJson(QuorRequest *rq, int type) {
    if (!rq || (type != QUOR_JSON_OBJECT && type != QUOR_JSON_ARRAY)) return nullptr;
    rq->jsonTrees.push_back(type == QUOR_JSON_OBJECT ? jsonObject() : jsonArray());
    return &rq->jsonTrees.back();
}

int quorSetJson(QuorJson *tree, const char *key, const char *value) {
    return setAt(tree, key, valueOf(value));
}

int quorSetJsonText(QuorJson *tree, const char *key, const char *value) {
    return setAt(tree, key, value ? jsonString(value) : jsonLiteral("null"));
}

int quorSetJsonNode(QuorJson *tree, const char *key, const QuorJson *value) {
    if (!value) return QEL_ERR_BAD_ARGS;
    Json copy = *value;  // a copy first: the value may lie inside the tree
    return setAt(tree, key, std::move(copy));
}

int quorAddJson(QuorJson *array, const QuorJson *item) {
    if (!array || !item || array->type != JsonType::Array) return QEL_ERR_BAD_ARGS;
    Json copy = *item;
    copy.name.clear();
    array->children.push_back(std::move(copy));
    return 0;
}

void quorWriteJson(QuorRequest *rq, const QuorJson *tree) {
    if (!rq || !tree) return;
    rq->body += ruxJsonToString(*tree, 0);
    quorSetHeader(rq, "Content-Type", "application/json");
}

void quorWriteJsonRecord(QuorRequest *rq, const QelRecord *rec) {
    if (!rq || !rec) return;
    rq->body += ruxJsonToString(recordObject(*rq, *rec), 0);
    quorSetHeader(rq, "Content-Type", "application/json");
}

int quorAddJsonRecord(QuorRequest *rq, QuorJson *array, const QelRecord *rec) {
    if (!rq || !array || !rec || array->type != JsonType::Array) return QEL_ERR_BAD_ARGS;
    array->children.push_back(recordObject(*rq, *rec));
    return 0;
}

}  // extern "C"
