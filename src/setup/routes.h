// Choosing the routes of the default host that a run works on, by name,
// prefix and target filters.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct HttpRoute;

/// The selected routes, last defined first; nullopt with the line that says
/// why none fits in `error`. Sets AppState.host, and AppState.route on
/// success.
std::optional<std::vector<HttpRoute *>> selectRoutes(std::string *error);

/// True when two routes would build the same sources: same documents and
/// home, same configuration source, and compatible route sources.
bool routesAreSimilar(const HttpRoute *route, const HttpRoute *prior);
