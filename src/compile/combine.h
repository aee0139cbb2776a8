// The combined build: every source of an application appended to one C file
// and compiled into one module whose entry function runs each source's
// initialization function. The module is rebuilt only when one of its
// sources is stale or the set of sources changed.
#pragma once

#include <string>
#include <vector>

#include "compile/build_request.h"

/// One combined build.
struct CombinedRequest {
    BuildSettings settings;
    HttpRoute *route = nullptr;
    std::string name;                     // the module's name
    std::vector<SourceRequest> sources;   // in the order they are appended
};

BuildResult buildCombined(const CombinedRequest &request);

/// The file beside a combined module that lists the sources it was built
/// from, one path a line.
std::string combinedSourcesPath(const std::string &modulePath);
