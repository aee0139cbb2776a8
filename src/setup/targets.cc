// Target filters and their tests.
#include "setup/targets.h"

#include "state/app_state.h"
#include "http/route.h"
#include "quor/route_config.h"
#include "rux/paths.h"

namespace {

// An empty table counts as no filters: that is what makeTargets leaves when the command got no
// words.
bool noFilters() { return !app->targets || app->targets->empty(); }

// A filter admits a path when it names the path or lies below it (a file
// filter inside a source directory), or when it is a directory that holds
// the path (a directory filter such as "views").
bool filterAdmits(const std::string &filter, const std::string &path) {
    return ruxIsPathContained(filter, path) || ruxIsPathContained(path, filter);
}

// Needs app->targets to be set, which callers establish through noFilters. It stops at the first
// filter that admits the path, so a second, overlapping filter is not marked by this path.
bool markFirst(const std::string &path) {
    for (auto &[filter, mark] : *app->targets) {
        if (filterAdmits(filter, path)) {
            mark = 1;
            return true;
        }
    }
    return false;
}

}  // namespace

void makeTargets(const std::vector<std::string> &words) {
    app->targets.emplace();
    for (const auto &word : words) {
        std::string path = ruxGetAbsPath(word);
        // A path given twice keeps a single entry, and each entry starts with mark 0, meaning
        // unused.
        if (!app->targets->contains(path)) app->targets->add(path, 0);
    }
}

bool routeMatchesTargets(const HttpRoute *route) {
    if (noFilters()) return true;
    std::vector<std::string> dirs;
    if (!route->documents.empty()) dirs.push_back(route->documents);
    for (const char *key : {"CONTROLLERS", "VIEWS", "SRC"}) {
        if (Text dir = httpGetDir(route, key)) dirs.push_back(*dir);
    }
    Text controllers = httpGetDir(route, "CONTROLLERS");
    bool matched = false;
    // There is no early exit: each filter is tested, so that all those that fit this route get
    // their mark.
    for (auto &[filter, mark] : *app->targets) {
        bool holds = false;
        for (const auto &dir : dirs) holds = holds || filterAdmits(filter, dir);
        if (route->sourceName && controllers) {
            // With controllers in /app/controllers and the route source post.c, the path tested is
            // /app/controllers/post.c.
            holds = holds || ruxIsPathContained(filter, ruxJoinPath(*controllers, *route->sourceName));
        }
        if (holds) {
            mark = 1;
            matched = true;
        }
    }
    return matched;
}

bool sourceMatchesTargets(const std::string &path, const std::string &extension) {
    // Checked before the filters, so that a file with another extension marks none of them.
    if (!extension.empty() && !smatch(ruxGetPathExt(path).c_str(), extension.c_str())) return false;
    if (noFilters()) return true;
    return markFirst(path);
}

bool pageMatchesTargets(const HttpRoute *route, const std::string &path) {
    return pageMatchesTargets(quorPageExtensions(route), path);
}

bool pageMatchesTargets(const std::vector<std::string> &extensions, const std::string &path) {
    std::string ext = ruxGetPathExt(path);
    for (const auto &pageExt : extensions) {
        if (pageExt != ext) continue;
        if (noFilters()) return true;
        if (markFirst(path)) return true;
    }
    // Reached when no extension fits or the filters refuse the path; an empty extension list
    // therefore admits nothing, even without filters.
    return false;
}
