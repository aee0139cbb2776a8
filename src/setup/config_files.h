// Loading the application's JSON files, with one error line naming the file
// and the parser's position when that fails.
#pragma once

#include <optional>
#include <string>

#include "rux/json.h"

/// The tree of a configuration file (quor.json, package.json), or nullopt
/// with the line that says why it could not be read or parsed in `error`.
std::optional<Json> loadConfigFile(const std::string &path, std::string *error);

/// As loadConfigFile, for package descriptions: a missing file is an error
/// too, and the failures are put in other words.
std::optional<Json> loadJsonFile(const std::string &path, std::string *error);
