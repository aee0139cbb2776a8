// Users and roles of a route: the records, and reading them from "http.auth".
#include "http/auth.h"

#include <algorithm>

#include "http/config_value.h"
#include "rux/digest.h"
#include "rux/password.h"

namespace {

// Role names from "a,b", "a, b" or "a b", in order.
std::vector<std::string> splitRoles(std::string_view roles) {
    return ssplitAll(roles, ", \t");
}

}  // namespace

// The pointer leads into the map itself. Map entries don't move, so it stays good while other
// users are added or removed, until this user is removed. Names must match exactly, including
// case.
HttpUser *httpLookupUser(HttpAuth *auth, std::string_view name) {
    if (!auth) return nullptr;
    auto it = auth->users.find(std::string(name));
    return it == auth->users.end() ? nullptr : &it->second;
}

HttpRole *httpLookupRole(HttpAuth *auth, std::string_view name) {
    if (!auth) return nullptr;
    auto it = auth->roles.find(std::string(name));
    return it == auth->roles.end() ? nullptr : &it->second;
}

// The password is stored as given, so callers must pass the finished hash, not the plain password.
// The roles are split and joined again, so "a,b" and "a b" are both kept as "a, b".
HttpUser *httpAddUser(HttpAuth *auth, const std::string &name, const std::string &password,
                      std::string_view roles) {
    if (!auth || name.empty()) return nullptr;
    // Finds or creates the entry. Replacing a user overwrites it in place, so pointers handed out
    // earlier see the new values.
    HttpUser &user = auth->users[name];
    user.name = name;
    user.password = password;
    user.roles = sjoinList(splitRoles(roles), ", ");
    return &user;
}

// The count from erase is 1 or 0 and becomes 0 or -1. Pointers to the removed user from
// httpLookupUser or httpAddUser must not be used afterwards.
int httpRemoveUser(HttpAuth *auth, std::string_view name) {
    if (!auth) return -1;
    return auth->users.erase(std::string(name)) ? 0 : -1;
}

HttpRole *httpAddRole(HttpAuth *auth, const std::string &name,
                      const std::vector<std::string> &abilities) {
    if (!auth || name.empty()) return nullptr;
    HttpRole &role = auth->roles[name];
    role.name = name;
    // The role may exist already; without this, its old abilities would remain beside the new
    // ones.
    role.abilities.clear();
    for (const std::string &ability : abilities) {
        // A linear search rather than a set, because the order first given is kept: "b", "a", "b"
        // is stored as "b", "a".
        if (std::find(role.abilities.begin(), role.abilities.end(), ability) ==
            role.abilities.end()) {
            role.abilities.push_back(ability);
        }
    }
    return &role;
}

namespace {

// Names from a list of names, or from a text of names separated by commas.
int readNames(const Json &node, const std::string &key, std::vector<std::string> *names,
              std::string *error) {
    names->clear();
    if (const std::string *text = httpJsonText(node)) {
        *names = splitRoles(*text);
        return 0;
    }
    if (node.type != JsonType::Array) {
        return httpConfigError(error, key, "must be a list or a text of names");
    }
    // A list element is taken whole: "a b" stays one ability of a role. For a user's roles it
    // still becomes two, because httpAddUser splits the joined text again.
    for (size_t i = 0; i < node.children.size(); i++) {
        const std::string *name = httpJsonText(node.children[i]);
        // The position goes into the key path, so a bad second ability of the role "editor" is
        // reported at http.auth.roles.editor.1.
        if (!name) return httpConfigError(error, key + "." + std::to_string(i), "must be a name");
        names->push_back(*name);
    }
    return 0;
}

// Users are added as they are read, so an error leaves the earlier ones in the record;
// httpReadAuth then drops the whole record.
int readUsers(const Json &users, HttpAuth *auth, std::string *error) {
    if (users.type != JsonType::Object) {
        return httpConfigError(error, "http.auth.users", "must be an object");
    }
    for (const Json &user : users.children) {
        std::string key = "http.auth.users." + user.name;
        if (user.type != JsonType::Object) return httpConfigError(error, key, "must be an object");
        const Json *password = ruxGetJsonObj(user, "password");
        if (!password) return httpConfigError(error, key + ".password", "is missing");
        const std::string *hash = httpJsonText(*password);
        if (!hash) return httpConfigError(error, key + ".password", "must be a string");
        std::vector<std::string> roles;
        if (const Json *list = ruxGetJsonObj(user, "roles")) {
            if (readNames(*list, key + ".roles", &roles, error) < 0) return -1;
        }
        httpAddUser(auth, user.name, *hash, sjoinList(roles, ", "));
    }
    return 0;
}

int readRoles(const Json &roles, HttpAuth *auth, std::string *error) {
    if (roles.type != JsonType::Object) {
        return httpConfigError(error, "http.auth.roles", "must be an object");
    }
    for (const Json &role : roles.children) {
        std::vector<std::string> abilities;
        if (readNames(role, "http.auth.roles." + role.name, &abilities, error) < 0) return -1;
        httpAddRole(auth, role.name, abilities);
    }
    return 0;
}

}  // namespace

// The name and realm are part of the hashed text, so renaming a user or changing the realm makes
// the stored hash stop matching, even for the same password.
bool httpCheckPassword(const HttpAuth *auth, std::string_view user, std::string_view password) {
    if (!auth) return false;
    auto it = auth->users.find(std::string(user));
    if (it == auth->users.end()) return false;
    const std::string &hash = it->second.password;
    // The views need not end in a null, so their lengths are passed along with them.
    std::string text =
        sfmt("%.*s:%s:%.*s", static_cast<int>(user.size()), user.data(),
             auth->realm.value_or("").c_str(), static_cast<int>(password.size()), password.data());
    bool match;
    // Bcrypt hashes start with "$2"; every other stored value is compared as MD5 hexadecimal.
    if (sstarts(hash, "$2")) {
        match = ruxCheckPassword(text, hash);
    } else {
        std::string digest = ruxGetMD5(text);
        std::string stored = slower(hash);
        // Starts at 1 for unequal lengths or an empty digest. The loop only adds bits, so such a
        // start can never end as a match, not even for an empty digest against an empty stored
        // hash.
        unsigned char difference = digest.size() == stored.size() && !digest.empty() ? 0 : 1;
        // No early exit: the time taken must not tell how many leading digits were right.
        for (size_t i = 0; i < digest.size() && i < stored.size(); i++) {
            difference |= static_cast<unsigned char>(digest[i] ^ stored[i]);
        }
        match = difference == 0;
    }
    serase(text);
    return match;
}

int httpReadAuth(const Json &config, std::shared_ptr<HttpAuth> *auth, std::string *error) {
    // Cleared first and assigned only at the very end, so the caller gets either a fully read
    // record or null, never a half-read one.
    auth->reset();
    const Json *node = ruxGetJsonObj(config, "http.auth");
    if (!node) return 0;
    if (node->type != JsonType::Object) {
        return httpConfigError(error, "http.auth", "must be an object");
    }
    auto result = std::make_shared<HttpAuth>();
    if (const Json *realm = ruxGetJsonObj(*node, "realm")) {
        const std::string *text = httpJsonText(*realm);
        if (!text) return httpConfigError(error, "http.auth.realm", "must be a string");
        result->realm = *text;
    }
    if (const Json *users = ruxGetJsonObj(*node, "users")) {
        if (readUsers(*users, result.get(), error) < 0) return -1;
    }
    if (const Json *roles = ruxGetJsonObj(*node, "roles")) {
        if (readRoles(*roles, result.get(), error) < 0) return -1;
    }
    if (httpReadAuthSettings(*node, result.get(), error) < 0) return -1;
    *auth = std::move(result);
    return 0;
}
