// Name rules of generated code.
#include "generate/names.h"

#include "rux/strings.h"

namespace {

// ASCII only, whatever the locale says.
bool isStartChar(char c) {
    // Bytes of a multi-byte UTF-8 letter fall outside these ranges, so accented names are refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameChar(char c) {
    return isStartChar(c) || (c >= '0' && c <= '9');
}

// The keywords of SQLite, which covers those of the other SQL dialects that
// matter for field names.
constexpr std::string_view SQL_KEYWORDS[] = {
    "abort", "action", "add", "after", "all", "alter", "always", "analyze", "and", "as", "asc",
    "attach", "autoincrement", "before", "begin", "between", "by", "cascade", "case", "cast",
    "check", "collate", "column", "commit", "conflict", "constraint", "create", "cross",
    "current", "current_date", "current_time", "current_timestamp", "database", "default",
    "deferrable", "deferred", "delete", "desc", "detach", "distinct", "do", "drop", "each",
    "else", "end", "escape", "except", "exclude", "exclusive", "exists", "explain", "fail",
    "filter", "first", "following", "for", "foreign", "from", "full", "generated", "glob",
    "group", "groups", "having", "if", "ignore", "immediate", "in", "index", "indexed",
    "initially", "inner", "insert", "instead", "intersect", "into", "is", "isnull", "join",
    "key", "last", "left", "like", "limit", "match", "materialized", "natural", "no", "not",
    "nothing", "notnull", "null", "nulls", "of", "offset", "on", "or", "order", "others",
    "outer", "over", "partition", "plan", "pragma", "preceding", "primary", "query", "raise",
    "range", "recursive", "references", "regexp", "reindex", "release", "rename", "replace",
    "restrict", "returning", "right", "rollback", "row", "rows", "savepoint", "select", "set",
    "table", "temp", "temporary", "then", "ties", "to", "transaction", "trigger", "unbounded",
    "union", "unique", "update", "using", "vacuum", "values", "view", "virtual", "when",
    "where", "window", "with", "without",
};

}  // namespace

bool isSqlKeyword(std::string_view name) {
    std::string lower = slower(name);
    for (std::string_view keyword : SQL_KEYWORDS) {
        if (keyword == lower) return true;
    }
    return false;
}

bool isCIdentifier(std::string_view name) {
    // The empty test must come first, as a string_view does no bounds check on name[0]. This line
    // also refuses a leading digit: "2nd" fails here, while "_2nd" goes on to the loop.
    if (name.empty() || !isStartChar(name[0])) return false;
    for (char c : name) {
        if (!isNameChar(c)) return false;
    }
    return true;
}

FieldWord splitFieldWord(std::string_view word) {
    FieldWord field;
    // The split returns the name and stores the rest in field.type, so "title:string" gives
    // "title" and "string". Neither half is checked here; parseFieldWords does that.
    field.name = ssplit(word, ":", &field.type);
    return field;
}
