// Whole-file reads and writes. Writes that replace a file go through a
// temporary file in the same directory (".<name>.quortmp.<pid>.<n>") and a
// rename, so a failed or interrupted write never leaves a half-written file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ruxReadPathContents(std::string_view path);

/// Writes `data` to `path` in place (created with `mode` when absent).
/// Negative on failure.
int ruxWritePathContents(std::string_view path, std::string_view data, int mode);

/// Replaces `path` atomically with `data`: temporary file, fsync, rename,
/// fsync of the directory, so the new content is on disk when the call
/// returns. An existing file keeps its mode (and its owner, when the process
/// may give files away); a new one is made with `mode`. Negative on failure;
/// the old content survives. A temporary file that a killed process left
/// behind is removed by the next save of the same file.
int ruxReplacePathContents(std::string_view path, std::string_view data, int mode);

/// Creates `path` with `data` only when it does not exist: the finished file
/// appears under its name at once (temporary file, fsync, link), so nothing is
/// overwritten and no half-written file is ever seen. Negative on failure.
int ruxCreatePathContents(std::string_view path, std::string_view data, int mode);

/// Appends to a file, creating it with `mode`. Negative on failure.
int ruxAppendPathContents(std::string_view path, std::string_view data, int mode);
