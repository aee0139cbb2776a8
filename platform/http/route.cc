// Route prefixes and directories.
#include "http/route.h"

std::string httpNormalPrefix(std::string_view written) {
    std::string text = strim(std::string(written), "/", STRIM_BOTH);
    // The root must stay "": as "/", httpPrefixHolds would refuse "/blog", whose character after
    // the prefix is "b".
    return text.empty() ? text : "/" + text;
}

std::string httpRoutePrefix(const HttpRoute *route) {
    return route && route->prefix ? httpNormalPrefix(*route->prefix) : std::string();
}

bool httpPrefixHolds(std::string_view prefix, std::string_view path) {
    // Equal lengths are tested first, so the index stays inside `path`; "/blogs" fails "/blog" on
    // its "s".
    return prefix.empty() || (sstarts(path, prefix) &&
                              (path.size() == prefix.size() || path[prefix.size()] == '/'));
}

Text httpGetDir(const HttpRoute *route, std::string_view key) {
    if (!route) return std::nullopt;
    // This map's find takes only a std::string, hence the copy.
    auto it = route->dirs.find(std::string(key));
    if (it == route->dirs.end()) return std::nullopt;
    return it->second;
}
