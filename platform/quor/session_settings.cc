// The "http.session" object of quor.json.
#include "quor/session_settings.h"

#include "http/config_value.h"
#include "rux/strings.h"

namespace {

// Takes plain digits only, so -5, 1.5, 1e3 and a quoted "60" are refused. Nine digits at most, up
// to 999999999, fit an int without overflow. A refused value, 0 included, leaves `*out` as it was.
int readSeconds(const Json &node, const std::string &key, int *out, std::string *error) {
    bool whole = node.type == JsonType::Literal && !node.value.empty() && node.value.size() <= 9 &&
                 node.value.find_first_not_of("0123456789") == std::string::npos;
    int64_t number = whole ? sinteger(node.value) : 0;
    if (number <= 0) return httpConfigError(error, key, "must be a whole number of seconds above 0");
    *out = static_cast<int>(number);
    return 0;
}

}  // namespace

int quorReadSessionSettings(const Json &config, QuorSessionSettings *settings, std::string *error) {
    const Json *session = ruxGetJsonObj(config, "http.session");
    if (!session) return 0;
    if (session->type != JsonType::Object) {
        return httpConfigError(error, "http.session", "must be an object");
    }
    // An unknown name is an error, so a misspelt setting is reported instead of silently keeping
    // its default. Reading stops at the first bad member, and the ones before it have already been
    // written to `settings`.
    for (const Json &member : session->children) {
        std::string key = "http.session." + member.name;
        int *field = member.name == "idle"       ? &settings->idle
                     : member.name == "lifetime" ? &settings->lifetime
                     : member.name == "remember" ? &settings->remember
                                                 : nullptr;
        if (!field) return httpConfigError(error, key, "is not a session setting");
        if (readSeconds(member, key, field, error) < 0) return -1;
    }
    return 0;
}
