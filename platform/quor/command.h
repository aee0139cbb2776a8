// Compile and link command templates: "${CC} -shared -fPIC ${CFLAGS} -I${INC}
// -o ${MOD} ${SRC}" with each ${TOKEN} filled in for one route, source and
// module. Commands run without a shell: ruxParseArgs splits the line into
// arguments (blanks separate, double quotes group, and inside them a
// backslash escapes a quote or a backslash), and the expander quotes what it
// fills in so that every file name stays exactly one argument.
#pragma once

#include <string>
#include <string_view>

#include "rux/strings.h"

struct HttpRoute;

/// How modules are compiled: with symbols for debugging, or optimized.
enum class QuorCompileMode { Debug, Optimized };

/// The command line of `templ` for compiling `source` into `module`. Null
/// when the template is null-like (empty) or names an unknown token, with the
/// reason in `error`.
Text quorExpandCommand(const HttpRoute *route, std::string_view templ, std::string_view source,
                       std::string_view module, QuorCompileMode mode, std::string *error);

/// The default compile template: compile and link a module in one step.
const char *quorDefaultCompileTemplate();

/// The directory that holds quor.h: "include" beside the executable's
/// directory (build tree or installed tree), else the source tree's.
std::string quorGetIncludeDir();
