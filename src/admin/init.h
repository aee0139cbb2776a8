// The init command: a new application's quor.json, package.json and dist
// directory, made only where they do not exist yet.
#pragma once

#include <string>
#include <vector>

/// Creates the starting files. The name and version words were taken into
/// AppState when the command was classified, so `args` is not read.
void initCommand(const std::vector<std::string> &args);
