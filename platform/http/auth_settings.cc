// The login settings of a route's "http.auth" object (scheme, what a request
// must bring, nonce lifetime, limits on failed logins) and what follows from
// the stored users: the scheme in force and each user's abilities.
#include <algorithm>

#include "http/auth.h"
#include "http/config_value.h"

namespace {

// A whole number of seconds (or failures) from 1 to 10^9.
int readCount(const Json &parent, const char *member, const std::string &where, int *out,
              std::string *error) {
    const Json *node = ruxGetJsonObj(parent, member);
    // An absent member is no error and leaves `*out` at the value it had.
    if (!node) return 0;
    // Only an unquoted run of digits passes, so -5, 1.5 and 1e3 are refused. The limit of 9 digits
    // keeps the largest value, 999999999, within an int.
    bool whole = node->type == JsonType::Literal && !node->value.empty() &&
                 node->value.size() <= 9 &&
                 node->value.find_first_not_of("0123456789") == std::string::npos;
    int64_t number = whole ? sinteger(node->value) : 0;
    // Zero and anything that is not a whole number get the same message, because both arrive here
    // as 0.
    if (number <= 0) return httpConfigError(error, where + member, "must be a whole number above 0");
    *out = static_cast<int>(number);
    return 0;
}

int readType(const Json &node, HttpAuth *auth, std::string *error) {
    const Json *type = ruxGetJsonObj(node, "type");
    // Without a "type" the record keeps the scheme it had, which is Auto for a new one.
    if (!type) return 0;
    const std::string *text = httpJsonText(*type);
    std::string name = text ? slower(*text) : "";
    if (name == "digest") {
        auth->type = HttpAuthType::Digest;
    } else if (name == "basic") {
        auth->type = HttpAuthType::Basic;
    } else if (name == "auto") {
        auth->type = HttpAuthType::Auto;
    } else if (name == "form") {
        auth->type = HttpAuthType::Form;
    } else {
        return httpConfigError(error, "http.auth.type",
                               "must be \"digest\", \"basic\", \"form\" or \"auto\"");
    }
    return 0;
}

// "require": false (nobody need log in), true (any user), or abilities (a
// list, or a text of names) that a user must hold every one of.
int readRequire(const Json &node, HttpAuth *auth, std::string *error) {
    const Json *require = ruxGetJsonObj(node, "require");
    if (!require) return 0;
    // Cleared first, so that reading again replaces the earlier list, and so that true leaves no
    // ability to ask for.
    auth->requireAbilities.clear();
    bool on = false;
    if (httpJsonBool(*require, &on)) {
        auth->requireLogin = on;
        return 0;
    }
    // null means the same as false.
    if (require->type == JsonType::Literal && require->value == "null") {
        auth->requireLogin = false;
        return 0;
    }
    if (const std::string *text = httpJsonText(*require)) {
        // Commas and blanks both separate: "edit, print" asks for edit and print.
        auth->requireAbilities = ssplitAll(*text, ", \t");
    } else if (require->type == JsonType::Array) {
        for (size_t i = 0; i < require->children.size(); i++) {
            const std::string *name = httpJsonText(require->children[i]);
            if (!name) {
                // The index counts from 0, so a wrong third entry is reported as
                // http.auth.require.2.
                return httpConfigError(error, "http.auth.require." + std::to_string(i),
                                       "must be an ability name");
            }
            auth->requireAbilities.push_back(*name);
        }
    } else {
        return httpConfigError(error, "http.auth.require",
                               "must be true, false or a list of abilities");
    }
    // Any list turns the login requirement on, even an empty one, which then means the same as
    // true.
    auth->requireLogin = true;
    return 0;
}

int readLimits(const Json &node, HttpAuth *auth, std::string *error) {
    const Json *limits = ruxGetJsonObj(node, "limits");
    if (!limits) return 0;
    if (limits->type != JsonType::Object) {
        return httpConfigError(error, "http.auth.limits", "must be an object");
    }
    // Unknown names are refused before any limit is read; otherwise a misspelt "failure" would
    // silently leave the default in force.
    for (const Json &member : limits->children) {
        if (member.name != "failures" && member.name != "period" && member.name != "block") {
            return httpConfigError(error, "http.auth.limits." + member.name, "is not a limit");
        }
    }
    const std::string where = "http.auth.limits.";
    if (readCount(*limits, "failures", where, &auth->limits.failures, error) < 0) return -1;
    if (readCount(*limits, "period", where, &auth->limits.period, error) < 0) return -1;
    return readCount(*limits, "block", where, &auth->limits.block, error);
}

}  // namespace

// Each setting is written to `*auth` as soon as it is read, so after a negative result the record
// may be partly changed: a bad "require" leaves the new type in place.
int httpReadAuthSettings(const Json &node, HttpAuth *auth, std::string *error) {
    if (readType(node, auth, error) < 0) return -1;
    if (readRequire(node, auth, error) < 0) return -1;
    if (readCount(node, "nonceLifetime", "http.auth.", &auth->nonceLifetime, error) < 0) return -1;
    if (const Json *login = ruxGetJsonObj(node, "login")) {
        const std::string *page = httpJsonText(*login);
        // The test for empty must come before the first character is looked at.
        if (!page || page->empty() || (*page)[0] != '/') {
            return httpConfigError(error, "http.auth.login", "must be a URL path beginning with /");
        }
        auth->loginPage = *page;
    }
    return readLimits(node, auth, error);
}

bool httpIsDigestHash(std::string_view hash) {
    // A bcrypt hash begins with "$", which is no hexadecimal digit, so it can never pass as MD5.
    return hash.size() == 32 && hash.find_first_not_of("0123456789abcdefABCDEF") == hash.npos;
}

HttpAuthType httpAuthScheme(const HttpAuth &auth) {
    if (auth.type != HttpAuthType::Auto) return auth.type;
    // A single user with another kind of hash turns an Auto route to Basic for everyone. With no
    // users at all the test holds, and the scheme is Digest.
    bool allDigest = std::all_of(auth.users.begin(), auth.users.end(),
                                 [](const auto &user) { return httpIsDigestHash(user.second.password); });
    return allDigest ? HttpAuthType::Digest : HttpAuthType::Basic;
}

std::vector<std::string> httpUserAbilities(const HttpAuth &auth, const HttpUser &user) {
    std::vector<std::string> abilities;
    for (const std::string &roleName : ssplitAll(user.roles, ", \t")) {
        auto role = auth.roles.find(roleName);
        // A role name without a record adds nothing and is not an error.
        if (role == auth.roles.end()) continue;
        for (const std::string &ability : role->second.abilities) {
            // A plain search keeps the order of first appearance. With roles "a, b", where a
            // allows read and b allows read and write, the result is read, write.
            if (std::find(abilities.begin(), abilities.end(), ability) == abilities.end()) {
                abilities.push_back(ability);
            }
        }
    }
    return abilities;
}
