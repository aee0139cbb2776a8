// One source to one module: names, the rebuild decision and its reason, page
// conversion, and the compile and link steps.
#include "build/build_source.h"

#include <algorithm>

#include "build/run_command.h"
#include "state/app_state.h"
#include "state/output.h"
#include "http/host.h"
#include "http/route.h"
#include "quor/route.h"
#include "quor/script.h"
#include "quor/stale.h"
#include "rux/digest.h"
#include "rux/files.h"
#include "rux/paths.h"

namespace {

const char *cachePrefix(int kind) {
    switch (kind) {
        case KIND_CONTROLLER:
            return "controller_";
        case KIND_VIEW:
        case KIND_PAGE:
            return "view_";
        case KIND_MIGRATION:
            return "migration_";
        case KIND_APP:
            return "app_";
    }
    return "";
}

std::string relative(const std::string &path) {
    return ruxGetRelPath(path);
}

// True when a path is absolute and already in normal form: no empty, "." or
// ".." components and no trailing separator.
bool isNormalAbsolute(std::string_view path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The source's path below the route's home, with forward slashes. Listings
// give normal absolute paths below the home, whose relative path is their
// tail; anything else takes the general way.
std::string pathBelowHome(const HttpRoute *route, const std::string &path) {
    const std::string &home = route->home;
    if (isNormalAbsolute(path) && isNormalAbsolute(home) && path.size() > home.size() + 1 &&
        path.starts_with(home) && path[home.size()] == '/') {
        return path.substr(home.size() + 1);
    }
    return ruxGetRelPath(path, home);
}

std::string cacheDir(const HttpRoute *route) {
    Text cache = httpGetDir(route, "CACHE");
    return cache ? *cache : std::string();
}

// True the first time a source is met in this compile command. Outside the
// compile command there is no set, and every source is considered.
bool firstVisit(const std::string &path) {
    if (!app->compiledSources) return true;
    auto &seen = *app->compiledSources;
    auto at = std::lower_bound(seen.begin(), seen.end(), path);
    if (at != seen.end() && *at == path) return false;
    seen.insert(at, path);
    return true;
}

enum class Decision { Build, UpToDate, Failed };

// The layout of a page whose module is newer than the page itself, in a
// route whose layouts directory is `layouts`: the one the page names, else
// the route's default. Null when no layout can make it stale.
Text layoutOfPage(const std::string &layouts, const std::string &text, const Text &defaultLayout) {
    static const std::string directive = "@ layout \"";
    size_t at = text.find(directive);
    if (at == std::string::npos) return defaultLayout;
    std::string rest = strim(std::string_view(text).substr(at + directive.size()), " ", STRIM_BOTH);
    std::string name = rest.substr(0, rest.find('"'));
    if (name.empty()) return std::nullopt;
    return ruxJoinPath(layouts, name);
}

// Whether the source must be built, with the reason shown by --why. A page
// that had to be read to find its layout is left in `text`.
Decision decide(const HttpRoute *route, const std::string &path, int kind, const SourceNames &names,
                std::optional<std::string> *text) {
    const char *shown = path.c_str();
    if (app->combine) {
        emitWhy(shown, "\"combine\" mode requires complete rebuild");
        return Decision::Build;
    }
    if (app->rebuild) {
        emitWhy(shown, "due to requested rebuild");
        return Decision::Build;
    }
    if (quorModuleIsStale(route, path, names.modulePath, nullptr)) {
        if (ruxPathExists(names.modulePath, RUX_PATH_READABLE)) {
            emitWhy(shown, "has been modified");
        } else {
            emitWhy(shown, "%s is missing", names.modulePath.c_str());
        }
        return Decision::Build;
    }
    if (!(kind & KIND_TEMPLATE)) {
        emitWhy(shown, "is up to date");
        return Decision::UpToDate;
    }
    // Without a layouts directory no layout applies, and the page need not
    // be read to know it is up to date.
    Text layouts = httpGetDir(route, "LAYOUTS");
    if (!layouts || !ruxIsDir(*layouts)) {
        emitWhy(shown, "is up to date");
        return Decision::UpToDate;
    }
    *text = ruxReadPathContents(path);
    if (!*text) {
        raiseError("Cannot read %s", shown);
        return Decision::Failed;
    }
    Text layout = layoutOfPage(*layouts, **text, names.defaultLayout);
    if (!layout || !quorModuleIsStale(route, *layout, names.modulePath, nullptr)) {
        emitWhy(shown, "is up to date");
        return Decision::UpToDate;
    }
    return Decision::Build;
}

bool writeCombined(std::string_view data) {
    FILE *file = app->combinedSourceFile.get();
    if (fwrite(data.data(), 1, data.size(), file) != data.size()) {
        raiseError("Cannot write compiled script file %s",
                   app->combinedSourcePath ? app->combinedSourcePath->c_str() : "");
        return false;
    }
    return true;
}

// Compiles (and links, when the route has a link template) the compile
// source into the module, through a temporary module path.
void compileModule(const HttpRoute *route, const QuorRoute *quor) {
    const std::string &source = *app->compileSource;
    emitTrace("Compile", "%s", relative(source).c_str());
    Text compileTemplate = routeCompileTemplate(route);
    if (templateIsMissing(compileTemplate)) {
        raiseError("Missing QuorCompile directive for %s", source.c_str());
        return;
    }
    ModuleOutput output(*app->modulePath);
    if (runBuildCommand(route, compileTemplate, source, output.path()) < 0) return;
    if (quor && quor->linkTemplate) {
        emitVerbose("Link", "%s", relative(ruxReplacePathExt(*app->modulePath, "")).c_str());
        if (runBuildCommand(route, quor->linkTemplate, source, output.path()) < 0) return;
        ruxRemovePath(ruxReplacePathExt(output.path(), "o"));
    }
    output.install();
}

}  // namespace

std::string routeAppName(const HttpRoute *route) {
    if (route->quorRoute && !route->quorRoute->appName.empty()) return route->quorRoute->appName;
    return route->host ? route->host->name : std::string();
}

SourceNames sourceNames(const HttpRoute *route, const std::string &path, int kind) {
    SourceNames names;
    names.appName = routeAppName(route);
    std::string rel = pathBelowHome(route, path);
    names.cacheName = ruxGetMD5WithPrefix(names.appName + ":" + rel, cachePrefix(kind));
    names.modulePath = cacheDir(route) + "/" + names.cacheName + ".so";
    if (!isNormalAbsolute(names.modulePath)) names.modulePath = ruxNormalizePath(names.modulePath);
    if (Text layouts = httpGetDir(route, "LAYOUTS")) {
        names.defaultLayout = ruxJoinPath(*layouts, "default.quor");
    }
    return names;
}

std::string initializerName(const std::string &appName, const std::string &path,
                            const std::string &cacheName, int kind) {
    std::string base = ruxReplacePathExt(ruxGetPathBase(path), "");
    switch (kind) {
        case KIND_CONTROLLER:
        case KIND_MIGRATION:
            if (appName.empty()) return sfmt("quor_controller_%s", base.c_str());
            return sfmt("quor_controller_%s_%s", appName.c_str(), base.c_str());
        case KIND_APP:
            return sfmt("quor_app_%s", appName.c_str());
        default:
            return sfmt("quor_%s", cacheName.c_str());
    }
}

namespace {

// A C source is compiled as it is; in combined mode its text is appended.
bool takeCSource(const std::string &path, int kind, const SourceNames &names) {
    app->compileSource = path;
    if (!app->combinedSourceFile) return true;
    std::optional<std::string> text = ruxReadPathContents(path);
    if (!text) {
        raiseError("Cannot read %s", path.c_str());
        return false;
    }
    if (!writeCombined(*text) || !writeCombined("\n\n")) return false;
    app->combinedInitializers->push_back(
        initializerName(names.appName, path, names.cacheName, kind));
    return true;
}

// A view or page becomes C: appended to the combined file, or written beside
// its module as the source to compile.
bool convertTemplate(const HttpRoute *route, const std::string &path, int kind,
                     const SourceNames &names, std::optional<std::string> *text) {
    if (!*text) *text = ruxReadPathContents(path);
    if (!*text) {
        raiseError("Cannot read %s", path.c_str());
        return false;
    }
    std::string error;
    Text script =
        quorBuildScript(route, **text, path, names.cacheName, names.defaultLayout, &error);
    if (!script) {
        raiseError("Cannot build %s, error %s", path.c_str(), error.c_str());
        return false;
    }
    if (app->combinedSourceFile) {
        if (!writeCombined(*script) || !writeCombined("\n\n")) return false;
        app->combinedInitializers->push_back(
            initializerName(names.appName, path, names.cacheName, kind));
        return true;
    }
    app->compileSource = ruxReplacePathExt(names.modulePath, "c");
    emitTrace("Parse", "%s", relative(path).c_str());
    if (ruxWritePathContents(*app->compileSource, *script, 0664) < 0) {
        raiseError("Cannot write compiled script file %s", app->compileSource->c_str());
        return false;
    }
    return true;
}

}  // namespace

void buildSource(HttpRoute *route, const std::string &path, int kind) {
    if (app->error) return;
    if (!firstVisit(path)) return;

    SourceNames names = sourceNames(route, path, kind);
    app->cacheName = names.cacheName;
    app->modulePath = names.modulePath;
    std::optional<std::string> text;
    if (decide(route, path, kind, names, &text) != Decision::Build) return;
    // Made only now: an up-to-date module means the directory exists.
    ruxMakeDir(cacheDir(route), 0755, true);

    bool combined = app->combinedSourceFile != nullptr;
    if (combined) {
        emitTrace("Catenate", "%s", relative(path).c_str());
        if (!writeCombined(sfmt("/*\n    Source from %s\n */\n", path.c_str()))) return;
    }
    bool ready = (kind & KIND_TEMPLATE) ? convertTemplate(route, path, kind, names, &text)
                                        : takeCSource(path, kind, names);
    if (!ready || combined) return;

    const QuorRoute *quor = route->quorRoute.get();
    compileModule(route, quor);
    if (app->error) return;
    if (quor && (quor->flags & QUOR_KEEP_SOURCE)) return;
    if (!app->keep && (kind & KIND_TEMPLATE)) ruxRemovePath(*app->compileSource);
}
