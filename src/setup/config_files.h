// Loading the application's JSON files, with one error line naming the file
// and the parser's position when that fails.
#pragma once

#include <optional>
#include <string>

#include "rux/json.h"

/// The tree of a configuration file (quor.json, package.json), or nullopt
/// after reporting why it could not be read or parsed.
std::optional<Json> loadConfigFile(const std::string &path);

/// As loadConfigFile, for package descriptions: reports a missing file first,
/// and uses other words for the failures.
std::optional<Json> loadJsonFile(const std::string &path);
