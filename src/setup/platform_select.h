// The target platform of a run: found at start-up from --platform (or this
// machine's own), and applied to the routes once they are set up.
#pragma once

#include <string>
#include <vector>

/// Selects the platform `name` for the build (AppState.buildPlatform);
/// `named` when --platform gave it. Gives "" on success, else the one line
/// that says why it cannot be used; the selected platform then stays null.
std::string selectBuildPlatform(const std::string &name, bool named);

/// Applies the selected platform once the routes are set up: a platform named
/// with --platform sets the compile mode by its profile (unless --optimize or
/// --symbols did), and a cross platform builds every route of the host with
/// its compiler into its own cache. The modules of a cross platform do not
/// run here: serving or migrating with one is refused, false with the line
/// in `error`.
bool applyBuildPlatform(const std::vector<std::string> &words, std::string *error);
