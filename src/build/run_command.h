// The build commands of a route: expanding a compile or link template for
// one source and module and running it without a shell, and the temporary
// module that a build writes before it replaces the real one.
#pragma once

#include <string>

#include "rux/strings.h"

struct HttpRoute;

enum {
    BUILD_NO_COMMAND = -22,      // the template forms no command line
    BUILD_COMMAND_FAILED = -14,  // the command could not run or reported failure
};

/// The compile template of a route: its own, else the framework's default
/// for routes whose configuration names none. Blank when the configuration
/// sets an empty one.
Text routeCompileTemplate(const HttpRoute *route);

/// True when the template forms no command: absent or blank.
bool templateIsMissing(const Text &templ);

/// Runs the route's command template for `source` and `module`: 0 on success,
/// BUILD_NO_COMMAND or BUILD_COMMAND_FAILED after reporting the error. Leaves
/// the command line in AppState.compileCommand.
int runBuildCommand(const HttpRoute *route, const Text &templ, const std::string &source,
                    const std::string &module);

/// A module being built: the commands write to a temporary path beside it,
/// which replaces the module only when every step succeeded, so a failed or
/// interrupted build never leaves a module that looks up to date. The
/// temporary file goes when the record does, unless it was installed.
class ModuleOutput {
  public:
    explicit ModuleOutput(std::string module);
    ~ModuleOutput();
    ModuleOutput(const ModuleOutput &) = delete;
    ModuleOutput &operator=(const ModuleOutput &) = delete;

    /// Where the build commands write the module.
    const std::string &path() const { return temp_; }
    /// Moves the built module onto its real path; false after reporting why.
    bool install();

  private:
    std::string module_;
    std::string temp_;
    bool installed_ = false;
};
