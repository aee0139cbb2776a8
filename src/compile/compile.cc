// The compile command: walks the selected routes for their sources, in the
// command layer's terms (target filters, the tool's options), and hands them
// to the build, whose result it reports.
#include "compile/compile.h"

#include <unordered_set>

#include "compile/build_source.h"
#include "compile/combine.h"
#include "compile/job_pool.h"
#include "compile/source_files.h"
#include "compile/compile_static.h"
#include "state/app_state.h"
#include "state/output.h"
#include "http/route.h"
#include "quor/route_config.h"
#include "quor/route.h"
#include "rux/paths.h"
#include "setup/targets.h"

namespace {

bool samePath(const std::string &a, const std::string &b) {
    if (isNormalAbsolute(a) && isNormalAbsolute(b)) return a == b;
    return ruxGetAbsPath(a) == ruxGetAbsPath(b);
}

// A source directory that the discrete build walks: set, and not "." (the
// home itself, which holds every other directory and the cache).
Text walkedDir(const HttpRoute *route, const char *key) {
    Text dir = httpGetDir(route, key);
    if (!dir || *dir == "." || samePath(*dir, route->home)) return std::nullopt;
    return dir;
}

std::string moduleName(const HttpRoute *route) {
    if (app->appName && !app->appName->empty()) return *app->appName;
    return ruxGetPathBase(route->documents);
}

bool isPage(const std::vector<std::string> &extensions, const std::string &path) {
    std::string ext = ruxGetPathExt(path);
    for (const auto &pageExt : extensions) {
        if (pageExt == ext) return true;
    }
    return false;
}

/// The sources of one compile command, each taken once: `sources` holds
/// those of the route being gathered, `seen` those of every route so far.
struct SourceList {
    std::vector<SourceRequest> sources;
    std::unordered_set<std::string> seen;
    ReportedLinks links;
    void add(HttpRoute *route, std::string path, QuorSourceKind kind) {
        if (seen.insert(path).second) sources.push_back({route, std::move(path), kind});
    }
};

// The discrete sources of one route in build order: controllers, views
// outside the layouts, the application source, pages, the route source.
// Gives the number of entries met, built or not.
int gatherDiscrete(HttpRoute *route, SourceList *list) {
    int count = 0;
    if (Text controllers = walkedDir(route, "CONTROLLERS")) {
        std::vector<std::string> entries = routeSourceFiles(route, *controllers, &list->links);
        list->seen.reserve(list->seen.size() + entries.size());
        for (auto &entry : entries) {
            if (sourceMatchesTargets(entry, "c")) list->add(route, std::move(entry), QuorSourceKind::Controller);
            count++;
        }
    }
    if (Text views = walkedDir(route, "VIEWS")) {
        Text layouts = httpGetDir(route, "LAYOUTS");
        for (auto &entry : routeSourceFiles(route, *views, &list->links)) {
            if (layouts && ruxIsPathContained(entry, *layouts)) continue;
            if (sourceMatchesTargets(entry, "quor")) list->add(route, std::move(entry), QuorSourceKind::View);
            count++;
        }
    }
    if (Text src = httpGetDir(route, "SRC")) {
        std::string appSource = ruxJoinPath(*src, "app.c");
        if (ruxPathExists(appSource, RUX_PATH_READABLE) && sourceMatchesTargets(appSource, "c")) {
            list->add(route, appSource, QuorSourceKind::App);
            count++;
        }
    }
    if (!route->documents.empty()) {
        std::vector<std::string> extensions = quorPageExtensions(route);
        std::vector<std::string> entries = routeSourceFiles(route, route->documents, &list->links);
        list->seen.reserve(list->seen.size() + entries.size());
        for (auto &entry : entries) {
            if (pageMatchesTargets(extensions, entry)) list->add(route, std::move(entry), QuorSourceKind::Page);
            count++;
        }
    }
    if (route->sourceName) {
        std::string routeSource = ruxJoinPath(route->home, *route->sourceName);
        if (ruxPathExists(routeSource, RUX_PATH_READABLE)) {
            list->add(route, routeSource, QuorSourceKind::Controller);
            count++;
        }
    }
    return count;
}

// The application source, the controllers and the pages of the route, as
// the combined build gathers them: no target filters, no views.
std::vector<SourceRequest> gatherCombined(HttpRoute *route) {
    SourceList list;
    if (app->route) {
        if (Text src = httpGetDir(app->route, "SRC")) {
            std::string appSource = ruxJoinPath(*src, "app.c");
            if (ruxPathExists(appSource, RUX_PATH_READABLE)) list.add(route, appSource, QuorSourceKind::App);
        }
    }
    Text controllers = httpGetDir(route, "CONTROLLERS");
    if (controllers && !samePath(*controllers, route->home)) {
        for (const auto &entry : routeSourceFiles(route, *controllers, &list.links)) {
            if (ruxGetPathExt(entry) == "c") list.add(route, entry, QuorSourceKind::Controller);
        }
    }
    std::vector<std::string> extensions = quorPageExtensions(route);
    for (const auto &entry : routeSourceFiles(route, route->documents, &list.links)) {
        if (isPage(extensions, entry)) list.add(route, entry, QuorSourceKind::View);
    }
    return std::move(list.sources);
}

void report(const BuildResult &result) {
    if (!result.ok) raiseError("%s", result.error.c_str());
}

}  // namespace

BuildSettings buildSettingsFromAppState() {
    BuildSettings settings;
    settings.rebuild = app->rebuild != 0;
    settings.keep = app->keep != 0;
    settings.optimized = app->optimized != 0;
    settings.show = app->show;
    settings.output = commandOutputLevel();
    return settings;
}

void compileRoutes(const std::vector<std::string> &) {
    if (app->error) return;
    if (app->staticBuild) {
        compileStatic();
        return;
    }
    if (!app->combine && app->quorRoute)
        app->combine = (app->quorRoute->flags & QUOR_COMBINE) ? 1 : 0;
    emitVerbose("Info", "Compiling in %s mode", app->combine ? "combine" : "discrete");
    BuildSettings settings = buildSettingsFromAppState();
    std::string error;
    Text configured = app->config ? ruxGetJson(*app->config, "quor.jobs") : std::nullopt;
    settings.jobs = buildJobCount(configured, &error);
    if (settings.jobs < 0) {
        raiseError("%s", error.c_str());
        return;
    }
    if (app->selectedRoutes) {
        SourceList list;
        std::unique_ptr<CommandRunner> runner = createProcessRunner();
        for (HttpRoute *route : *app->selectedRoutes) {
            if (app->combine) {
                CombinedRequest request{settings, route, moduleName(route), gatherCombined(route)};
                report(buildCombined(request));
                break;
            }
            list.sources.clear();
            int count = gatherDiscrete(route, &list);
            report(buildSources(settings, list.sources, *runner));
            if (app->error) break;
            if (count == 0) {
                emitTrace("Info", "No files to compile for route \"%s\"", route->name.c_str());
            }
        }
    }
    if (app->targets) {
        for (const auto &[path, mark] : *app->targets) {
            if (!mark) raiseError("Cannot find target %s to compile", path.c_str());
        }
    }
}
