// One source to one module: names, the rebuild decision and its reason, page
// conversion, and the job of compile and link steps.
#include "compile/build_source.h"

#include <algorithm>

#include "compile/depfile.h"
#include "state/output.h"
#include "http/host.h"
#include "http/route.h"
#include "quor/route.h"
#include "quor/page_compiler.h"
#include "rux/digest.h"
#include "rux/files.h"
#include "rux/paths.h"

namespace {

// Decides whether a source must be built and prepares the work that turns it into a module.
// planSource names the module, lets judge compare its record with the file times, and for a stale
// one takes the C source or converts the template, then returns a job; in combined mode it appends
// the text to one shared file, which combinedJob later builds. BuildContext keeps the facts of a
// route and one start time for its sources. That time must be taken before a source is read,
// because recordModule stores it and the next judge measures the inputs against it.
const char *cachePrefix(QuorSourceKind kind) {
    switch (kind) {
        case QuorSourceKind::Controller:
            return "controller_";
        case QuorSourceKind::View:
        case QuorSourceKind::Page:
            return "view_";
        case QuorSourceKind::Migration:
            return "migration_";
        case QuorSourceKind::App:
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
    // For the home /srv/app, the path /srv/app/src/a.c gives src/a.c. /srv/apple/a.c starts with
    // the same letters but has an l where the slash must be, so it takes the general way. The view
    // points into path or into general, and both must outlive it.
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

// The hashed key is the app name, a colon and the path below the home, for example
// blog:controllers/post.c. With the same app name, a tree moved to another home thus keeps its
// cache names, while equal paths in apps of different names get different keys.
SourceNames namesFrom(const RouteFacts &facts, const HttpRoute *route, const std::string &path,
                      QuorSourceKind kind) {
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

// The layout a page names with <%@ layout "name" %> (read as the page
// compiler reads the directive), else the route's default, in a route whose
// layouts directory is `layouts`; empty when the page asks for none.
std::string layoutOfPage(const std::string &layouts, const std::string &text,
                         const Text &defaultLayout) {
    size_t at = 0;
    while ((at = text.find("<%@", at)) != std::string::npos) {
        size_t end = text.find("%>", at + 3);
        std::string body = strim(std::string_view(text).substr(at + 3, end == std::string::npos
                                                                            ? std::string::npos
                                                                            : end - at - 3),
                                 " \t\r\n", STRIM_BOTH);
        at = end == std::string::npos ? text.size() : end;
        if (!body.starts_with("layout")) continue;
        std::string rest = strim(std::string_view(body).substr(6), " \t\r\n", STRIM_BOTH);
        // The size test keeps a single quote mark from counting as both ends. A layout directive
        // without a quoted name is passed over, so the first well-formed one decides: layout
        // "blog.quor" gives blog.quor in the layouts directory.
        if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') continue;
        std::string name = rest.substr(1, rest.size() - 2);
        // An empty name asks for no layout, unlike a page without the directive, which gets the
        // default below.
        if (name.empty()) return "";
        return ruxJoinPath(layouts, name);
    }
    return defaultLayout.value_or("");
}

/// Why a module is stale, or that it is not.
struct Verdict {
    enum Kind { Fresh, Missing, NoRecord, Command, Modified, InputModified, InputMissing, InputAppeared };
    Kind kind = Fresh;
    // For Modified this is the source; for the three Input kinds it is the path of the input.
    // Missing, NoRecord and Command leave it empty.
    std::string input;  // the input it names
    char inputKind = 'h';
};

const char *inputWord(char kind) {
    if (kind == 'f') return "library";
    return kind == 'h' ? "header" : "layout";
}

std::string reasonText(const Verdict &verdict, const std::string &module) {
    switch (verdict.kind) {
        case Verdict::Fresh:
            return "is up to date";
        case Verdict::Missing:
            return sfmt("%s is missing", module.c_str());
        case Verdict::NoRecord:
            return "has no record of what its module was built from";
        case Verdict::Command:
            return "was built with another command";
        case Verdict::Modified:
            return "has been modified";
        case Verdict::InputModified:
            return sfmt("its %s %s has been modified", inputWord(verdict.inputKind), verdict.input.c_str());
        case Verdict::InputMissing:
            return sfmt("its %s %s is missing", inputWord(verdict.inputKind), verdict.input.c_str());
        case Verdict::InputAppeared:
            return sfmt("the layout %s has appeared", verdict.input.c_str());
    }
    return "";
}

// Whether a recorded module is stale: built under another command, or a
// source or input changed since its build started (the same instant
// included: the file system's clock may not have moved on), or an input is
// gone, or a layout that was absent has appeared.
Verdict judge(BuildContext &context, const RouteFacts &facts, const std::string &cacheName,
              int64_t moduleTime, const std::vector<std::string> &sources,
              const std::string &digest) {
    Verdict verdict;
    if (moduleTime < 0) {
        verdict.kind = Verdict::Missing;
        return verdict;
    }
    const ModuleRecord *record = facts.records->find(cacheName);
    // A module whose time differs from the recorded one was replaced or touched since, so the
    // record no longer tells what it was built from.
    if (!record || record->moduleTime != moduleTime) {
        verdict.kind = Verdict::NoRecord;
        return verdict;
    }
    if (record->digest != digest) {
        // The same command with another text of one of the tool's headers
        // names that header.
        std::vector<std::string> was = ssplitAll(record->digest, ".");
        std::vector<std::string> now = ssplitAll(digest, ".");
        std::vector<std::string> headers = toolHeaders();
        verdict.kind = Verdict::Command;
        // routeFacts joins the command digest and one digest per tool header with dots. With two
        // headers, 9f.11.22 against 9f.11.33 has an equal first part and differs at i = 2, so
        // headers[1] is named. A different command or another number of headers stays Command.
        if (was.size() == now.size() && was.size() == headers.size() + 1 && was[0] == now[0]) {
            for (size_t i = 1; i < was.size(); i++) {
                if (was[i] == now[i]) continue;
                verdict.kind = Verdict::InputModified;
                verdict.input = headers[i - 1];
                verdict.inputKind = 'h';
                break;
            }
        }
        return verdict;
    }
    for (const std::string &source : sources) {
        int64_t time = context.clock().modified(source);
        // With a start of 100, a source time of 99 is fresh, and 100 or 101 is stale. A source
        // that is gone has a negative time and counts as modified too.
        if (time < 0 || time >= record->started) {
            verdict.kind = Verdict::Modified;
            verdict.input = source;
            return verdict;
        }
    }
    for (const ModuleInput &input : record->inputs) {
        int64_t time = facts.records->modified(input.path, context.clock());
        Verdict::Kind kind = Verdict::Fresh;
        // For an absent layout the test is turned round: being there at all makes the module
        // stale, whatever its time.
        if (input.kind == 'a') {
            if (time >= 0) kind = Verdict::InputAppeared;
        } else if (time < 0) {
            kind = Verdict::InputMissing;
        } else if (time >= record->started) {
            kind = Verdict::InputModified;
        }
        if (kind != Verdict::Fresh) {
            verdict.kind = kind;
            verdict.input = facts.records->path(input.path);
            verdict.inputKind = input.kind;
            return verdict;
        }
    }
    return verdict;
}

// Whether the source must be built, with the reason shown by --why.
bool decide(BuildContext &context, const RouteFacts &facts, const SourceRequest &request,
            const SourceNames &names) {
    const std::string &shown = request.path;
    // A source skipped as up to date would be lacking from the combined file, so this test comes
    // before any comparison of times.
    if (context.combined) {
        context.why(shown, "\"combine\" mode requires complete rebuild");
        return true;
    }
    if (context.settings.rebuild) {
        context.why(shown, "due to requested rebuild");
        return true;
    }
    Verdict verdict = judge(context, facts, names.cacheName, context.clock().modified(names.modulePath),
                            {request.path}, facts.digest);
    context.why(shown, reasonText(verdict, names.modulePath));
    return verdict.kind != Verdict::Fresh;
}

// The layout inputs of a page: the layout it uses, or the default layout
// that it would use were it there.
void addLayoutInput(const RouteFacts &facts, const std::string &text, KnownInputs *inputs) {
    if (!facts.layouts) return;
    std::string layout = layoutOfPage(*facts.layouts, text, facts.defaultLayout);
    if (layout.empty()) return;
    // Only the default path can be recorded as absent; a named layout that is not there is
    // recorded as l, which judge would call missing. Comparing paths means a page that names
    // default.quor itself is treated like one that falls back to it.
    bool absent = facts.defaultLayout && layout == *facts.defaultLayout &&
                  !ruxPathExists(layout, RUX_PATH_EXISTS);
    inputs->emplace_back(layout, absent ? 'a' : 'l');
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
    // The blank lines keep a source without a final line end from running into the next one.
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
                     KnownInputs *inputs, std::string *error) {
    const std::string &path = request.path;
    if (!*text) *text = ruxReadPathContents(path);
    if (!*text) {
        *error = sfmt("Cannot read %s", path.c_str());
        return false;
    }
    // Known before the conversion, so that a page that fails for want of its
    // layout still names it.
    addLayoutInput(context.routeFacts(request.route), **text,
                   context.combined ? &context.combined->inputs : inputs);
    std::string why;
    Text script = quorBuildScript(request.route, **text, path, names.cacheName,
                                  names.defaultLayout, &why);
    if (!script) {
        *error = sfmt("Cannot build %s, error %s", path.c_str(), why.c_str());
        return false;
    }
    // Combined mode ends here with compileSource left empty, as the page has no C file or job of
    // its own.
    if (context.combined) {
        if (!writeCombined(*context.combined, *script, error) ||
            !writeCombined(*context.combined, "\n\n", error))
            return false;
        context.combined->initializers.push_back(
            initializerName(names.appName, path, names.cacheName, request.kind));
        return true;
    }
    *compileSource = ruxReplacePathExt(names.modulePath, "c");
    context.trace("Parse", relative(path));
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

// /a/b passes. The root alone, /a/, /a//b, /a/./b and /a/../b do not, and neither does a relative
// path. Symbolic links are not looked at: this judges the text only.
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

// The name set for the route goes before the host's name. With neither the result is empty, and
// the cache key then starts with the colon.
std::string routeAppName(const HttpRoute *route) {
    if (route->quorRoute && !route->quorRoute->appName.empty()) return route->quorRoute->appName;
    return route->host ? route->host->name : std::string();
}

// Goes through namesFrom as planSource does, so both give the same module path for a source; the
// facts are gathered anew on each call.
SourceNames sourceNames(const HttpRoute *route, const std::string &path, QuorSourceKind kind) {
    return namesFrom(gatherFacts(route), route, path, kind);
}

const RouteFacts &BuildContext::routeFacts(const HttpRoute *route) {
    auto found = routes.find(route);
    if (found != routes.end()) return found->second;
    RouteFacts facts = gatherFacts(route);
    facts.records = &records.forCache(facts.cacheDir);
    // Shared by all routes of this context. The order of toolHeaders is kept, since judge finds a
    // header by its position. A header that cannot be read is digested as "-", so its appearance
    // later changes the digest.
    if (toolDigest_.empty()) {
        for (const std::string &header : toolHeaders())
            toolDigest_ += "." + textDigest(ruxReadPathContents(header).value_or("-"));
    }
    facts.digest = buildCommandDigest(route, settings.optimized) + toolDigest_;
    return routes.emplace(route, std::move(facts)).first->second;
}

int64_t BuildContext::startTime(const std::string &cacheDir) {
    // One time serves all sources of this context, and later calls do not look at their directory.
    // For a source read later the time is merely too early, which can cause an extra rebuild but
    // does not hide an edit.
    if (started_ < 0) started_ = clock().now(cacheDir);
    return started_;
}

void BuildContext::trace(const char *tag, const std::string &message) {
    std::string text = progressLineText(settings.output, tag, message);
    if (output) {
        output->add(order, stdout, std::move(text));
    } else {
        writeOutput(stdout, text);
    }
}

void BuildContext::why(const std::string &path, const std::string &message) {
    std::string text = whyLineText(settings.output, path, message);
    if (output) {
        output->add(order, stdout, std::move(text));
    } else {
        writeOutput(stdout, text);
    }
}

// For the app blog, a controller src/post.c gives quor_controller_blog_post, or
// quor_controller_post when the app has no name. An app source ignores its path, and views and
// pages use the cache name, which convertTemplate also hands to quorBuildScript.
std::string initializerName(const std::string &appName, const std::string &path,
                            const std::string &cacheName, QuorSourceKind kind) {
    std::string base = ruxReplacePathExt(ruxGetPathBase(path), "");
    switch (kind) {
        case QuorSourceKind::Controller:
        case QuorSourceKind::Migration:
            if (appName.empty()) return sfmt("quor_controller_%s", base.c_str());
            return sfmt("quor_controller_%s_%s", appName.c_str(), base.c_str());
        case QuorSourceKind::App:
            return sfmt("quor_app_%s", appName.c_str());
        default:
            return sfmt("quor_%s", cacheName.c_str());
    }
}

// A result without a job is either up to date, appended to the combined file, or failed with ok
// false and an error. Only a stale source outside combined mode comes back with a job.
PlannedSource planSource(BuildContext &context, const SourceRequest &request) {
    PlannedSource planned;
    const RouteFacts &facts = context.routeFacts(request.route);
    planned.names = namesFrom(facts, request.route, request.path, request.kind);
    const SourceNames &names = planned.names;
    if (!decide(context, facts, request, names)) return planned;
    // Made only now: an up-to-date module means the directory exists.
    ruxMakeDir(facts.cacheDir, 0755, true);
    // Taken after the directory is made, since the clock is asked there, and before the source is
    // read, so an edit made during the conversion or compile has a time at or after it.
    int64_t started = context.startTime(facts.cacheDir);

    if (context.combined) {
        context.trace("Catenate", relative(request.path));
        if (!writeCombined(*context.combined,
                           sfmt("/*\n    Source from %s\n */\n", request.path.c_str()),
                           &planned.error)) {
            planned.ok = false;
            return planned;
        }
    }
    std::optional<std::string> text;
    std::string compileSource;
    KnownInputs inputs;
    bool ready = quorIsTemplate(request.kind)
                     ? convertTemplate(context, request, names, &text, &compileSource, &inputs,
                                       &planned.error)
                     : takeCSource(context, request, names, &compileSource, &planned.error);
    if (!ready) {
        planned.ok = false;
        // Handed back without a record, so the caller still learns which layout a failed page
        // depends on. In combined mode this list is empty, as the layout went to the combined
        // file's inputs.
        for (auto &[path, kind] : inputs) planned.inputs.push_back(std::move(path));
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
    // A C source is compiled from where it stands, so compileSource is then the request's own file
    // and must not be removed; only C generated from a template may go.
    if (!keepSource && !context.settings.keep && quorIsTemplate(request.kind))
        job->removeAfter = compileSource;
    job->record = {facts.records, names.cacheName, facts.digest, started, {request.path},
                   std::move(inputs), "", &context.freshClock()};
    planned.job = std::move(job);
    return planned;
}

namespace {

// The time of a known input that counts as changed since `started`: stale
// when it is not as the build left it.
bool inputChanged(RuxFileClock &clock, const std::string &path, char kind, int64_t started) {
    int64_t time = clock.modified(path);
    if (kind == 'a') return time >= 0;
    return time < 0 || time >= started;
}

}  // namespace

// Looks at the sources and at the inputs known before the compiler ran. The headers it read are
// listed in the depfile, so recordModule checks those itself.
bool changedSinceStart(const JobRecord &record) {
    for (const std::string &source : record.sources) {
        // The kind s is not one that gets recorded: it merely selects the ordinary test, gone or
        // changed since the start.
        if (inputChanged(*record.clock, source, 's', record.started)) return true;
    }
    for (const auto &[path, kind] : record.inputs) {
        if (inputChanged(*record.clock, path, kind, record.started)) return true;
    }
    return false;
}

bool recordModule(SourceJob &job, const std::string &moduleFile) {
    JobRecord &record = job.record;
    KnownInputs inputs = record.inputs;
    if (!record.depfile.empty()) {
        if (std::optional<std::string> listed = ruxReadPathContents(record.depfile)) {
            // Read once for the process, so the base for depfile names is the directory that was
            // current at the first call.
            static const std::string base = ruxGetCurrentPath();
            for (std::string &path : parseDepfile(*listed, base)) {
                // The source itself is judged as the source.
                if (path == job.compileSource ||
                    std::find(record.sources.begin(), record.sources.end(), path) !=
                        record.sources.end())
                    continue;
                // For a page the skipped file is the generated C. Recorded as a header it would be
                // missing once removed after the build, and the page would be rebuilt each time.
                inputs.emplace_back(std::move(path), 'h');
            }
        }
        ruxRemovePath(record.depfile);
    }
    bool changed = changedSinceStart(record);
    for (const auto &[path, kind] : inputs) {
        if (kind == 'h' && inputChanged(*record.clock, path, kind, record.started)) changed = true;
    }
    if (!record.records) return changed;
    ModuleRecord entry;
    // judge compares this time for equality with the module's, so the file must keep it if it is
    // moved into place afterwards.
    entry.moduleTime = record.clock->modified(moduleFile);
    entry.started = record.started;
    entry.digest = record.digest;
    // A module whose time cannot be read gets no record, and is built again.
    if (entry.moduleTime >= 0) record.records->record(record.cacheName, std::move(entry), inputs);
    // The record is stored even when something changed: the start time in it is no later than that
    // edit, so the next judge finds the module stale.
    return changed;
}

std::string combinedStaleReason(BuildContext &context, const HttpRoute *route,
                                const std::string &name, const std::string &module,
                                const std::vector<std::string> &sources) {
    const RouteFacts &facts = context.routeFacts(route);
    Verdict verdict = judge(context, facts, name, context.clock().modified(module), sources, facts.digest);
    if (verdict.kind == Verdict::Fresh) return "";
    if (verdict.kind == Verdict::Missing) return "is not in the combined module";
    return reasonText(verdict, module);
}

// An executable has its own command, so the caller gives the digest to compare instead of the
// route's. A modified source is named, since there may be several.
std::string executableStaleReason(BuildContext &context, const HttpRoute *route,
                                  const std::string &name, const std::string &executable,
                                  const std::vector<std::string> &sources, const std::string &digest) {
    const RouteFacts &facts = context.routeFacts(route);
    Verdict verdict = judge(context, facts, name, context.clock().modified(executable), sources, digest);
    switch (verdict.kind) {
        case Verdict::Fresh:
            return "";
        case Verdict::Missing:
            return "is missing";
        case Verdict::NoRecord:
            return "has no record of what it was linked from";
        case Verdict::Modified:
            return sfmt("its source %s has been modified", relative(verdict.input).c_str());
        default:
            return reasonText(verdict, executable);
    }
}

// The record lists the sources given by the caller, not the combined file, which recordModule
// leaves out as the job's own compile source.
std::unique_ptr<SourceJob> combinedJob(BuildContext &context, const HttpRoute *route,
                                       const std::string &source, const std::string &module,
                                       const std::string &name, std::vector<std::string> sources,
                                       KnownInputs inputs) {
    const RouteFacts &facts = context.routeFacts(route);
    auto job = std::make_unique<SourceJob>();
    job->route = route;
    job->shown = name;
    job->compileSource = source;
    job->steps = moduleSteps(route, name, ruxGetRelPath(ruxReplacePathExt(module, "")), false);
    // What the tool chain leaves beside a combined module stays.
    for (JobStep &step : job->steps) step.link = false;
    job->output = std::make_unique<ModuleOutput>(module);
    // startTime gives back the time planSource took before the sources were catenated, provided
    // the same context is used. An edit made between catenating and compiling therefore shows as a
    // change.
    job->record = {facts.records, name, facts.digest, context.startTime(facts.cacheDir),
                   std::move(sources), std::move(inputs), "", &context.freshClock()};
    return job;
}

// Gives the paths in recorded order, or none without a record. A layout recorded as absent is
// among them, so a path here need not exist.
std::vector<std::string> recordedInputs(BuildContext &context, const HttpRoute *route,
                                        const std::string &cacheName) {
    const RouteFacts &facts = context.routeFacts(route);
    std::vector<std::string> paths;
    if (const ModuleRecord *record = facts.records->find(cacheName)) {
        for (const ModuleInput &input : record->inputs) paths.push_back(facts.records->path(input.path));
    }
    return paths;
}
