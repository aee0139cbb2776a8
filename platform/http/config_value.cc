// Typed reads of configuration members.
#include "http/config_value.h"

const std::string *httpJsonText(const Json &node) {
    if (node.type == JsonType::String) return &node.value;
    // A bare word is a literal that ruxIsJsonLiteral does not recognise. The pointer returned
    // refers into `node` and must not outlive it.
    if (node.type == JsonType::Literal && !node.value.empty() && !ruxIsJsonLiteral(node.value)) {
        return &node.value;
    }
    return nullptr;
}

bool httpJsonBool(const Json &node, bool *value) {
    if (node.type != JsonType::Literal) return false;
    if (node.value != "true" && node.value != "false") return false;
    *value = node.value == "true";
    return true;
}

int httpConfigError(std::string *error, const std::string &key, const std::string &what) {
    // `error` may be null when the caller needs only the -1.
    if (error) *error = key + ": " + what;
    return -1;
}
