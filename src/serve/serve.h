// The serve command: listening endpoints for the addresses on the command
// line (or the default one), the framework's request handler with the tool's
// source build behind it, and the wait until the runtime is stopping.
#pragma once

#include <string>
#include <vector>

/// Serves the application on the endpoints of `args` (address words, of which
/// the first and every second one are used) until an interrupt.
void serveCommand(const std::vector<std::string> &args);
