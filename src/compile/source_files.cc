// Walking a source folder without following links out of the route.
#include "compile/source_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "http/route.h"
#include "rux/log.h"
#include "rux/paths.h"

namespace {

// The path with every link resolved; empty when it does not exist.
std::string resolved(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

/// The walk of one folder: the route's folders (resolved) that links may
/// lead into, and the resolved folders the walk is inside.
struct Walk {
    std::vector<std::string> folders;
    std::vector<std::string> inside;
    ReportedLinks *reported;
    std::vector<std::string> out;

    bool withinFolders(const std::string &target) const {
        for (const std::string &folder : folders) {
            if (ruxIsPathContained(target, folder)) return true;
        }
        return false;
    }

    // Whether the link at `path` is followed; says why not once.
    bool follows(const std::string &path) {
        std::string target = resolved(path);
        const char *why = nullptr;
        if (target.empty()) {
            return true;  // a dangling link is listed, and reads as a missing file
        } else if (!withinFolders(target)) {
            why = "outside the route's folders";
        } else {
            for (const std::string &folder : inside) {
                if (ruxIsPathContained(folder, target)) why = "back into a folder it is in";
            }
        }
        if (!why) return true;
        if (reported->insert(path).second) {
            ruxLogProc("", 2, "Not following %s: it leads to %s, %s", path.c_str(), target.c_str(), why);
        }
        return false;
    }

    void list(const std::string &dir) {
        std::vector<std::pair<std::string, unsigned char>> entries;
        if (DIR *handle = opendir(dir.c_str())) {
            while (const dirent *entry = readdir(handle)) {
                if (entry->d_name[0] == '.') continue;  // hidden, "." and ".."
                entries.emplace_back(entry->d_name, entry->d_type);
            }
            closedir(handle);
        }
        std::sort(entries.begin(), entries.end());
        for (const auto &[name, type] : entries) {
            std::string path = ruxJoinPath(dir, name);
            bool isDir = type == DT_DIR;
            if (type == DT_LNK || type == DT_UNKNOWN) {
                struct stat link {};
                if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && !follows(path)) continue;
                struct stat info {};
                isDir = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            out.push_back(path);
            if (!isDir) continue;
            inside.push_back(resolved(path));
            list(path);
            inside.pop_back();
        }
    }
};

}  // namespace

std::vector<std::string> routeSourceFiles(const HttpRoute *route, const std::string &dir,
                                          ReportedLinks *reported) {
    Walk walk;
    walk.reported = reported;
    // Links may lead anywhere within the route's own folders, the cache and
    // the home itself (which holds everything) excepted.
    std::vector<std::string> candidates = {route->documents};
    for (const auto &[key, path] : route->dirs) {
        if (key != "CACHE") candidates.push_back(path);
    }
    std::string home = resolved(route->home);
    for (const std::string &candidate : candidates) {
        std::string folder = candidate.empty() ? std::string() : resolved(candidate);
        if (!folder.empty() && folder != home) walk.folders.push_back(folder);
    }
    walk.inside.push_back(resolved(dir));
    walk.list(dir);
    return std::move(walk.out);
}
