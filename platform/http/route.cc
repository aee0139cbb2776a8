// Route directories.
#include "http/route.h"

Text httpGetDir(const HttpRoute *route, std::string_view key) {
    if (!route) return std::nullopt;
    // The map's default comparison takes no string_view, so the key becomes a string.
    auto it = route->dirs.find(std::string(key));
    if (it == route->dirs.end()) return std::nullopt;
    return it->second;
}
