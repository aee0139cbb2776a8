// The in-memory quor.json and package.json an application gets when it has
// none, filled from the application's name, title, description and version.
#pragma once

#include <string>
#include <string_view>

#include "rux/json.h"

Json defaultQuorConfig();
Json defaultPackageInfo();

/// Escapes a value for a single-quoted relaxed-JSON string, so that quotes
/// and backslashes read back unchanged.
std::string quoteForTemplate(std::string_view value);
