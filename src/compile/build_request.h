// What the command layer hands the build and what it gets back: the build
// never reads or writes the tool's state, so the compile command, the
// migration runner and the serve command's module provider all call it the
// same way and report its result in their own manner.
#pragma once

#include <string>
#include <vector>

#include "quor/source_kind.h"
#include "rux/file_clock.h"
#include "state/output.h"

struct HttpRoute;

/// The options of one build, taken from the command line and settings.
struct BuildSettings {
    bool rebuild = false;    // every source is rebuilt
    bool keep = false;       // generated C sources of pages stay
    bool optimized = false;  // compile without symbols
    int show = 0;            // print each command line
    int jobs = 1;            // commands that may run at once
    OutputLevel output;      // which progress and --why lines are printed
    RuxFileClock *clock = nullptr;  // the file system's times; null: the real ones
};

/// One source to build into its own module.
struct SourceRequest {
    HttpRoute *route = nullptr;
    std::string path;
    QuorSourceKind kind = QuorSourceKind::Controller;
};

/// How a build ended. On failure `error` holds the one message the command
/// layer reports (for a failed compiler, the command line and the compiler's
/// own text with file and line).
struct BuildResult {
    bool ok = true;
    std::string error;
    // The module and cache name of the last source handled (a single-source
    // build names its own), also when it was up to date.
    std::string modulePath;
    std::string cacheName;
    // Files besides the source that the last module depends on, as
    // recorded: the headers it included, a page's layout, and a default
    // layout whose appearance would make it stale.
    std::vector<std::string> inputs;
    // The last source (or an input) changed while it was built: its module,
    // or its failure, is stale already.
    bool changedWhileBuilt = false;
    int built = 0;  // modules installed
};
