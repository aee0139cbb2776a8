// The request handler's shared state, for the handler's own files: the served
// routes, one entry per module source (controller, application source, page)
// with the module it runs from now, and the locks that guard them.
//
// Locking: `table` (shared for lookups and timestamp checks, exclusive while
// a module's initialization function registers actions or an entry changes)
// guards the entries' module fields and the routes' action maps; `build`
// makes provider calls and loads one at a time. No lock is held while an
// action runs: the request holds a reference to the module instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/handler.h"
#include "quor/file_watch.h"
#include "quor/handler_files.h"
#include "quor/module_closer.h"
#include "rux/module.h"
#include "rux/read_mostly_mutex.h"

/// A loaded module. It is closed when the last request running it lets go,
/// unless something it registered may still point into it.
struct LoadedModule {
    ~LoadedModule();
    std::unique_ptr<RuxModule> module;
    std::string built;              // the module file the tool built (a copy was loaded)
    int64_t modified = -1;          // that file's modification time when it was copied
    std::vector<std::string> keys;  // action keys its initialization function registered
    bool keepOpen = false;
    // The removed copy it was loaded from, still open for reading its
    // debugging information (a fault's backtrace); -1 when not open.
    std::string loadedFrom;
    int debugFile = -1;
};

/// A file whose modification time decides whether a module is stale.
struct FileStamp {
    std::string path;
    int64_t modified = -1;  // -1 when the file was missing
};

/// One source and the module it runs from now.
struct ModuleEntry {
    HttpRoute *route = nullptr;
    std::string source;
    QuorSourceKind kind = QuorSourceKind::Page;
    // Guarded by QuorHandler::table.
    std::shared_ptr<LoadedModule> current;
    std::vector<FileStamp> stamps;  // the source, its other inputs and the module, as last seen
    // Built by the serving process before its workers were forked, for
    // each worker to load (guarded by QuorHandler::build).
    std::unique_ptr<QuorModuleRef> built;
    std::vector<FileStamp> builtStamps;
    bool failed = false;            // its last build or load failed
    bool missing = false;           // its source was gone at the last check
    std::string error;              // why it failed: the build's text or the loader's
    // Set under QuorHandler::build.
    std::atomic<bool> tried{false};
    std::atomic<int64_t> checkedAt{0};  // steady-clock milliseconds of the last timestamp check
    // The watch generation its stamps were last compared in; 0 for never
    // (or when some stamp's directory is not watched).
    std::atomic<uint64_t> checkedGeneration{0};
};

/// A served route and what the handler works out for it once.
struct ServedRoute {
    HttpRoute *route = nullptr;
    std::string prefix;                   // "/blog"; "" for the root
    std::string realDocuments;            // canonical documents directory; "" when absent
    std::string realViews;                // canonical views directory; "" when absent
    std::string realLayouts;              // canonical layouts directory; "" when absent
    std::vector<std::string> extensions;  // page extensions, "quor" unless configured
};

using ActionKey = std::pair<const HttpRoute *, std::string>;

/// Orders action keys as std::pair does, and finds one by a view of its
/// path, so that a request's lookup copies nothing.
struct ActionKeyLess {
    using is_transparent = void;
    using View = std::pair<const HttpRoute *, std::string_view>;
    static View view(const ActionKey &key) { return {key.first, key.second}; }
    static View view(const View &key) { return key; }
    template <class A, class B>
    bool operator()(const A &a, const B &b) const {
        return view(a) < view(b);
    }
};

struct QuorHandler {
    ~QuorHandler();

    std::weak_ptr<QuorHandler> self;  // for what outlives a request (the reload streams)

    uint64_t serial = 0;  // this handler's number among those made in the process, from 1
    QuorServeSettings settings;
    std::vector<ServedRoute> routes;  // longest prefix first
    RuxReadMostlyMutex table;
    // By route and source path: routes that share a folder each load its
    // sources, so that each has the actions under its own prefix.
    std::map<ActionKey, std::unique_ptr<ModuleEntry>> entries;
    std::map<ActionKey, ModuleEntry *, ActionKeyLess> owners;  // action keys that entries own
    std::map<ActionKey, ModuleEntry *> failedPrefixes;  // "/post" of a controller that never loaded
    std::map<std::string, int64_t> controllerDirs;      // modification time when last listed
    std::vector<std::shared_ptr<LoadedModule>> modules;  // modules kept open for the whole run
    QuorFileCache files;  // small static files
    QuorFileWatch watch;  // changes to the entries' files (development)
    std::mutex build;
    unsigned copies = 0;  // private copies made so far (guarded by build)
    // Last, so that it is the first to go: replaced modules still waiting
    // to close are closed before the rest of the handler.
    QuorModuleCloser closer;
};

/// The entry of `source`, made when there is none yet.
ModuleEntry &quorEntryFor(QuorHandler &handler, HttpRoute *route, const std::string &source,
                          QuorSourceKind kind);

/// Makes the entry's module current before a request runs it: built and
/// loaded on first use; in development (settings.recheckMs 0) rebuilt and
/// reloaded when the source, an input or the module file changed.
void quorFreshen(QuorHandler &handler, ModuleEntry &entry);

/// Whether the entry's module stays as it is for the rest of the run: it was
/// built (or tried) already, and modules are loaded once (release mode).
bool quorSettled(const QuorHandler &handler, const ModuleEntry &entry);

/// The clock of the handler's file times: its settings' or the file system's.
RuxFileClock &quorFileClock(const QuorHandler &handler);

/// Builds and loads the entry's module at once (at start), or loads what
/// quorBuildEntry built. False when it failed.
bool quorLoadEntry(QuorHandler &handler, ModuleEntry &entry);

/// Builds the entry's module without loading it (a failure is recorded as
/// for a load). False when it failed.
bool quorBuildEntry(QuorHandler &handler, ModuleEntry &entry);

/// What serves a page: the entry of the page or controller that answers
/// `request`'s path (null for a static file, an action registered outside
/// the handler, or nothing), and the canonical documents directory of its
/// route ("" when none). Makes a page's entry when there is none yet.
struct QuorPageSources {
    ModuleEntry *entry = nullptr;
    std::string documents;
    std::vector<std::string> extensions;  // of the route's pages
};
QuorPageSources quorPageSources(QuorHandler &handler, const HttpRequest &request);
