// Routes of the HTTP service: a URL prefix of a host bound to an
// application's directories and configuration. The framework hangs its own
// record (QuorRoute) on each route it configures.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "rux/json.h"
#include "rux/strings.h"

struct HttpHost;
struct HttpAuth;
struct QuorRoute;

/// One route of a host, in the host's definition order.
struct HttpRoute {
    std::string name = "default";
    Text prefix;                  // URL prefix ("/blog"); null for the root
    HttpRoute *parent = nullptr;  // route this one was derived from
    HttpHost *host = nullptr;
    std::string home;       // application home directory (absolute)
    std::string documents;  // documents directory (absolute)
    Json config;            // configuration tree this route was made from
    Text sourceName;        // route source: a controller file name, may hold ${vars}
    std::map<std::string, std::string> dirs;  // "CACHE", "CONTROLLERS", ... to absolute paths
    std::shared_ptr<HttpAuth> auth;            // null when the route has no authentication
    std::shared_ptr<QuorRoute> quorRoute;      // null until the framework configures the route
    int flags = 0;
    bool finalized = false;
};

/// The route's directory for a key ("CACHE", "CONTROLLERS", "VIEWS", "LAYOUTS",
/// "SRC", "CONTENTS", "MIGRATIONS"), or null when it has none.
Text httpGetDir(const HttpRoute *route, std::string_view key);
