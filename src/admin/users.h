// The user and role commands: authentication users (with password hashes
// and roles) and roles (with abilities) in quor.json's "http.auth".
#pragma once

#include <string>
#include <vector>

#include "state/command_result.h"

/// user add|compute name password|- roles..., user remove|show name.
CommandResult userCommand(const std::vector<std::string> &args);

/// role add name abilities..., role remove|show name.
CommandResult roleCommand(const std::vector<std::string> &args);
