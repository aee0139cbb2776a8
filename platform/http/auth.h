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

/// The login scheme a route asks for; the stored hashes decide which fits.
enum class HttpAuthType {
    Auto,    // Digest when no user has a Blowfish hash, else Basic
    Digest,  // RFC 7616 with MD5 and qop=auth: users stored with the md5 cipher
    Basic,   // user and password in every request: fits every user
    Form,    // the application's login page, then a session cookie: fits every user
};

/// How failed logins from one client address are held back.
struct HttpLoginLimits {
    int failures = 10;  // failures within `period` before the address is blocked
    int period = 60;    // seconds over which failures are counted
    int block = 300;    // seconds an address is answered 429 once blocked
};

/// A route's authentication: who may log in, what each role allows, and
/// what the route asks of a request before it is answered.
struct HttpAuth {
    Text realm;
    std::map<std::string, HttpUser> users;
    std::map<std::string, HttpRole> roles;
    HttpAuthType type = HttpAuthType::Auto;  // as configured ("http.auth.type")
    bool requireLogin = false;               // only users who logged in are answered
    std::vector<std::string> requireAbilities;  // ... who hold every one of these
    int nonceLifetime = 300;                    // seconds a Digest nonce stays valid
    HttpLoginLimits limits;
    Text loginPage;  // form login: the login page's URL path ("http.auth.login"); unset: "/login"
};

/// The scheme in force: `type`, with Auto settled by the users' hashes.
HttpAuthType httpAuthScheme(const HttpAuth &auth);

/// True when the stored hash is an MD5 hexadecimal HA1, the one kind Digest
/// can check.
bool httpIsDigestHash(std::string_view hash);

/// The abilities a user holds through their roles, each once.
std::vector<std::string> httpUserAbilities(const HttpAuth &auth, const HttpUser &user);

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

/// Reads the login settings of an "http.auth" object: "type", "require",
/// "nonceLifetime", "limits" and "login". Negative with `error` naming the member.
int httpReadAuthSettings(const Json &node, HttpAuth *auth, std::string *error);
