// Building one application source (controller, view, page, migration or the
// application source) into a loadable module in its route's cache: the
// module's name, whether it is stale and why, page templates converted to C,
// and the route's compile and link commands. In combined mode the source is
// appended to the combined C file instead of being compiled.
#pragma once

#include <string>

#include "rux/strings.h"

struct HttpRoute;

/// The kinds of source the build knows.
enum {
    KIND_CONTROLLER = 1,
    KIND_VIEW = 2,
    KIND_PAGE = 4,
    KIND_MIGRATION = 8,
    KIND_APP = 16,
    KIND_TEMPLATE = KIND_VIEW | KIND_PAGE,  // converted to C before compiling
};

/// The names one source is built under.
struct SourceNames {
    std::string appName;     // the route's application name
    std::string cacheName;   // kind prefix and digest of "app:relative/path"
    std::string modulePath;  // "<cache>/<cacheName>.so"
    Text defaultLayout;      // layouts/default.quor; null without a layouts directory
};

/// The application name that module names are formed from: the framework's
/// name for the route, else the name of the host the route belongs to.
std::string routeAppName(const HttpRoute *route);

SourceNames sourceNames(const HttpRoute *route, const std::string &path, int kind);

/// The initialization function that a source of this kind defines.
std::string initializerName(const std::string &appName, const std::string &path,
                            const std::string &cacheName, int kind);

/// Builds the module of one source when it is stale (or appends it to the
/// open combined file). Errors go through raiseError. Leaves
/// AppState.cacheName and AppState.modulePath naming this source's module,
/// unless the source was handled already in this command.
void buildSource(HttpRoute *route, const std::string &path, int kind);
