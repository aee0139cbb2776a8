// Where the administration commands find and save the application's JSON
// files: under the application's home (that of its default route). Saves
// replace a file atomically and refuse a file the user cannot write, so a
// failed save leaves the previous content in place.
#pragma once

#include <string>
#include <string_view>

#include "rux/json.h"

/// The path of an application file: `fileName` joined to the home of the
/// host's default route, or to "." when there is no route.
std::string appFilePath(std::string_view fileName);

/// Writes `tree` as JSON to `path` by atomic replacement. An existing file
/// keeps its mode and owner; a new one is 0644, or 0600 when it holds users
/// (their password hashes). Reports "Cannot save <path>: <the system's
/// reason>" and gives false when the file exists and is not writable, or the
/// write fails.
bool writeJsonFile(const Json &tree, const std::string &path, int flags);

/// Saves `tree` to the application file `fileName` (pretty JSON), unless
/// --noupdate was given. False when the save failed (and was reported).
bool saveJsonFile(const Json &tree, std::string_view fileName, int flags);

