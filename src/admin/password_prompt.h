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

/// How reading a password ended.
enum class PasswordRead {
    Entered,      // `password` holds it (empty at end of input)
    TooLong,      // a line longer than PASSWORD_PROMPT_MAX: `password` is empty
    Interrupted,  // Ctrl-C or a stop signal: `password` is empty, the terminal restored
};

/// Prints `prompt` on standard output and reads a password from standard
/// input into `password`: masked keys on a terminal, otherwise one line
/// without echo. `password` is reserved once, so that erasing it erases the
/// only copy.
PasswordRead readPassword(const char *prompt, std::string *password);
