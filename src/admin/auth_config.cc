// Changing the authentication members of quor.json.
#include "admin/auth_config.h"

#include "state/app_state.h"
#include "state/output.h"
#include "http/auth.h"
#include "http/route.h"

// Edits the authentication sections of a parsed configuration and prepares word lists for them.
// The changes touch only the Json tree passed in, so the caller must save it, and the loaded
// record that requireAuth returns does not follow them. Failures of the edits come back as
// negative values for the caller to report, while requireAuth reports its own.
HttpAuth *requireAuth() {
    HttpAuth *auth = app->route ? app->route->auth.get() : nullptr;
    if (!auth) raiseError("Authentication not configured in %s", "quor.json");
    return auth;
}

int setAuthMember(Json &config, std::string_view section, const std::string &name, Json value) {
    if (!ruxGetJsonObj(config, section) && ruxSetJsonObj(config, section, jsonObject()) < 0)
        return -1;
    Json *object = ruxGetJsonObj(config, section);
    if (!object || object->type != JsonType::Object) return -1;
    // The name is set before the search, so the value carries it whether it replaces a member or
    // is appended.
    value.name = name;
    for (Json &member : object->children) {
        if (member.name == name) {
            // Replacing in place keeps the member's position in the file.
            member = std::move(value);
            return 0;
        }
    }
    object->children.push_back(std::move(value));
    return 0;
}

int removeAuthMember(Json &config, std::string_view section, std::string_view name) {
    Json *object = ruxGetJsonObj(config, section);
    if (!object || object->type != JsonType::Object) return -1;
    auto &members = object->children;
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->name == name) {
            // erase invalidates the iterator, so the function returns at once; only the first
            // member of that name is removed.
            members.erase(it);
            return 0;
        }
    }
    return -1;
}

std::vector<std::string> splitWords(const std::vector<std::string> &words,
                                    std::string_view delims) {
    std::vector<std::string> pieces;
    for (const std::string &word : words) {
        for (std::string &piece : ssplitAll(word, delims)) pieces.push_back(std::move(piece));
    }
    return pieces;
}

Json stringList(const std::vector<std::string> &items) {
    std::vector<Json> list;
    for (const std::string &item : items) list.push_back(jsonString(item));
    return jsonArray(std::move(list));
}
