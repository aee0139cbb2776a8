// The compile command: builds the sources of the selected routes, one module
// per source (discrete mode) or one module per application (combined mode).
#pragma once

#include <string>
#include <vector>

#include "compile/build_request.h"

/// The compile command. Its words were made target filters by set-up.
void compileRoutes(const std::vector<std::string> &args);

/// The build options the command line set (--rebuild, --keep, --optimized,
/// --show); one job. For the command handlers that start a build.
BuildSettings buildSettingsFromAppState();
