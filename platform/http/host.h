// Hosts of the HTTP service and the routes they hold: creating routes (a new
// route starts as a copy of its parent's settings), finding them, completing
// them, and writing a host's route table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/route.h"
#include "rux/strings.h"

struct HttpService;

/// A virtual host: its routes in definition order; the first is the default.
struct HttpHost {
    std::string name;
    std::vector<std::unique_ptr<HttpRoute>> routes;
    HttpRoute *defaultRoute = nullptr;
};

/// Adds a host to the service; the first host added is the default host.
HttpHost *httpCreateHost(HttpService *http, const std::string &name);

/// The service's default host, or null.
HttpHost *httpGetDefaultHost();

/// The default host of `http` (its first host), or null.
HttpHost *httpDefaultHostOf(const HttpService &http);

/// Adds a route to `host` after its existing routes. With a parent, the new
/// route copies the parent's home, documents, directories, configuration tree
/// and configSource, authentication (as a copy of its own) and flags, but not
/// its source name; without a parent, home and documents are the current
/// directory. The prefix is kept as written
/// in `pattern` and normalized in `prefix` ("api/" becomes "/api"; "/" and ""
/// become null, the root). Null when the host already has a route of that name.
HttpRoute *httpCreateRoute(HttpHost *host, const std::string &name, const Text &prefix,
                           HttpRoute *parent);

/// The route of that name on `host`, or null.
HttpRoute *httpLookupRoute(HttpHost *host, std::string_view name);

/// Completes a route for use: its home, documents and directories become
/// absolute, normalized paths (relative ones are taken from the home), and the
/// route is marked finalized. Negative for a null route.
int httpFinalizeRoute(HttpRoute *route);

/// Prints the host's route table to standard output: name, prefix and
/// documents of each route; with `full`, also its home, source, directories
/// and authentication realm.
void httpLogRoutes(HttpHost *host, bool full);
