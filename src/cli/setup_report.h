// How the command line reports a set-up that stopped: the log line, then the
// error line, and the exit status.
#pragma once

#include "setup/setup.h"

/// Writes what `failure` holds (a log line at level 0, an error line on
/// standard error) and makes the exit status 1 when none was set yet.
void reportSetupFailure(const SetupFailure &failure);
