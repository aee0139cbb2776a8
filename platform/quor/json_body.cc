// JSON that comes in: quorReadJson takes a request body of a JSON type into
// the runtime's tree (refusing it with a clear status and reason when it
// cannot), the getters read trees from C, and quorWantsJson tells from the
// Accept header whether the client asked for JSON rather than a page.
#include <strings.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "quor/request.h"

namespace {

// Answers the request with a status and {"error": reason}, as a client
// that sent JSON can read it.
void refuse(QuorRequest &rq, int status, const std::string &reason) {
    rq.jsonRefused = true;
    rq.status = status;
    Json error = jsonObject();
    ruxSetJsonObj(error, "error", jsonString(reason));
    rq.body = ruxJsonToString(error, 0);
    quorSetHeader(&rq, "Content-Type", "application/json");
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// "application/json" and types such as "application/problem+json", with
// any parameters ("; charset=utf-8").
bool isJsonType(std::string_view type) {
    std::string media = slower(trimmed(type.substr(0, type.find(';'))));
    return media == "application/json" ||
           (sstarts(media, "application/") && media.ends_with("+json"));
}

const std::string &bodyOf(const QuorRequest &rq) {
    static const std::string none;
    return rq.request ? rq.request->body : none;
}

// One media range of an Accept header: its type and quality.
struct MediaRange {
    std::string type;  // lower case, without parameters
    double quality = 1;
};

MediaRange parseRange(std::string_view item) {
    MediaRange range;
    size_t semicolon = item.find(';');
    range.type = slower(trimmed(item.substr(0, semicolon)));
    while (semicolon != std::string_view::npos) {
        std::string_view rest = item.substr(semicolon + 1);
        semicolon = rest.find(';');
        std::string_view param = trimmed(rest.substr(0, semicolon));
        if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
            range.quality = strtod(std::string(param.substr(2)).c_str(), nullptr);
        }
        item = rest;
    }
    return range;
}

// How much an Accept header wants `type`: the quality of the most specific
// range that matches it (type/subtype, then type/*, then */*), 0 when none
// does. `named` is set when the exact type is listed, with its position.
double qualityOf(std::string_view accept, const std::string &type, int *named) {
    std::string group = type.substr(0, type.find('/')) + "/*";
    double exact = -1, partial = -1, any = -1;
    *named = -1;
    int position = 0;
    while (!accept.empty()) {
        size_t comma = accept.find(',');
        MediaRange range = parseRange(accept.substr(0, comma));
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        if (range.type == type && exact < 0) {
            exact = range.quality;
            *named = position;
        } else if (range.type == group && partial < 0) {
            partial = range.quality;
        } else if (range.type == "*/*" && any < 0) {
            any = range.quality;
        }
        position++;
    }
    if (exact >= 0) return exact;
    if (partial >= 0) return partial;
    return any >= 0 ? any : 0;
}

}  // namespace

extern "C" {

const QuorJson *quorReadJson(QuorRequest *rq, size_t limit) {
    if (!rq || rq->jsonRefused) return nullptr;
    if (rq->jsonBody) return rq->jsonBody;
    if (limit == 0) limit = QUOR_JSON_LIMIT;
    const std::string *type = quorFindHeader(*rq, "content-type");
    if (!type || !isJsonType(*type)) {
        refuse(*rq, 415, "the request body must have the type application/json");
        return nullptr;
    }
    const std::string &body = bodyOf(*rq);
    if (body.size() > limit) {
        refuse(*rq, 413, sfmt("the JSON body is larger than %zu bytes", limit));
        return nullptr;
    }
    if (trimmed(body).empty()) {
        refuse(*rq, 400, "the request has no JSON body");
        return nullptr;
    }
    std::string error;
    std::optional<Json> tree = ruxParseJsonEx(body, &error);
    if (!tree) {
        refuse(*rq, 400, "bad JSON: " + error);
        return nullptr;
    }
    rq->jsonTrees.push_back(std::move(*tree));
    rq->jsonBody = &rq->jsonTrees.back();
    return rq->jsonBody;
}

const QuorJson *quorGetJsonNode(const QuorJson *node, const char *key) {
    if (!node) return nullptr;
    if (!key || !*key) return node;
    return ruxGetJsonObj(*node, key);
}

const char *quorGetJson(const QuorJson *node, const char *key) {
    const Json *found = quorGetJsonNode(node, key);
    if (!found) return nullptr;
    if (found->type == JsonType::String) return found->value.c_str();
    if (found->type == JsonType::Literal && found->value != "null") return found->value.c_str();
    return nullptr;
}

int quorGetJsonType(const QuorJson *node) {
    if (!node) return -1;
    switch (node->type) {
        case JsonType::Object:
            return QUOR_JSON_OBJECT;
        case JsonType::Array:
            return QUOR_JSON_ARRAY;
        case JsonType::String:
            return QUOR_JSON_STRING;
        case JsonType::Literal:
            return QUOR_JSON_LITERAL;
    }
    return -1;
}

int quorGetJsonCount(const QuorJson *node) {
    if (!node || (node->type != JsonType::Object && node->type != JsonType::Array)) return 0;
    return static_cast<int>(node->children.size());
}

const QuorJson *quorGetJsonAt(const QuorJson *node, int index) {
    if (index < 0 || index >= quorGetJsonCount(node)) return nullptr;
    return &node->children[static_cast<size_t>(index)];
}

const char *quorGetJsonName(const QuorJson *node) {
    return node ? node->name.c_str() : nullptr;
}

int quorWantsJson(QuorRequest *rq) {
    if (!rq) return 0;
    const std::string *accept = quorFindHeader(*rq, "accept");
    if (!accept) return 0;
    int jsonAt = -1, htmlAt = -1;
    double json = qualityOf(*accept, "application/json", &jsonAt);
    double html = qualityOf(*accept, "text/html", &htmlAt);
    if (json <= 0) return 0;
    if (json != html) return json > html ? 1 : 0;
    // Equal: only a client that names JSON itself, ahead of any page, gets it.
    return jsonAt >= 0 && (htmlAt < 0 || jsonAt < htmlAt) ? 1 : 0;
}

}  // extern "C"
