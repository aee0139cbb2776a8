// The clean command: empties the cache directory of every selected route.
#pragma once

#include <string>
#include <vector>

/// Removes every entry directly inside each selected route's cache
/// directory; the words are not used (the mode command passes none).
void cleanRoutes(const std::vector<std::string> &args);
