// Where the build's commands run: an interface the job pool starts commands
// through and asks for the next one that ended, so that scheduling can be
// tested with a runner that only pretends.
#pragma once

#include <memory>
#include <utility>

#include "compile/run_command.h"

/// Runs build commands in the background, several at once.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    /// Starts `command` under the caller's `id`.
    virtual void start(int id, const BuildCommand &command) = 0;
    /// Waits until one started command ends and gives its id and outcome.
    /// Only called while at least one command runs.
    virtual std::pair<int, CommandOutcome> waitForCommand() = 0;
};

/// The runner of real processes: each command is spawned and watched by a
/// thread of its own, which hands the outcome back to the waiting build.
std::unique_ptr<CommandRunner> createProcessRunner();
