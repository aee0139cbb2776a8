// `quor help`: what each command does, its words, options and an example,
// taken from the command entries of the manual page's source, with the
// options' lines of the usage text. Nothing of the application is read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// One command entry of the manual page: the command word, the word after it
/// that the entry is about ("scaffold" of "generate scaffold"; empty for
/// most), the entry's words and its text, markup removed.
struct HelpEntry {
    std::vector<std::string> commands;  // "run" and "serve" share one entry
    std::string word;
    std::string synopsis;              // "generate scaffold model [field:type ...]"
    std::vector<std::string> lines;    // the description, one line of the source each
    std::vector<std::string> options;  // "--force", ...
    std::string example;               // "quor generate scaffold post title:string"
};

/// The command entries of a manual page source ("## What each command does").
std::vector<HelpEntry> helpEntries(std::string_view source);

/// Markdown inline markup (`code`, **bold**, *italic*) as plain text.
std::string plainText(std::string_view markdown);

/// The help text of a topic (a command word, maybe a word after it); the
/// overview of every command for an empty topic; empty for an unknown command.
std::string helpText(const std::vector<std::string> &topic);

/// True when the command words ask for help: the command word "help", or a
/// help option (--help, -help, -?, --?) among a known command's words.
bool isHelpRequest(const std::vector<std::string> &words);

/// Prints the help that the command words ask for on standard output; an
/// unknown command is an error.
void showHelp(const std::vector<std::string> &words);
