// The writer of generated files: existing files are kept unless --force,
// missing directories are made, and every file is replaced atomically so a
// failed write never leaves half a file.
#pragma once

#include <string>

/// Writes one generated file (mode 0644) and reports it with a "Create",
/// "Overwrite" or "Exists" line.
void writeGeneratedFile(const std::string &path, const std::string &contents);

/// Makes a missing directory and its parents (0755) with a "Create" line;
/// adds 1 to the error flag, silently, when that fails.
void createMissingDirectory(const std::string &directory);
