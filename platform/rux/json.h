// The runtime's JSON tree and its relaxed dialect. The parser takes strict
// JSON plus unquoted keys and list words, single-quoted strings, trailing
// commas and // and /* */ comments; the serializer writes strict JSON.
// Keys given to the getters and setters are dotted paths ("http.auth.realm").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rux/strings.h"

enum class JsonType {
    Object,   // children are named members, in the order they were added
    Array,    // children are items (their names are empty)
    String,   // a quoted string; `value` holds the unescaped text
    Literal,  // a number, true, false, null, or an unquoted list word; `value` holds its text
};

/// One node of a JSON tree; a tree is its root node, owned by value.
struct Json {
    JsonType type = JsonType::Object;
    std::string name;            // member name inside an object
    std::string value;           // text of a String or Literal
    std::vector<Json> children;  // members of an Object, items of an Array

    bool operator==(const Json &) const = default;
};

/// The tree of a relaxed-JSON text, or nullopt when it does not parse.
std::optional<Json> ruxParseJson(std::string_view text);
/// As ruxParseJson; on failure sets `error` to "line L, column C: what is
/// wrong" (1-based, pointing at the offending character).
std::optional<Json> ruxParseJsonEx(std::string_view text, std::string *error);

/// The value at a dotted key as text: a String's or Literal's text, or the
/// strict JSON of an Object or Array. Null when absent.
Text ruxGetJson(const Json &tree, std::string_view key);
/// The node at a dotted key, or null. Array items are addressed by index
/// ("listen.0").
const Json *ruxGetJsonObj(const Json &tree, std::string_view key);
Json *ruxGetJsonObj(Json &tree, std::string_view key);

/// Sets the value at a dotted key, creating missing objects on the way. With
/// flags 0 the value's type follows its text: true, false, null and numbers
/// become literals, a text that starts with "[" or "{" and parses becomes that
/// subtree, anything else a string. Negative when a node on the way is not an
/// object (or array with a valid index).
int ruxSetJson(Json &tree, std::string_view key, std::string_view value, int flags);
/// Sets a subtree at a dotted key, creating missing objects on the way.
int ruxSetJsonObj(Json &tree, std::string_view key, Json value);
/// Removes the member at a dotted key; negative when absent.
int ruxRemoveJson(Json &tree, std::string_view key);
/// Merges `src` into `dest`: objects member by member (recursively), anything
/// else replaced by the source's value.
void ruxBlendJson(Json &dest, const Json &src);

enum {
    JSON_PRETTY = 0x1,  // indented, one member per line
};
/// Strict JSON text of a tree (quoted keys, escaped strings). A Literal that
/// is not a JSON number, true, false or null is written as a string. Flag
/// bits other than JSON_PRETTY are ignored.
std::string ruxJsonToString(const Json &tree, int flags);
/// Writes the strict JSON text to `path` atomically (ruxReplacePathContents:
/// an existing file keeps its mode and owner, a new one gets `mode`), ending
/// with a newline. Negative on failure.
int ruxSaveJson(const Json &tree, std::string_view path, int flags, int mode = 0644);

/// A hash of the top-level keys of a relaxed-JSON object text, each value as
/// ruxGetJson gives it; nullopt when the text does not parse.
std::optional<std::map<std::string, std::string>> ruxDeserialize(std::string_view text);

/// True when `text` is a JSON number, true, false or null.
bool ruxIsJsonLiteral(std::string_view text);

/// Builders for code that makes trees.
Json jsonObject();
Json jsonArray(std::vector<Json> items = {});
Json jsonString(std::string value);
Json jsonLiteral(std::string value);
