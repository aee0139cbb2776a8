// The console password prompt: keys read one at a time without echo, each
// shown as "*". The terminal is put back as it was on every way out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

/// Most characters an entry holds; storing the last one ends the entry.
constexpr size_t PASSWORD_PROMPT_MAX = 63;

/// How a masked entry ended.
enum class PromptEnd {
    Entered,      // Enter, or the entry is full
    Empty,        // end of input or Ctrl-Z: the entry is given up, empty
    Interrupted,  // Ctrl-C
};

/// The key rules of the prompt, apart from the terminal: reads keys from
/// `nextKey` (-1 at end of input) into `entry` and writes the echo (stars,
/// erasures, bells, the closing newline) through `echo`.
PromptEnd readMaskedEntry(const std::function<int()> &nextKey,
                          const std::function<void(std::string_view)> &echo, std::string *entry);

/// Prints `prompt` on standard output and reads a password from standard
/// input: masked keys on a terminal, otherwise one line without echo. Ctrl-C
/// (or a stop signal) ends the process with status 255 after restoring the
/// terminal. A line longer than PASSWORD_PROMPT_MAX is reported and gives
/// the empty text.
std::string readPassword(const char *prompt);
