// The dependency file a compiler writes with -MD -MF: in make's syntax, the
// files its one target was made from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// The prerequisites of a dependency file, in its order, each once: blanks
/// separate them, a backslash before a line end continues the line, "\ "
/// and "\#" stand for a blank and "#", "$$" for "$". Relative names are made
/// absolute against `base`. The target (everything before the first colon
/// that ends a word) is left out.
std::vector<std::string> parseDepfile(std::string_view text, const std::string &base);

/// True when the program of a command (its first word) is a C compiler that
/// writes dependency files with -MD -MF: cc, gcc, clang or tcc, also with a
/// directory, a target prefix ("x86_64-linux-gnu-gcc") or a version
/// ("gcc-12").
bool compilerWritesDepfiles(std::string_view program);
