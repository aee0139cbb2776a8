// One application source (controller, view, page, migration or the
// application source) on its way to a loadable module in its route's cache:
// the module's name, whether it is stale and why, page templates converted
// to C, and the compile and link steps that the job pool runs. In combined
// mode the source is appended to the combined C file instead.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compile/build_deps.h"
#include "compile/build_request.h"
#include "compile/ordered_output.h"
#include "compile/run_command.h"
#include "rux/strings.h"

struct HttpRoute;

/// The names one source is built under.
struct SourceNames {
    std::string appName;     // the route's application name
    std::string cacheName;   // kind prefix and digest of "app:relative/path"
    std::string modulePath;  // "<cache>/<cacheName>.so"
    Text defaultLayout;      // layouts/default.quor; null without a layouts directory
};

/// True when a path is absolute and already in normal form: no empty, "."
/// or ".." components and no trailing separator. Such paths are compared
/// and joined as they are, without the general normalization.
bool isNormalAbsolute(std::string_view path);

/// The application name that module names are formed from: the framework's
/// name for the route, else the name of the host the route belongs to.
std::string routeAppName(const HttpRoute *route);

SourceNames sourceNames(const HttpRoute *route, const std::string &path, QuorSourceKind kind);

/// The initialization function that a source of this kind defines.
std::string initializerName(const std::string &appName, const std::string &path,
                            const std::string &cacheName, QuorSourceKind kind);

/// Files besides its sources that a module is built from, known before its
/// compile: the layout each page uses ('l'), or the default layout a page
/// would use were it there ('a'). The compiler names the headers later.
using KnownInputs = std::vector<std::pair<std::string, char>>;

/// The combined C file while the combined build writes it.
struct CombinedFile {
    std::string path;
    FILE *file = nullptr;
    std::vector<std::string> initializers;  // in the order the sources were appended
    KnownInputs inputs;                     // the pages' layouts
};

/// What every source of one route shares in a build, looked up once for the
/// route instead of once per source.
struct RouteFacts {
    std::string appName;
    std::string cacheDir;
    bool cacheIsNormal = false;  // an absolute path in normal form
    bool homeIsNormal = false;
    Text layouts;               // the layouts directory; null without one
    Text defaultLayout;         // layouts/default.quor; null without a layouts directory
    BuildRecords *records = nullptr;  // what the modules of the route's cache were built from
    // Of the route's commands (buildCommandDigest), then ".<digest>" of the
    // text of each of the tool's headers (toolHeaders) in turn.
    std::string digest;
};

/// What every source of one build shares: its settings, the file system's
/// times, the module records and each route's facts.
struct BuildContext {
    BuildSettings settings;
    StatCache stats;  // the real times, unless the settings name a clock
    RecordSet records;
    CombinedFile *combined = nullptr;  // set while a combined file is written
    std::map<const HttpRoute *, RouteFacts> routes;
    OrderedOutput *output = nullptr;  // where lines go; null: printed at once
    size_t order = 0;                 // the source being decided, in build order

    /// Where the build's decisions take file times from.
    RuxFileClock &clock() { return settings.clock ? *settings.clock : stats; }
    /// The same, each looked up afresh (not through directory handles
    /// opened before): for what a job checks once its commands ran.
    RuxFileClock &freshClock() { return settings.clock ? *settings.clock : ruxSystemFileClock(); }
    /// The facts of a route, gathered the first time it is asked for.
    const RouteFacts &routeFacts(const HttpRoute *route);
    /// When this build started building, by the file system's clock: taken
    /// before the first source to build is read, so any later edit of an
    /// input is stamped at or after it.
    int64_t startTime(const std::string &cacheDir);
    /// A progress line or a --why line of the source being decided.
    void trace(const char *tag, const std::string &message);
    void why(const std::string &path, const std::string &message);

  private:
    int64_t started_ = -1;
    std::string toolDigest_;  // ".<digest>" of each of the tool's headers; empty until asked
};

/// What a job's module is recorded with once it is installed.
struct JobRecord {
    BuildRecords *records = nullptr;  // null: nothing is recorded
    std::string cacheName;
    std::string digest;
    int64_t started = -1;
    std::vector<std::string> sources;  // whose edits since `started` leave the module stale
    KnownInputs inputs;                // known before the compile
    std::string depfile;               // the compiler's list of what it read; empty without one
    RuxFileClock *clock = nullptr;     // the build's file times, looked up afresh
};

/// One command of a source's job and the progress line shown as it starts.
struct JobStep {
    const char *tag;
    std::string text;
    bool verboseOnly;  // the line of a single source's link step
    Text templ;
    bool link;  // the object file goes once it succeeded
};

/// The commands that make one source's module and what follows their
/// success: installing the module and removing the generated C source.
struct SourceJob {
    const HttpRoute *route = nullptr;
    std::string shown;  // the source as progress names it
    std::string compileSource;
    std::vector<JobStep> steps;
    std::unique_ptr<ModuleOutput> output;
    std::string removeAfter;  // generated C source deleted after success; empty to keep
    JobRecord record;
};

/// Records what the job's installed module was built from (the compiler's
/// list of headers included) and removes the dependency file. True when a
/// source or input changed while it was built, so that the module is stale
/// already.
bool recordModule(SourceJob &job, const std::string &moduleFile);
/// True when a source or known input of a job changed since it started (a
/// failed job: its failure may come from a half-written file).
bool changedSinceStart(const JobRecord &record);

/// A source after its decision: failed (with the message), up to date or
/// appended (no job), or a job to run.
struct PlannedSource {
    bool ok = true;
    std::string error;
    SourceNames names;
    std::unique_ptr<SourceJob> job;
    std::vector<std::string> inputs;  // of a failed source: the layout it looked for
};

/// Decides (printing the --why line) and prepares one source: converts a
/// page to C (the "Parse" step) and forms its job; or, with a combined file
/// open, appends the source to it.
PlannedSource planSource(BuildContext &context, const SourceRequest &request);

/// Why the combined module `name` of the route is stale, "" when it is up
/// to date: judged as a single source's module, every source its own.
std::string combinedStaleReason(BuildContext &context, const HttpRoute *route,
                                const std::string &name, const std::string &module,
                                const std::vector<std::string> &sources);

/// Why the executable recorded as `name` in the route's cache is stale, ""
/// when it is up to date: judged as a module built under `digest` from the
/// sources, with the inputs its record names (headers, layouts, the
/// libraries it was linked with).
std::string executableStaleReason(BuildContext &context, const HttpRoute *route,
                                  const std::string &name, const std::string &executable,
                                  const std::vector<std::string> &sources, const std::string &digest);

/// The job of a combined module: compile and link the combined C file.
std::unique_ptr<SourceJob> combinedJob(BuildContext &context, const HttpRoute *route,
                                       const std::string &source, const std::string &module,
                                       const std::string &name, std::vector<std::string> sources,
                                       KnownInputs inputs);

/// The files besides the source that a recorded module depends on (its
/// headers and layouts, and a layout that must stay absent), for the serve
/// command's watch; empty without a record.
std::vector<std::string> recordedInputs(BuildContext &context, const HttpRoute *route,
                                        const std::string &cacheName);
