// Command words: their requirement bits and the handlers that run them after
// set-up.
#pragma once

#include <string>
#include <vector>

/// Sets AppState.requirements from the command word (words[0]) and takes the
/// name and version words of init. Reports an unknown command word.
void classifyCommand(const std::vector<std::string> &words);

/// Runs the application set-up and then the command's handler with the words
/// after the command word.
void dispatchCommand(const std::vector<std::string> &words);

/// The command words of the command table, in its order.
std::vector<std::string> commandWords();
