// The framework's start: opening it (its request-handler stage and global
// record) and reading an application's quor.json into a route: directories,
// build settings, authentication, and further routes on the same host. Every
// key it reads is listed in docs/configuration.md.
#pragma once

#include <string>
#include <vector>

#include "http/route.h"
#include "rux/json.h"
#include "rux/strings.h"

/// The framework's global record: the data of its "quorHandler" stage.
struct QuorHandlerData {
    Text defaultCompileTemplate;  // compile template of routes whose quor.json names none
    Text defaultAppName;          // application name of routes whose quor.json names none
};

/// Registers the "quorHandler" stage with a fresh global record. 0 on
/// success, negative when there is no HTTP service.
int quorOpen(void *data);

/// The global record of the registered "quorHandler" stage, or null.
QuorHandlerData *quorGetHandlerData();

/// Reads the tree of a quor.json into the route: its configuration tree,
/// directories, framework record (QuorRoute) and authentication, then
/// defines the routes of "http.routes" on the route's host, each starting
/// from this route's settings, and adds an endpoint serving the host for each
/// address of "http.listen" (none when the route has HTTP_ROUTE_NO_LISTEN;
/// endpoints are opened later). `path` is the file the tree came from, for
/// the message. On a tree that is not an object, or a member of the wrong
/// type, leaves the host's routes as they were and gives false with the
/// line to report in `error`: "Bad configuration in PATH: KEY: what is
/// wrong".
bool quorApplyRouteConfig(HttpRoute *route, const Json &config, const std::string &path,
                          std::string *error);

/// Reads `configName` (default "quor.json") in the route's home directory
/// and applies it with quorApplyRouteConfig, for a caller that holds no tree.
/// An absent file is an empty configuration. On a file that cannot be read
/// or parsed, or a bad tree, logs the one line naming the file (and the
/// member's key path) at level 0 and gives non-zero.
int quorInit(HttpRoute *route, void *data, const char *configName);

/// The page extensions of a route: "http.pipeline.handlers.quorHandler" of its
/// configuration (one text or a list), or "quor" when that is absent.
std::vector<std::string> quorPageExtensions(const HttpRoute *route);
