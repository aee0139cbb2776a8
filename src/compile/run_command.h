// The build commands of a route: expanding a compile or link template for
// one source and module, running it without a shell, how its outcome is
// reported, and the temporary module that a build writes before it replaces
// the real one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compile/build_request.h"
#include "rux/process.h"
#include "rux/strings.h"

struct HttpRoute;

enum {
    BUILD_NO_COMMAND = -22,      // the template forms no command line
    BUILD_COMMAND_FAILED = -14,  // the command could not run or reported failure
};

/// One command line with what it runs under: the route's environment and
/// program search path.
struct BuildCommand {
    std::string line;
    std::string source;  // the C source it reads, for the output filter
    std::string depfile;  // where the compiler lists the files it read; empty when it does not
    RuxEnv env;
    Text searchPath;
};

/// How a command ended: its status (0 success) and what it printed.
struct CommandOutcome {
    int status = 0;
    std::string out;
    std::string err;
};

/// The compile template of a route: its own, else the framework's default
/// for routes whose configuration names none. Blank when the configuration
/// sets an empty one.
Text routeCompileTemplate(const HttpRoute *route);

/// True when the template forms no command: absent or blank.
bool templateIsMissing(const Text &templ);

/// Expands the route's template for `source` and `module` into `command`:
/// 0, or BUILD_NO_COMMAND with the message in `error`. With a `depfile`, a
/// compiler that can (depfile.h) is asked to list the files it read there.
int formBuildCommand(const HttpRoute *route, const Text &templ, const std::string &source,
                     const std::string &module, bool optimized, BuildCommand *command,
                     std::string *error, const std::string &depfile = "");

/// A digest of everything the route's commands are formed from besides the
/// source and module they are given: the compile and link templates as
/// expanded (compiler, flags, mode, include paths), the environment and the
/// search path. A module built under another digest is stale.
std::string buildCommandDigest(const HttpRoute *route, bool optimized);

/// A digest of a text that stays the same from one build of the tool to the
/// next.
std::string textDigest(std::string_view text);

/// The tool's own headers that modules include (quor.h, quorversion.h). A
/// new version of the tool may install them with times older than the
/// modules built before, so the build judges them by their text too.
std::vector<std::string> toolHeaders();

/// Runs a formed command to its end and captures its output.
CommandOutcome runFormedCommand(const BuildCommand &command);

/// 0 with what a successful command printed that is worth showing (for
/// standard error) in `shown`; BUILD_COMMAND_FAILED with the message
/// (command line and its error text) in `error` for a failed one.
int reportCommandOutcome(const BuildCommand &command, const CommandOutcome &outcome,
                         std::string *shown, std::string *error);

/// Forms, shows (with settings.show), runs and reports one command (what it
/// printed goes to standard error): 0,
/// BUILD_NO_COMMAND or BUILD_COMMAND_FAILED with the message in `error`.
int runBuildCommand(const HttpRoute *route, const Text &templ, const std::string &source,
                    const std::string &module, const BuildSettings &settings, std::string *error);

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
    const std::string &module() const { return module_; }
    /// Moves the built module onto its real path; false with the reason in
    /// `error`.
    bool install(std::string *error);

  private:
    std::string module_;
    std::string temp_;
    bool installed_ = false;
};
