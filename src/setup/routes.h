// Choosing the routes of the default host that a run works on, by name,
// prefix and target filters.
#pragma once

#include <optional>
#include <vector>

struct HttpRoute;

/// The selected routes, last defined first; nullopt after reporting why none
/// fits. Sets AppState.host, and AppState.route on success.
std::optional<std::vector<HttpRoute *>> selectRoutes();

/// True when two routes would build the same sources: same documents and
/// home, same configuration source, and compatible route sources.
bool routesAreSimilar(const HttpRoute *route, const HttpRoute *prior);
