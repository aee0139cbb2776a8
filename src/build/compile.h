// The compile command: builds the sources of the selected routes, one module
// per source (discrete mode) or one module per application (combined mode).
#pragma once

#include <string>
#include <vector>

struct HttpRoute;

/// The compile command. Its words were made target filters by set-up.
void compileRoutes(const std::vector<std::string> &args);

/// Builds every stale controller, view, page, application source and route
/// source of one route into its own module.
void compileRoute(HttpRoute *route);

/// Appends every source of the route to one C file and builds it into one
/// module whose entry function runs each source's initialization function.
void combineRoute(HttpRoute *route);
