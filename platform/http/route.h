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

/// Bits of HttpRoute::flags that the tool sets to say how a run uses the route.
enum {
    HTTP_ROUTE_NO_LISTEN = 0x20000,    // open none of the endpoints the configuration lists
    HTTP_ROUTE_LISTEN_ARGS = 0x80000,  // the command line names the addresses to listen on
    HTTP_ROUTE_UTILITY = 0x100000,     // set up for a command, not for the serving loop
};

/// One route of a host, in the host's definition order.
struct HttpRoute {
    std::string name = "default";
    Text prefix;                  // URL prefix ("/blog", made so once); null for the root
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

    // The prefix as written in the configuration ("blog/"); --routePrefix may match it.
    Text pattern;
    // The parsed configuration file the route came from: one object for all its routes.
    std::shared_ptr<const Json> configSource;
};

/// A prefix in its one spelling: "/api" from "api/", "/api/" or "/api"; ""
/// for the root ("", "/").
std::string httpNormalPrefix(std::string_view written);

/// The route's prefix as text: "/blog", or "" for the root (or no route),
/// in its one spelling also for a record made by hand.
std::string httpRoutePrefix(const HttpRoute *route);

/// True when `prefix` ("/blog", "" for the root) holds `path`: the path is
/// the prefix, or goes on below it after a "/" ("/blogs" is not below it).
bool httpPrefixHolds(std::string_view prefix, std::string_view path);

/// The route's directory for a key ("CACHE", "CONTROLLERS", "VIEWS", "LAYOUTS",
/// "SRC", "CONTENTS", "MIGRATIONS"), or null when it has none.
Text httpGetDir(const HttpRoute *route, std::string_view key);
