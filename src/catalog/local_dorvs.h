// The list of template packages in the per-user package cache, shown under
// the usage text. Reads the cache; writes nothing.
#pragma once

#include <string>
#include <vector>

#include "rux/strings.h"

/// One line per package that provides templates ("%24s: %s", name and
/// description), joined with newlines; null when the cache directory is
/// unknown. A package that cannot be found or read is skipped, with the line
/// that says why added to `problems`.
Text listLocalDorvs(std::vector<std::string> *problems);

/// Order of version directory names, newest first by text: negative when `a`
/// goes first, positive when `b` does, 0 when equal.
int compareVersionDirs(const std::string &a, const std::string &b);
