// External commands, run without a shell. A command line is split into
// arguments here (double quotes group), the program is found on a search
// path, and its output is captured; no text of the line can ever become a
// second command, a redirection or a substitution.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rux/strings.h"

/// Splits a command line into arguments. Blanks, tabs and line ends separate
/// arguments; double quotes group (the quotes themselves are dropped, and may
/// appear inside a word: a"b c" is `ab c`). Inside quotes `\"` is a quote and
/// `\\` a backslash; any other backslash is kept. "" gives an empty argument.
/// An unclosed quote runs to the end of the line.
std::vector<std::string> ruxParseArgs(std::string_view line);

/// Quotes one argument so that ruxParseArgs gives it back unchanged: as is
/// when it holds nothing special, otherwise in double quotes with `"` and `\`
/// escaped.
std::string ruxQuoteArg(std::string_view arg);

/// One external command: where its program is searched for and how the last
/// run ended.
struct RuxCmd {
    Text searchPath;  // directories separated by ":"; null: the PATH in use
    int status = -1;  // exit status of the last run; 128+N when killed by signal N
};

std::unique_ptr<RuxCmd> ruxCreateCmd();
void ruxSetCmdSearchPath(RuxCmd &cmd, const Text &path);

/// Environment additions and overrides for a command, by name.
using RuxEnv = std::map<std::string, std::string>;

/// Runs `line` (split by ruxParseArgs) and waits for it. The program is the
/// first argument: used as is when it holds "/", else searched in the
/// command's search path, else in the PATH of `env`, else in the process's
/// PATH. The child gets the process environment with `env` laid over it,
/// `input` on standard input (null: /dev/null), and its standard output and
/// error are captured into `out` and `err` (either may be null to discard).
/// `timeoutMs` -1 waits without limit; otherwise the child is killed when it
/// runs longer. `flags` is reserved: pass 0.
///
/// Returns 0 when the program exited with status 0; the exit status (or
/// 128+signal) when it failed; negative when it could not be started or ran
/// out of time, with the reason in `err`.
int ruxRunCmd(RuxCmd &cmd, std::string_view line, const RuxEnv *env, const Text &input,
              std::string *out, std::string *err, int timeoutMs, int flags);

/// The program path that ruxRunCmd would run for `program`, or null when it
/// cannot be found.
Text ruxFindProgram(const RuxCmd &cmd, std::string_view program, const RuxEnv *env);
