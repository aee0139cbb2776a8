// What the tool knows about the streams it writes to: whether one is a
// terminal, whether that terminal takes colour, and which colour a progress
// tag gets there. Output to anything but a terminal is never decorated.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

/// Colour is wanted on a terminal unless NO_COLOR is set (to anything) or
/// TERM is "dumb"; `noColor` and `term` are the variables' values or null.
bool colourWanted(bool isTerminal, const char *noColor, const char *term);

/// True when `stream` (stdout or stderr) is a terminal.
bool isTerminalStream(FILE *stream);

/// The same decision for a stream, from the process environment.
bool streamTakesColour(FILE *stream);

/// The escape sequence that colours a progress line's tag, or empty for none:
/// green for what was made or applied, yellow for what was left alone.
std::string_view tagColour(std::string_view tag, std::string_view message);

/// The escape sequences used around coloured text.
inline constexpr std::string_view kColourRed = "\033[31m";
inline constexpr std::string_view kColourReset = "\033[0m";

/// A progress line: the bracketed tag right-aligned in 12 columns, a blank and
/// the message, with the tag coloured when `colour` is set. The colour codes
/// take no columns, so a coloured line lines up with a plain one.
std::string formatProgressLine(std::string_view tag, std::string_view message, bool colour);

/// The updating line of a long build, "[ 37/200] controllers/post.c": the
/// position right-aligned to the width of the total. Cut to fit in `width`
/// columns less one (0: no limit), since a line that wraps cannot be redrawn
/// in place.
std::string formatBuildProgress(size_t position, size_t total, const std::string &label, int width);

/// The columns of the terminal behind `stream`, or 0 when unknown.
int terminalWidth(FILE *stream);
