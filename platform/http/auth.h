// Authentication records of a route: the realm, the users with their password
// hashes and roles, and the roles with their abilities, as read from the
// "http.auth" object of the application's configuration.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rux/json.h"
#include "rux/strings.h"

/// A user who may log in.
struct HttpUser {
    std::string name;
    std::string password;  // hash of "name:realm:password" ("$2b$..." or MD5 hex)
    std::string roles;     // role names, ", " between them
};

/// A named set of abilities that users get through their roles.
struct HttpRole {
    std::string name;
    std::vector<std::string> abilities;  // each name once, in the order first given
};

/// A route's authentication: who may log in and what each role allows.
struct HttpAuth {
    Text realm;
    std::map<std::string, HttpUser> users;
    std::map<std::string, HttpRole> roles;
};

HttpUser *httpLookupUser(HttpAuth *auth, std::string_view name);
HttpRole *httpLookupRole(HttpAuth *auth, std::string_view name);

/// Adds or replaces a user; `roles` are names separated by commas and/or
/// blanks. Null for a null auth or an empty name.
HttpUser *httpAddUser(HttpAuth *auth, const std::string &name, const std::string &password,
                      std::string_view roles);

/// Removes a user; negative when the user (or the auth record) is absent.
int httpRemoveUser(HttpAuth *auth, std::string_view name);

/// Adds or replaces a role; repeated abilities are kept once. Null for a null
/// auth or an empty name.
HttpRole *httpAddRole(HttpAuth *auth, const std::string &name,
                      const std::vector<std::string> &abilities);

/// True when the user exists and `password` is theirs: the user's hash is
/// of "name:realm:password", either bcrypt ("$2b$...") or MD5 hexadecimal.
/// For basic authentication; compared in constant time.
bool httpCheckPassword(const HttpAuth *auth, std::string_view user, std::string_view password);

/// Reads the "http.auth" object of a configuration tree into `*auth`: its
/// "realm", "users" ({ name: { password: '...', roles: [..] or 'a,b' } }) and
/// "roles" ({ name: [abilities] }). Without "http.auth", `*auth` becomes null.
/// Negative on a wrong-typed member, with `error` set to "key path: what is
/// wrong" (e.g. "http.auth.users.bob.password: must be a string").
int httpReadAuth(const Json &config, std::shared_ptr<HttpAuth> *auth, std::string *error);
