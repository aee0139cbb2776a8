// The word lists that the bash completion script asks the tool for
// ("quor --complete <list>"). They come from the tool's own tables and from
// reading quor.json and the migrations directory: nothing of the
// application is compiled, loaded or run.
#pragma once

#include <string>
#include <vector>

/// The words of one list, one per entry: "commands", "options", "generate"
/// (kinds), "migrate" (modes and migration files), "routes" (route names of
/// quor.json), "values" (names of the options that take a value). Empty for
/// any other name.
std::vector<std::string> completionWords(const std::string &list);

/// Prints the words of a list on standard output, one a line.
void printCompletionWords(const std::string &list);
