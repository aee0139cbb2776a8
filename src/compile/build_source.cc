// One source to one module: names, the rebuild decision and its reason, page
// conversion, and the job of compile and link steps.
#include "compile/build_source.h"

#include "state/output.h"
#include "http/host.h"
#include "http/route.h"
#include "quor/route.h"
#include "quor/script.h"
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

std::string cacheDir(const HttpRoute *route) {
    Text cache = httpGetDir(route, "CACHE");
    return cache ? *cache : std::string();
}

// The source's path below the route's home, with forward slashes. Listings
// give normal absolute paths below the home, whose relative path is their
// tail; anything else takes the general way, whose result `general` holds.
std::string_view pathBelowHome(const HttpRoute *route, bool homeIsNormal, const std::string &path,
                               std::string *general) {
    const std::string &home = route->home;
    if (homeIsNormal && path.size() > home.size() + 1 && path.starts_with(home) &&
        path[home.size()] == '/' && isNormalAbsolute(path)) {
        return std::string_view(path).substr(home.size() + 1);
    }
    *general = ruxGetRelPath(path, home);
    return *general;
}

RouteFacts gatherFacts(const HttpRoute *route) {
    RouteFacts facts;
    facts.appName = routeAppName(route);
    facts.cacheDir = cacheDir(route);
    facts.cacheIsNormal = isNormalAbsolute(facts.cacheDir);
    facts.homeIsNormal = isNormalAbsolute(route->home);
    facts.layouts = httpGetDir(route, "LAYOUTS");
    if (facts.layouts) facts.defaultLayout = ruxJoinPath(*facts.layouts, "default.quor");
    return facts;
}

SourceNames namesFrom(const RouteFacts &facts, const HttpRoute *route, const std::string &path,
                      int kind) {
    SourceNames names;
    names.appName = facts.appName;
    std::string general;
    std::string_view rel = pathBelowHome(route, facts.homeIsNormal, path, &general);
    std::string key;
    key.reserve(names.appName.size() + 1 + rel.size());
    key.append(names.appName).append(1, ':').append(rel);
    names.cacheName = ruxGetMD5WithPrefix(key, cachePrefix(kind));
    names.modulePath.reserve(facts.cacheDir.size() + names.cacheName.size() + 4);
    names.modulePath.append(facts.cacheDir).append(1, '/').append(names.cacheName).append(".so");
    // A cache name holds no separator, so a module in a normal cache
    // directory is in normal form too.
    if (!facts.cacheIsNormal) names.modulePath = ruxNormalizePath(names.modulePath);
    names.defaultLayout = facts.defaultLayout;
    return names;
}

// The layout a page names, else the route's default, in a route whose
// layouts directory is `layouts`; empty when no layout applies.
std::string layoutOfPage(const std::string &layouts, const std::string &text,
                         const Text &defaultLayout) {
    static const std::string directive = "@ layout \"";
    size_t at = text.find(directive);
    if (at == std::string::npos) return defaultLayout.value_or("");
    std::string rest = strim(std::string_view(text).substr(at + directive.size()), " ", STRIM_BOTH);
    std::string name = rest.substr(0, rest.find('"'));
    if (name.empty()) return "";
    return ruxJoinPath(layouts, name);
}

// Modification-time rule of module staleness: a missing module is stale, a
// missing dependency never makes one stale.
bool newerThan(int64_t dependency, int64_t module) {
    return module < 0 || (dependency >= 0 && dependency > module);
}

/// The staleness of one source against a module.
enum class Staleness { Fresh, Modified, Missing, LayoutNewer, Failed };

// Whether the source is newer than a module of time `moduleTime`, or (for a
// page) its layout is. The layout of a page whose module is fresh comes from
// the build's record of it, else from the page itself, which is then left in
// `text` and its layout recorded.
Staleness staleness(BuildContext &context, const RouteFacts &facts, const SourceRequest &request,
                    const SourceNames &names, int64_t moduleTime,
                    std::optional<std::string> *text) {
    if (moduleTime < 0) return Staleness::Missing;
    if (newerThan(context.stats.modified(request.path), moduleTime)) return Staleness::Modified;
    if (!(request.kind & KIND_TEMPLATE)) return Staleness::Fresh;
    // Without a layouts directory no layout applies, and the page need not
    // be read to know it is up to date.
    if (!facts.layouts || !context.stats.isDirOnce(*facts.layouts)) return Staleness::Fresh;
    const std::string *layout = facts.deps->layoutOf(names.cacheName);
    std::string read;
    if (!layout) {
        *text = ruxReadPathContents(request.path);
        if (!*text) return Staleness::Failed;
        read = layoutOfPage(*facts.layouts, **text, names.defaultLayout);
        facts.deps->record(names.cacheName, read);
        layout = &read;
    }
    if (layout->empty()) return Staleness::Fresh;
    return newerThan(context.stats.modifiedOnce(*layout), moduleTime) ? Staleness::LayoutNewer
                                                                      : Staleness::Fresh;
}

/// The decision on one source.
enum class Decision { Build, UpToDate, Failed };

// Whether the source must be built, with the reason shown by --why.
Decision decide(BuildContext &context, const RouteFacts &facts, const SourceRequest &request,
                const SourceNames &names, std::optional<std::string> *text) {
    const char *shown = request.path.c_str();
    if (context.combined) {
        emitWhy(context.settings.output, shown, "\"combine\" mode requires complete rebuild");
        return Decision::Build;
    }
    if (context.settings.rebuild) {
        emitWhy(context.settings.output, shown, "due to requested rebuild");
        return Decision::Build;
    }
    switch (staleness(context, facts, request, names, context.stats.modified(names.modulePath),
                      text)) {
        case Staleness::Modified:
            emitWhy(context.settings.output, shown, "has been modified");
            return Decision::Build;
        case Staleness::Missing:
            emitWhy(context.settings.output, shown, "%s is missing", names.modulePath.c_str());
            return Decision::Build;
        case Staleness::LayoutNewer:
            return Decision::Build;
        case Staleness::Failed:
            return Decision::Failed;
        case Staleness::Fresh:
            break;
    }
    emitWhy(context.settings.output, shown, "is up to date");
    return Decision::UpToDate;
}

bool writeCombined(CombinedFile &combined, std::string_view data, std::string *error) {
    if (fwrite(data.data(), 1, data.size(), combined.file) != data.size()) {
        *error = sfmt("Cannot write compiled script file %s", combined.path.c_str());
        return false;
    }
    return true;
}

// A C source is compiled as it is; in combined mode its text is appended.
bool takeCSource(BuildContext &context, const SourceRequest &request, const SourceNames &names,
                 std::string *compileSource, std::string *error) {
    *compileSource = request.path;
    if (!context.combined) return true;
    std::optional<std::string> text = ruxReadPathContents(request.path);
    if (!text) {
        *error = sfmt("Cannot read %s", request.path.c_str());
        return false;
    }
    if (!writeCombined(*context.combined, *text, error) ||
        !writeCombined(*context.combined, "\n\n", error))
        return false;
    context.combined->initializers.push_back(
        initializerName(names.appName, request.path, names.cacheName, request.kind));
    return true;
}

// A view or page becomes C: appended to the combined file, or written beside
// its module as the source to compile. The layout it uses is recorded.
bool convertTemplate(BuildContext &context, const SourceRequest &request, const SourceNames &names,
                     std::optional<std::string> *text, std::string *compileSource,
                     std::string *error) {
    const std::string &path = request.path;
    if (!*text) *text = ruxReadPathContents(path);
    if (!*text) {
        *error = sfmt("Cannot read %s", path.c_str());
        return false;
    }
    std::string why;
    Text script = quorBuildScript(request.route, **text, path, names.cacheName,
                                  names.defaultLayout, &why);
    if (!script) {
        *error = sfmt("Cannot build %s, error %s", path.c_str(), why.c_str());
        return false;
    }
    const RouteFacts &facts = context.routeFacts(request.route);
    if (facts.layouts) {
        facts.deps->record(names.cacheName,
                           layoutOfPage(*facts.layouts, **text, names.defaultLayout));
    }
    if (context.combined) {
        if (!writeCombined(*context.combined, *script, error) ||
            !writeCombined(*context.combined, "\n\n", error))
            return false;
        context.combined->initializers.push_back(
            initializerName(names.appName, path, names.cacheName, request.kind));
        return true;
    }
    *compileSource = ruxReplacePathExt(names.modulePath, "c");
    emitTrace(context.settings.output, "Parse", "%s", relative(path).c_str());
    // A new file rather than the old one truncated: ext4 writes a truncated
    // and rewritten file out when it is closed, which a reload would wait for.
    ruxRemovePath(*compileSource);
    if (ruxWritePathContents(*compileSource, *script, 0664) < 0) {
        *error = sfmt("Cannot write compiled script file %s", compileSource->c_str());
        return false;
    }
    return true;
}

// The compile step and, when the route has a link template, the link step.
std::vector<JobStep> moduleSteps(const HttpRoute *route, const std::string &compileText,
                                 const std::string &linkText, bool linkVerbose) {
    std::vector<JobStep> steps;
    steps.push_back({"Compile", compileText, false, routeCompileTemplate(route), false});
    const QuorRoute *quor = route->quorRoute.get();
    if (quor && quor->linkTemplate) {
        steps.push_back({"Link", linkText, linkVerbose, quor->linkTemplate, true});
    }
    return steps;
}

}  // namespace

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

std::string routeAppName(const HttpRoute *route) {
    if (route->quorRoute && !route->quorRoute->appName.empty()) return route->quorRoute->appName;
    return route->host ? route->host->name : std::string();
}

SourceNames sourceNames(const HttpRoute *route, const std::string &path, int kind) {
    return namesFrom(gatherFacts(route), route, path, kind);
}

const RouteFacts &BuildContext::routeFacts(const HttpRoute *route) {
    auto found = routes.find(route);
    if (found != routes.end()) return found->second;
    RouteFacts facts = gatherFacts(route);
    facts.deps = &deps.forCache(facts.cacheDir);
    return routes.emplace(route, std::move(facts)).first->second;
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

PlannedSource planSource(BuildContext &context, const SourceRequest &request) {
    PlannedSource planned;
    const RouteFacts &facts = context.routeFacts(request.route);
    planned.names = namesFrom(facts, request.route, request.path, request.kind);
    const SourceNames &names = planned.names;
    std::optional<std::string> text;
    Decision decision = decide(context, facts, request, names, &text);
    if (decision == Decision::Failed) {
        planned.ok = false;
        planned.error = sfmt("Cannot read %s", request.path.c_str());
    }
    if (decision != Decision::Build) return planned;
    // Made only now: an up-to-date module means the directory exists.
    ruxMakeDir(facts.cacheDir, 0755, true);

    if (context.combined) {
        emitTrace(context.settings.output, "Catenate", "%s", relative(request.path).c_str());
        if (!writeCombined(*context.combined,
                           sfmt("/*\n    Source from %s\n */\n", request.path.c_str()),
                           &planned.error)) {
            planned.ok = false;
            return planned;
        }
    }
    std::string compileSource;
    bool ready = (request.kind & KIND_TEMPLATE)
                     ? convertTemplate(context, request, names, &text, &compileSource,
                                       &planned.error)
                     : takeCSource(context, request, names, &compileSource, &planned.error);
    if (!ready) {
        planned.ok = false;
        return planned;
    }
    if (context.combined) return planned;

    auto job = std::make_unique<SourceJob>();
    job->route = request.route;
    job->shown = relative(request.path);
    job->compileSource = compileSource;
    job->steps = moduleSteps(request.route, relative(compileSource),
                             relative(ruxReplacePathExt(names.modulePath, "")), true);
    job->output = std::make_unique<ModuleOutput>(names.modulePath);
    const QuorRoute *quor = request.route->quorRoute.get();
    bool keepSource = quor && (quor->flags & QUOR_KEEP_SOURCE);
    if (!keepSource && !context.settings.keep && (request.kind & KIND_TEMPLATE))
        job->removeAfter = compileSource;
    planned.job = std::move(job);
    return planned;
}

std::string combinedStaleReason(BuildContext &context, const SourceRequest &request,
                                int64_t moduleTime, bool *failed, std::string *error) {
    const RouteFacts &facts = context.routeFacts(request.route);
    SourceNames names = namesFrom(facts, request.route, request.path, request.kind);
    std::optional<std::string> text;
    switch (staleness(context, facts, request, names, moduleTime, &text)) {
        case Staleness::Fresh:
            return "";
        case Staleness::Modified:
            return "has been modified";
        case Staleness::Missing:
            return "is not in the combined module";
        case Staleness::LayoutNewer:
            return "has a newer layout";
        case Staleness::Failed:
            *failed = true;
            *error = sfmt("Cannot read %s", request.path.c_str());
            return "";
    }
    return "";
}

std::unique_ptr<SourceJob> combinedJob(const HttpRoute *route, const std::string &source,
                                       const std::string &module, const std::string &name) {
    auto job = std::make_unique<SourceJob>();
    job->route = route;
    job->shown = name;
    job->compileSource = source;
    job->steps = moduleSteps(route, name, ruxGetRelPath(ruxReplacePathExt(module, "")), false);
    // What the tool chain leaves beside a combined module stays.
    for (JobStep &step : job->steps) step.link = false;
    job->output = std::make_unique<ModuleOutput>(module);
    return job;
}
