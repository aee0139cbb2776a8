// Target filters of clean and compile: which routes and sources a run is
// limited to. Every test that finds a filter marks it, so that a run can
// report the filters nothing used.
#pragma once

#include <string>
#include <vector>

struct HttpRoute;

/// Makes AppState.targets from the command's words (absolute paths, unmatched).
void makeTargets(const std::vector<std::string> &words);

/// True when there are no filters or a filter lies in one of the route's
/// source directories (documents, controllers, views, src, or its route
/// source), or names a directory that holds one of them. Marks those filters.
bool routeMatchesTargets(const HttpRoute *route);

/// For a source found on disk: false when `extension` is given and differs
/// from the path's; else true when there are no filters, or a filter names the
/// source or a directory that holds it (the first such filter is marked).
bool sourceMatchesTargets(const std::string &path, const std::string &extension);

/// For a file of the route's documents directory: true when its extension is
/// one of the route's page extensions and the filters admit it.
bool pageMatchesTargets(const HttpRoute *route, const std::string &path);
/// The same with the route's page extensions already looked up, for a walk
/// over many files.
bool pageMatchesTargets(const std::vector<std::string> &extensions, const std::string &path);
