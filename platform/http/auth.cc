// Users and roles of a route: lookups and changes of the records.
#include "http/auth.h"

#include <algorithm>

namespace {

// Role names from "a,b", "a, b" or "a b", in order.
std::vector<std::string> splitRoles(std::string_view roles) {
    return ssplitAll(roles, ", \t");
}

}  // namespace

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

HttpUser *httpAddUser(HttpAuth *auth, const std::string &name, const std::string &password,
                      std::string_view roles) {
    if (!auth || name.empty()) return nullptr;
    HttpUser &user = auth->users[name];
    user.name = name;
    user.password = password;
    user.roles = sjoinList(splitRoles(roles), ", ");
    return &user;
}

int httpRemoveUser(HttpAuth *auth, std::string_view name) {
    if (!auth) return -1;
    return auth->users.erase(std::string(name)) ? 0 : -1;
}

HttpRole *httpAddRole(HttpAuth *auth, const std::string &name,
                      const std::vector<std::string> &abilities) {
    if (!auth || name.empty()) return nullptr;
    HttpRole &role = auth->roles[name];
    role.name = name;
    role.abilities.clear();
    for (const std::string &ability : abilities) {
        if (std::find(role.abilities.begin(), role.abilities.end(), ability) ==
            role.abilities.end()) {
            role.abilities.push_back(ability);
        }
    }
    return &role;
}
