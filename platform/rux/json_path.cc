// Dotted-key access to JSON trees ("http.auth.realm", "listen.0"), merging of
// trees, and the builders. A key with an empty component is never valid.
#include "rux/json.h"

namespace {

// The components of a dotted key, or nothing when one is empty.
std::optional<std::vector<std::string_view>> splitKey(std::string_view key) {
    std::vector<std::string_view> parts;
    for (;;) {
        // The parts are views into the caller's text, so they are valid only as long as the key
        // is. "a.b" gives "a" and "b"; "a..b", ".a", "a." and the empty key give nothing.
        size_t dot = key.find('.');
        std::string_view part = key.substr(0, dot);
        if (part.empty()) return std::nullopt;
        parts.push_back(part);
        // The test for the last component has to come before the prefix is removed: npos + 1 wraps
        // to 0, which would remove nothing and repeat the same component forever.
        if (dot == std::string_view::npos) return parts;
        key.remove_prefix(dot + 1);
    }
}

// An array index written as plain decimal digits, or -1.
long arrayIndex(std::string_view part) {
    // Nine digits at most keep the value at or below 999999999, which fits a long of any width, so
    // the loop needs no overflow check.
    if (part.empty() || part.size() > 9) return -1;
    long index = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return -1;
        // "12" becomes 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. Leading zeros are accepted, so "01"
        // names the same element as "1".
        index = index * 10 + (c - '0');
    }
    return index;
}

// One step down the tree: by name in an object, by position in an array, null for a string or
// literal. J is Json or const Json, so one body serves read-only and writable callers. When an
// object holds a name twice, the first member wins.
template <typename J>
J *findChild(J &node, std::string_view part) {
    if (node.type == JsonType::Object) {
        for (auto &child : node.children) {
            if (child.name == part) return &child;
        }
    } else if (node.type == JsonType::Array) {
        long index = arrayIndex(part);
        if (index >= 0 && static_cast<size_t>(index) < node.children.size()) {
            return &node.children[static_cast<size_t>(index)];
        }
    }
    return nullptr;
}

// Follows the key from the root and stops at the first component without a match. It creates
// nothing; makeParent is the variant that does.
template <typename J>
J *walk(J &tree, std::string_view key) {
    auto parts = splitKey(key);
    if (!parts) return nullptr;
    J *node = &tree;
    for (std::string_view part : *parts) {
        node = findChild(*node, part);
        if (!node) return nullptr;
    }
    return node;
}

// The node that holds the last component of `parts`, creating missing
// objects; null when a node on the way is neither an object nor an array
// with that index.
Json *makeParent(Json &tree, const std::vector<std::string_view> &parts) {
    // Stops one component short, so a key of one component yields the tree itself. After the first
    // object is created, the rest of the path is new objects as well, so null can only be returned
    // before anything has been added.
    Json *node = &tree;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        Json *child = findChild(*node, parts[i]);
        if (!child) {
            if (node->type != JsonType::Object) return nullptr;
            Json made = jsonObject();
            made.name = std::string(parts[i]);
            node->children.push_back(std::move(made));
            // The address is taken after push_back, because growing the vector can move the
            // children and leave older pointers to them dangling.
            child = &node->children.back();
        }
        node = child;
    }
    return node;
}

// The type that a text given to ruxSetJson stands for.
Json inferValue(std::string_view value) {
    // The literal test runs first, so "12" and "true" keep their JSON types, while "012" fails the
    // number grammar and ends up as a string.
    if (ruxIsJsonLiteral(value)) return jsonLiteral(std::string(value));
    // Only a text whose first character opens a container is parsed, and one that does not parse
    // is stored as a plain string, so setting a value here never fails because of its content.
    if (value.starts_with('[') || value.starts_with('{')) {
        if (auto tree = ruxParseJson(value)) {
            if (tree->type == JsonType::Object || tree->type == JsonType::Array) {
                return std::move(*tree);
            }
        }
    }
    return jsonString(std::string(value));
}

}  // namespace

const Json *ruxGetJsonObj(const Json &tree, std::string_view key) {
    return walk(tree, key);
}
Json *ruxGetJsonObj(Json &tree, std::string_view key) {
    return walk(tree, key);
}

// Strings and literals come back as their bare text without quotes; containers come back as JSON
// text. A JSON null therefore gives the text "null", while a missing node gives no value at all.
Text ruxGetJson(const Json &tree, std::string_view key) {
    const Json *node = walk(tree, key);
    if (!node) return std::nullopt;
    if (node->type == JsonType::String || node->type == JsonType::Literal) return node->value;
    return ruxJsonToString(*node, 0);
}

// Replaces or adds one node and takes over the value. A call that returns -1 leaves the tree as it
// was, since makeParent adds objects only on paths that then succeed.
int ruxSetJsonObj(Json &tree, std::string_view key, Json value) {
    auto parts = splitKey(key);
    if (!parts) return -1;
    Json *parent = makeParent(tree, *parts);
    if (!parent) return -1;
    std::string_view last = parts->back();
    if (parent->type == JsonType::Object) {
        // The node carries its own name, so it must be set before the move: assigning over the old
        // member replaces its name too.
        value.name = std::string(last);
        if (Json *old = findChild(*parent, last)) {
            *old = std::move(value);
        } else {
            parent->children.push_back(std::move(value));
        }
        return 0;
    }
    if (parent->type == JsonType::Array) {
        long index = arrayIndex(last);
        // An index equal to the size is allowed and appends. With two elements, "listen.1"
        // replaces the second, "listen.2" adds a third and "listen.3" is refused, so an array
        // never gets gaps.
        if (index < 0 || static_cast<size_t>(index) > parent->children.size()) return -1;
        value.name.clear();
        if (static_cast<size_t>(index) == parent->children.size()) {
            parent->children.push_back(std::move(value));
        } else {
            parent->children[static_cast<size_t>(index)] = std::move(value);
        }
        return 0;
    }
    return -1;
}

int ruxSetJson(Json &tree, std::string_view key, std::string_view value, int flags) {
    (void)flags;
    return ruxSetJsonObj(tree, key, inferValue(value));
}

// Removes the node with everything below it, or returns -1 if the key leads nowhere. Unlike
// ruxSetJsonObj it does not create objects on the way.
int ruxRemoveJson(Json &tree, std::string_view key) {
    auto parts = splitKey(key);
    if (!parts) return -1;
    Json *parent = &tree;
    for (size_t i = 0; i + 1 < parts->size(); i++) {
        parent = findChild(*parent, (*parts)[i]);
        if (!parent) return -1;
    }
    Json *child = findChild(*parent, parts->back());
    if (!child) return -1;
    // The children lie in one contiguous vector, so the pointer difference is the index. Later
    // elements move down by one: after "listen.0" is removed, the former "listen.1" is "listen.0".
    parent->children.erase(parent->children.begin() + (child - parent->children.data()));
    return 0;
}

// Objects are merged member by member at every depth; any other pairing replaces the destination
// with a copy. Arrays are thus replaced whole: [1,2] blended with [3] gives [3].
void ruxBlendJson(Json &dest, const Json &src) {
    if (dest.type != JsonType::Object || src.type != JsonType::Object) {
        // The name belongs to the destination's place in its parent, so it is saved across the
        // assignment, which would otherwise overwrite it with the source's name.
        std::string name = std::move(dest.name);
        dest = src;
        dest.name = std::move(name);
        return;
    }
    for (const Json &member : src.children) {
        if (Json *old = findChild(dest, member.name)) {
            ruxBlendJson(*old, member);
        } else {
            dest.children.push_back(member);
        }
    }
}

// Flattens the top level only: nested containers become compact JSON text. The text must hold an
// object; an array or a scalar gives nothing.
std::optional<std::map<std::string, std::string>> ruxDeserialize(std::string_view text) {
    auto tree = ruxParseJson(text);
    if (!tree || tree->type != JsonType::Object) return std::nullopt;
    std::map<std::string, std::string> hash;
    for (const Json &member : tree->children) {
        const Json *node = &member;
        // With a repeated name the last member wins here, whereas lookups through findChild return
        // the first.
        hash[member.name] = node->type == JsonType::String || node->type == JsonType::Literal
                                ? node->value
                                : ruxJsonToString(*node, 0);
    }
    return hash;
}

Json jsonObject() {
    return Json{JsonType::Object, {}, {}, {}};
}

Json jsonArray(std::vector<Json> items) {
    // Elements are found by position, so names left over from an earlier place in an object are
    // dropped.
    for (Json &item : items) item.name.clear();
    return Json{JsonType::Array, {}, {}, std::move(items)};
}

Json jsonString(std::string value) {
    return Json{JsonType::String, {}, std::move(value), {}};
}
// The text is not checked here; the serializer tests it again and quotes whatever is not a valid
// literal.
Json jsonLiteral(std::string value) {
    return Json{JsonType::Literal, {}, std::move(value), {}};
}
