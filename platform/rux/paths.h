// Path helpers of the runtime, on std::filesystem. Paths are texts with "/"
// separators; functions never throw.
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::string ruxJoinPath(std::string_view dir, std::string_view other);
/// Joins several parts in order; an absolute part restarts the path.
std::string ruxJoinPaths(const std::vector<std::string> &parts);
/// Lexically normalized: no ".", "..", or doubled separators; no trailing "/".
std::string ruxNormalizePath(std::string_view path);
std::string ruxGetAbsPath(std::string_view path);
/// Relative to `base`, or to the current directory when `base` is empty.
std::string ruxGetRelPath(std::string_view path, std::string_view base = {});
std::string ruxGetCurrentPath();
/// Last component ("post.c" of "controllers/post.c").
std::string ruxGetPathBase(std::string_view path);
/// Directory part ("controllers" of "controllers/post.c"; "." when none).
std::string ruxGetPathParent(std::string_view path);
/// Extension without the dot; "" when none.
std::string ruxGetPathExt(std::string_view path);
/// Path with its extension replaced (`ext` without the dot; "" removes it).
std::string ruxReplacePathExt(std::string_view path, std::string_view ext);
/// Drops the first `count` components; the root and doubled separators are
/// not components, and what is left is relative.
std::string ruxTrimPathComponents(std::string_view path, int count);
/// True when `path` is `dir` itself or lies below it (compared as absolute,
/// normalized paths, component by component).
bool ruxIsPathContained(std::string_view path, std::string_view dir);

enum {
    RUX_PATH_EXISTS = 0,     // access(F_OK)
    RUX_PATH_READABLE = 4,   // access(R_OK)
    RUX_PATH_WRITABLE = 2,   // access(W_OK)
};
bool ruxPathExists(std::string_view path, int mode);
bool ruxIsDir(std::string_view path);

/// Makes a directory with `mode`; with `parents`, the missing parents too.
/// 0 on success (also when it exists already), negative on failure.
int ruxMakeDir(std::string_view path, int mode, bool parents);

enum {
    RUX_FILES_DESCEND = 0x1,    // walk sub-directories too
    RUX_FILES_DIRS_LAST = 0x4,  // list a directory after its contents
    RUX_FILES_NO_DIRS = 0x8,    // leave directories out of the list
    RUX_FILES_RELATIVE = 0x10,  // give names relative to the directory
    RUX_FILES_HIDDEN = 0x20,    // include names that begin with "."
};
/// Entries of a directory, sorted by name within each directory; empty when
/// the directory cannot be read. A symbolic link back to a directory that the
/// walk is inside is listed but not walked again.
std::vector<std::string> ruxGetPathFiles(std::string_view dir, int flags);

/// Paths below `dir` that match a glob pattern ("*/*"), as full paths, sorted.
std::vector<std::string> ruxGlobPathFiles(std::string_view dir, std::string_view pattern, int flags);

/// Modification time in nanoseconds since the epoch; -1 when absent.
int64_t ruxGetPathModified(std::string_view path);

/// Removes a file, or a directory with everything in it when `recursive`.
int ruxRemovePath(std::string_view path, bool recursive = false);
