// The writer of generated files: existing files are kept unless --force,
// missing directories are made, and every file is replaced atomically so a
// failed write never leaves half a file.
#pragma once

#include <string>

class Reporter;

/// Writes one generated file (mode 0644) and reports it with a "Create",
/// "Overwrite" or "Exists" line; an existing file is replaced only with
/// `force`.
void writeGeneratedFile(const std::string &path, const std::string &contents, bool force,
                        Reporter &report);

/// Makes a missing directory and its parents (0755) with a "Create" line;
/// a failure counts quietly (the write that follows reports it).
void createMissingDirectory(const std::string &directory, Reporter &report);
