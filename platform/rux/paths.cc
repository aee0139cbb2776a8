// Path helpers of the runtime, on std::filesystem.
#include "rux/paths.h"

#include <dirent.h>
#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// An absolute second path wins over the directory: "/a" with "b" is "/a/b", but "/a" with "/b" is
// "/b". Nothing is normalized, so ".." components stay.
std::string ruxJoinPath(std::string_view dir, std::string_view other) {
    if (dir.empty() || other.starts_with('/')) return std::string(other);
    if (other.empty()) return std::string(dir);
    std::string out(dir);
    if (!out.ends_with('/')) out += '/';
    out.append(other);
    return out;
}

std::string ruxJoinPaths(const std::vector<std::string> &parts) {
    std::string out;
    // Joined from left to right, so an absolute part discards what came before it: "a", "/b", "c"
    // gives "/b/c". Empty parts add nothing.
    for (const auto &part : parts) out = ruxJoinPath(out, part);
    return out;
}

// Works on the text alone, without looking at the file system, so symbolic links are not resolved.
// "a/./b/../c/" becomes "a/c", and the empty path stays empty.
std::string ruxNormalizePath(std::string_view path) {
    if (path.empty()) return std::string();
    std::string out = fs::path(path).lexically_normal().generic_string();
    while (out.size() > 1 && out.ends_with('/')) out.pop_back();
    return out.empty() ? "." : out;
}

std::string ruxGetCurrentPath() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    // The error_code overload reports a failure, such as a working directory that has been
    // deleted, without throwing; "." then stands in for it.
    return ec ? std::string(".") : cwd.generic_string();
}

std::string ruxGetAbsPath(std::string_view path) {
    if (path.starts_with('/')) return ruxNormalizePath(path);
    return ruxNormalizePath(ruxJoinPath(ruxGetCurrentPath(), path));
}

std::string ruxGetRelPath(std::string_view path, std::string_view base) {
    std::string from = base.empty() ? ruxGetCurrentPath() : ruxGetAbsPath(base);
    // Both sides are made absolute first, since a relative and an absolute path have no common
    // start to compare. "/a/b/c" seen from "/a/d" is "../b/c".
    std::string rel = fs::path(ruxGetAbsPath(path)).lexically_relative(from).generic_string();
    return rel.empty() ? "." : rel;
}

// Trailing slashes are ignored: "/a/b/" gives "b". The root has no last component and gives an
// empty text.
std::string ruxGetPathBase(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    size_t at = path.rfind('/');
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string ruxGetPathParent(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    size_t at = path.rfind('/');
    // A bare name lies in the current directory, hence "."; "/a" and the root itself both give
    // "/".
    if (at == std::string_view::npos) return ".";
    if (at == 0) return "/";
    return std::string(path.substr(0, at));
}

std::string ruxGetPathExt(std::string_view path) {
    std::string base = ruxGetPathBase(path);
    size_t dot = base.rfind('.');
    // Only the last component is searched, so a dot in a directory name does not count. A leading
    // dot marks a hidden file, not an extension: ".profile" has none, while "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot == 0) return std::string();
    return base.substr(dot + 1);
}

std::string ruxReplacePathExt(std::string_view path, std::string_view ext) {
    std::string base = ruxGetPathBase(path);
    std::string out(path);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) out.resize(out.size() - (base.size() - dot));
    // An empty extension only takes the old one away; a name without an extension gets the new one
    // appended.
    if (!ext.empty()) {
        out += '.';
        out.append(ext);
    }
    return out;
}

std::string ruxTrimPathComponents(std::string_view path, int count) {
    // Without anything to trim the path is returned untouched, including its leading slash.
    if (count <= 0) return std::string(path);
    // The root and doubled separators are not components, and what is left
    // is always relative: "a//b/c" less one component is "b/c", never "/b/c".
    while (count-- > 0) {
        // Each round skips separators, then one component. "/a/b/c" less one becomes "/b/c", and
        // the step after the loop strips the slash to give "b/c". Running out of components gives
        // an empty text.
        size_t start = path.find_first_not_of('/');
        if (start == std::string_view::npos) return std::string();
        path.remove_prefix(start);
        size_t at = path.find('/');
        if (at == std::string_view::npos) return std::string();
        path.remove_prefix(at);
    }
    size_t start = path.find_first_not_of('/');
    return start == std::string_view::npos ? std::string() : std::string(path.substr(start));
}

bool ruxIsPathContained(std::string_view path, std::string_view dir) {
    if (path.empty() || dir.empty()) return false;
    // Normalizing first resolves "..", so "/srv/app/../x" is compared as "/srv/x" and does not
    // count as inside "/srv/app".
    std::string p = ruxGetAbsPath(path), d = ruxGetAbsPath(dir);
    if (p == d) return true;
    // The root needs its own case: it already ends in a slash, so the separator test below would
    // fail for "/a".
    if (d == "/") return true;
    // The character after the prefix must be a slash; otherwise "/srv/app2" would count as inside
    // "/srv/app".
    return p.size() > d.size() && p.starts_with(d) && p[d.size()] == '/';
}

bool ruxPathExists(std::string_view path, int mode) {
    // The mode is the one access takes, such as F_OK or R_OK, so this can test permissions as well
    // as existence.
    return access(std::string(path).c_str(), mode) == 0;
}

bool ruxIsDir(std::string_view path) {
    std::error_code ec;
    return fs::is_directory(fs::path(path), ec);
}

int ruxMakeDir(std::string_view path, int mode, bool parents) {
    if (path.empty()) return -1;
    if (ruxIsDir(path)) return 0;
    if (parents) {
        std::string parent = ruxGetPathParent(path);
        // Ancestors are created from the top down, and the recursion ends at the first one that
        // exists. "." and "/" are never created.
        if (parent != path && parent != "." && parent != "/" && ruxMakeDir(parent, mode, true) < 0) {
            return -1;
        }
    }
    // A failed mkdir is forgiven if the directory exists by now, because another process may have
    // created it since the check above. The process's umask still applies to the mode.
    if (mkdir(std::string(path).c_str(), static_cast<mode_t>(mode)) < 0 && !ruxIsDir(path)) return -1;
    return 0;
}

namespace {

/// A directory's identity, so that a walk through symbolic links never enters
/// a directory that it is already inside.
struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId &) const = default;
};

bool dirId(const std::string &dir, DirId *id) {
    struct stat info {};
    // stat follows symbolic links, so a link and its target have the same identity, which is what
    // lets the walk recognize a loop.
    if (stat(dir.c_str(), &info) < 0) return false;
    *id = {info.st_dev, info.st_ino};
    return true;
}

/// One name of a directory and whether it leads to a directory (following
/// symbolic links).
struct DirEntry {
    std::string name;
    bool isDir;
};

// The directory's entries, sorted by name. The kind comes from the listing
// itself where the file system gives it; links and unknown kinds are looked up.
std::vector<DirEntry> readEntries(const std::string &dir) {
    std::vector<DirEntry> entries;
    DIR *handle = opendir(dir.c_str());
    // A directory that cannot be opened counts as empty, so one unreadable directory does not end
    // a walk.
    if (!handle) return entries;
    while (const dirent *entry = readdir(handle)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            // A link whose target is missing fails the stat and is listed as a file.
            isDir = stat(ruxJoinPath(dir, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back({std::move(name), isDir});
    }
    closedir(handle);
    // readdir promises no order; sorting makes the listing repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
    return entries;
}

// The directory is the path that is opened, the prefix the one that is reported; both grow by the
// same name at each level. They differ when relative names are wanted.
void listInto(const std::string &dir, const std::string &prefix, int flags,
              std::vector<DirId> &walking, std::vector<std::string> &out) {
    for (const auto &[name, isDir] : readEntries(dir)) {
        // A hidden directory is skipped with its whole contents, not just its own name.
        if (name.starts_with('.') && !(flags & RUX_FILES_HIDDEN)) continue;
        std::string shown = ruxJoinPath(prefix, name);
        if (!isDir) {
            out.push_back(std::move(shown));
            continue;
        }
        // A directory is listed either before its contents here or after them below, never both.
        // With RUX_FILES_DIRS_LAST, "a/x" precedes "a", an order in which each path could be
        // removed in turn. RUX_FILES_NO_DIRS leaves out the names but still descends.
        if (!(flags & (RUX_FILES_NO_DIRS | RUX_FILES_DIRS_LAST))) out.push_back(shown);
        DirId id{};
        std::string path = ruxJoinPath(dir, name);
        // The list holds only the directories that enclose the current one. A link back to one of
        // them is listed but not entered, while a directory reached by two separate links is
        // walked both times.
        if ((flags & RUX_FILES_DESCEND) && dirId(path, &id) &&
            std::find(walking.begin(), walking.end(), id) == walking.end()) {
            walking.push_back(id);
            listInto(path, shown, flags, walking, out);
            // Must undo the push above, or siblings that lead to the same directory would be taken
            // for loops.
            walking.pop_back();
        }
        if ((flags & RUX_FILES_DIRS_LAST) && !(flags & RUX_FILES_NO_DIRS)) out.push_back(shown);
    }
}

}  // namespace

std::vector<std::string> ruxGetPathFiles(std::string_view dir, int flags) {
    std::vector<std::string> out;
    std::string prefix = (flags & RUX_FILES_RELATIVE) ? std::string() : std::string(dir);
    std::vector<DirId> walking;
    DirId top{};
    // The starting directory is recorded too, so a link back to it is not entered.
    if (dirId(std::string(dir), &top)) walking.push_back(top);
    listInto(std::string(dir), prefix, flags, walking, out);
    return out;
}

std::vector<std::string> ruxGlobPathFiles(std::string_view dir, std::string_view pattern, int) {
    std::vector<std::string> out;
    std::string full = ruxJoinPath(dir, pattern);
    glob_t matches{};
    // A pattern without matches makes glob return non-zero, and the result is simply empty.
    // Matches come sorted, as GLOB_NOSORT is not given.
    if (glob(full.c_str(), 0, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc; i++) out.emplace_back(matches.gl_pathv[i]);
    }
    globfree(&matches);
    return out;
}

int64_t ruxGetPathModified(std::string_view path) {
    struct stat info {};
    if (stat(std::string(path).c_str(), &info) < 0) return -1;
    // Nanoseconds since the epoch; the seconds are widened before the multiplication so that it is
    // done in 64 bits. 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

int ruxRemovePath(std::string_view path, bool recursive) {
    std::error_code ec;
    if (recursive) {
        // Symbolic links are removed themselves, not followed. A path that does not exist is no
        // error in either mode, so the result is 0.
        fs::remove_all(fs::path(path), ec);
    } else {
        // Removes a file or an empty directory; a directory with contents sets the error and gives
        // -1.
        fs::remove(fs::path(path), ec);
    }
    return ec ? -1 : 0;
}
