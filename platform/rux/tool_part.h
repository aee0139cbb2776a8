// Parts of the tool: shared objects beside the executable (../lib/quor)
// holding code on heavy libraries, loaded only by the commands that need
// them. Each exports one function that returns the table of its entry points.
#pragma once

#include <string>

/// Loads `file` from ../lib/quor beside the executable and returns what its
/// function `entry` gives (the part's table). Null when it cannot be loaded,
/// with `*error` saying "Cannot load the <what> part <path>: <why>". The part
/// stays loaded for the rest of the run.
const void *ruxLoadToolPart(const char *file, const char *what, const char *entry, std::string *error);
