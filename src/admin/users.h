// The user and role commands: authentication users (with password hashes
// and roles) and roles (with abilities) in quor.json's "http.auth".
#pragma once

#include <string>
#include <vector>

/// user add|compute name password|- roles..., user remove|show name.
void userCommand(const std::vector<std::string> &args);

/// role add name abilities..., role remove|show name.
void roleCommand(const std::vector<std::string> &args);
