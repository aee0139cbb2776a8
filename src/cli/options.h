// Command-line options: the option table and the parser that applies it to
// AppState, stopping at the first word that is not an option.
#pragma once

#include <string>
#include <vector>

/// Applies the options from word 1 of argv, then classifies the command that
/// follows them. Gives the index of the first word that is not an option.
int parseOptions(int argc, char **argv);

/// The option names of the table in order, one entry per row, with "#digit"
/// standing for the row of names that begin with a digit. For tests and docs.
std::vector<std::vector<std::string>> optionTableNames();

/// The names of the options that take the next word as their value.
std::vector<std::string> valueOptionNames();
