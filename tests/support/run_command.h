// Running expanded command lines from tests, split by the rules the runtime
// applies to build commands (blanks separate, double quotes group, \" is a
// quote and \\ a backslash), written out here independently of the code that
// quotes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> splitCommandLine(std::string_view line);

/// Runs the arguments (the first names the program, found on PATH) without a
/// shell; `output` gets standard output and standard error together. The
/// exit status, or -1 when the program could not be started.
int runCommandLine(const std::vector<std::string> &args, std::string *output);
