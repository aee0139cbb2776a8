// The edit and mode commands: show or set keys of quor.json, and set the
// application's mode in package.json before cleaning the caches.
#pragma once

#include <string>
#include <vector>

#include "rux/json.h"
#include "state/command_result.h"

/// Each word "key" prints the key's value of quor.json ("undefined" when
/// absent); each "key=value" sets it and saves the file.
CommandResult editCommand(const std::vector<std::string> &args);

/// Sets one dotted key of `tree`; reports a key that cannot be set and gives
/// false.
bool setConfigKey(Json &tree, const std::string &key, const std::string &value);

/// Sets "dorv.mode" of package.json, saves it and cleans every selected
/// route's cache.
void modeCommand(const std::string &mode);
