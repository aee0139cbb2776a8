// The files of a route's source folder, as the build walks it: every entry
// below the folder in name order, except what a symbolic link leads to
// outside the route's folders (or back up into a folder the walk is in),
// which is left out and said once at level 2 of the log. So a link in dist/
// never makes the build compile a file from elsewhere, nor read the
// application a second time.
#pragma once

#include <set>
#include <string>
#include <vector>

struct HttpRoute;

/// The links already reported in one command, so each is said once.
using ReportedLinks = std::set<std::string>;

/// Entries below `dir` (files and directories, full paths, hidden names
/// left out), as ruxGetPathFiles(dir, RUX_FILES_DESCEND) lists them but for
/// the links that are not followed.
std::vector<std::string> routeSourceFiles(const HttpRoute *route, const std::string &dir,
                                          ReportedLinks *reported);
