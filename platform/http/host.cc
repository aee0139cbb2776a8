// Hosts and their routes: creation with copy-from-parent, lookup, completion
// and the route table.
#include "http/host.h"

#include <algorithm>

#include "http/auth.h"
#include "http/service.h"
#include "rux/log.h"
#include "rux/paths.h"

namespace {

// The prefix in its one spelling; null for the root.
Text normalizePrefix(const Text &prefix) {
    if (!prefix) return std::nullopt;
    std::string text = httpNormalPrefix(*prefix);
    // An empty normal form means the root, which routes hold as null, so "/" and no prefix at all
    // end up the same.
    if (text.empty()) return std::nullopt;
    return text;
}

std::string absoluteFrom(const std::string &home, const std::string &path) {
    return ruxNormalizePath(ruxGetAbsPath(ruxJoinPath(home, path)));
}

}  // namespace

HttpHost *httpCreateHost(HttpService *http, const std::string &name) {
    if (!http) return nullptr;
    auto host = std::make_unique<HttpHost>();
    host->name = name;
    http->hosts.push_back(std::move(host));
    // The host object stays where it is when the list grows, because the list holds owning
    // pointers; the returned pointer is borrowed from the service.
    return http->hosts.back().get();
}

HttpHost *httpGetDefaultHost() {
    HttpService *http = httpGetHttp();
    return http ? httpDefaultHostOf(*http) : nullptr;
}

HttpHost *httpDefaultHostOf(const HttpService &http) {
    return http.hosts.empty() ? nullptr : http.hosts.front().get();
}

HttpRoute *httpCreateRoute(HttpHost *host, const std::string &name, const Text &prefix,
                           HttpRoute *parent) {
    // Names must be unique on a host: httpLookupRoute stops at the first match, so a second route
    // of that name could never be found by it.
    if (!host || httpLookupRoute(host, name)) return nullptr;
    auto route = std::make_unique<HttpRoute>();
    route->name = name;
    route->pattern = prefix;
    route->prefix = normalizePrefix(prefix);
    // Parent and host are plain pointers that own nothing, so both must outlive their use through
    // this route.
    route->parent = parent;
    route->host = host;
    if (parent) {
        route->home = parent->home;
        route->documents = parent->documents;
        route->config = parent->config;
        route->configSource = parent->configSource;
        route->dirs = parent->dirs;
        // Copying the shared pointer alone would leave both routes with one HttpAuth object, and a
        // change made for the child would alter the parent too.
        if (parent->auth) route->auth = std::make_shared<HttpAuth>(*parent->auth);
        route->flags = parent->flags;
    } else {
        route->home = ruxGetCurrentPath();
        route->documents = route->home;
    }
    // Only the first route finds this null. The address taken here stays valid after the move
    // below, which hands over ownership without moving the route itself.
    if (!host->defaultRoute) host->defaultRoute = route.get();
    host->routes.push_back(std::move(route));
    return host->routes.back().get();
}

HttpRoute *httpLookupRoute(HttpHost *host, std::string_view name) {
    if (!host) return nullptr;
    for (auto &route : host->routes) {
        if (route->name == name) return route.get();
    }
    return nullptr;
}

int httpFinalizeRoute(HttpRoute *route) {
    if (!route) return -1;
    // The home comes first because the documents and the directories are resolved against it: with
    // home "/srv/app", documents "public" become "/srv/app/public".
    route->home = ruxNormalizePath(ruxGetAbsPath(route->home));
    route->documents = absoluteFrom(route->home, route->documents);
    for (auto &[key, dir] : route->dirs) dir = absoluteFrom(route->home, dir);
    route->finalized = true;
    return 0;
}

void httpLogRoutes(HttpHost *host, bool full) {
    if (!host) return;
    struct Row {
        std::string name, prefix, documents;
    };
    // The titles are row 0, so they count towards the column widths, and route i - 1 stands in row
    // i.
    std::vector<Row> rows{{"Route", "Prefix", "Documents"}};
    for (auto &route : host->routes) {
        rows.push_back({route->name, route->prefix.value_or("/"), route->documents});
    }
    size_t nameWidth = 0, prefixWidth = 0;
    for (const Row &row : rows) {
        nameWidth = std::max(nameWidth, row.name.size());
        prefixWidth = std::max(prefixWidth, row.prefix.size());
    }
    for (size_t i = 0; i < rows.size(); i++) {
        const Row &row = rows[i];
        // The "*" widths must be passed as int, hence the casts. With names "Route" and "default"
        // the first column is 7 wide, so "Route" gets two blanks of padding before the two that
        // part the columns.
        ruxPrintf("%-*s  %-*s  %s\n", static_cast<int>(nameWidth), row.name.c_str(),
                  static_cast<int>(prefixWidth), row.prefix.c_str(), row.documents.c_str());
        // Row 0 has no route behind it; skipping it also keeps the index i - 1 below in range.
        if (!full || i == 0) continue;
        const HttpRoute &route = *host->routes[i - 1];
        ruxPrintf("    home: %s\n", route.home.c_str());
        if (route.sourceName) ruxPrintf("    source: %s\n", route.sourceName->c_str());
        for (const auto &[key, dir] : route.dirs) {
            ruxPrintf("    %s: %s\n", slower(key).c_str(), dir.c_str());
        }
        if (route.auth) {
            ruxPrintf("    realm: %s (%zu users, %zu roles)\n",
                      route.auth->realm.value_or("").c_str(), route.auth->users.size(),
                      route.auth->roles.size());
        }
    }
}
