// The role command: authentication roles and their abilities in quor.json's
// "http.auth.roles".
#pragma once

#include <string>
#include <vector>

#include "state/command_result.h"

/// role add name abilities..., role remove|show name.
CommandResult roleCommand(const std::vector<std::string> &args);
