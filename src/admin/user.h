// The user command: authentication users, with their password hashes and
// roles, in quor.json's "http.auth.users".
#pragma once

#include <string>
#include <vector>

#include "state/command_result.h"

/// user add|compute name password|- roles..., user remove|show name.
CommandResult userCommand(const std::vector<std::string> &args);
