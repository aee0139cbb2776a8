// Module entries of the request handler: building a source through the
// tool's provider, loading the result from a private copy, swapping the
// actions of the old module for the new one's, and the development check of
// modification times before each request.
//
// A module file keeps its name when it is rebuilt, and the dynamic loader
// hands back an already loaded module for a name it knows, so each module is
// loaded from a private copy with a name of its own (removed as soon as it is
// open). The old module is closed once the last request running it is done,
// on the handler's closing thread rather than the request that replaced it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "http/route.h"
#include "quor/handler_fault.h"
#include "quor/handler_state.h"
#include "quor/route.h"
#include "rux/file_clock.h"
#include "rux/log.h"
#include "rux/paths.h"

namespace {

// The stamp of a source that changed while its module was built: no file
// has it, so the next check builds again.
constexpr int64_t kChangedWhileBuilt = -2;

const char *kindName(QuorSourceKind kind) {
    switch (kind) {
        case QuorSourceKind::Controller:
            return "controller";
        case QuorSourceKind::App:
            return "application source";
        case QuorSourceKind::Page:
        case QuorSourceKind::View:  // the handler asks for none of these two
        case QuorSourceKind::Migration:
            break;
    }
    return "page";
}

// The keys whose action was added or replaced between the two maps.
std::vector<std::string> changedKeys(const QuorActionMap &before, const QuorActionMap &after) {
    std::vector<std::string> keys;
    for (const auto &[key, action] : after) {
        auto it = before.find(key);
        if (it == before.end() || it->second != action) keys.push_back(key);
    }
    return keys;
}

// A copy of a built module under a name the loader has not seen.
Text privateCopy(QuorHandler &handler, const std::string &built, std::string *error) {
    std::string copy =
        ruxJoinPath(ruxGetPathParent(built), sfmt(".%s.%d.%u", ruxGetPathBase(built).c_str(),
                                                  static_cast<int>(getpid()), ++handler.copies));
    std::error_code ec;
    std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = sfmt("Cannot copy %s: %s", built.c_str(), ec.message().c_str());
        return std::nullopt;
    }
    return copy;
}

// The files whose change makes the entry's module stale, the module last.
// Pages depend on their layouts as well, unless the provider named inputs.
std::vector<FileStamp> inputStamps(const QuorHandler &handler, const ModuleEntry &entry,
                                   const QuorModuleRef &ref) {
    std::vector<std::string> paths = {entry.source};
    if (!ref.inputs.empty()) {
        paths.insert(paths.end(), ref.inputs.begin(), ref.inputs.end());
    } else if (entry.kind == QuorSourceKind::Page) {
        if (Text layouts = httpGetDir(entry.route, "LAYOUTS")) {
            for (const std::string &file : ruxGetPathFiles(*layouts, RUX_FILES_NO_DIRS)) {
                paths.push_back(file);
            }
        }
    }
    std::vector<FileStamp> stamps;
    RuxFileClock &clock = quorFileClock(handler);
    for (const std::string &path : paths) stamps.push_back({path, clock.modified(path)});
    return stamps;
}

// After a build (also a failed one), the inputs it named are stamped; the
// source keeps its stamp from before the build, and one that changed
// meanwhile is asked for again.
void restampInputs(const QuorHandler &handler, const ModuleEntry &entry, const QuorModuleRef &ref,
                   std::vector<FileStamp> *stamps) {
    if (!ref.inputs.empty()) {
        FileStamp source = stamps->front();
        *stamps = inputStamps(handler, entry, ref);
        stamps->front() = source;
    }
    if (ref.changedWhileBuilt) stamps->front().modified = kChangedWhileBuilt;
}

bool stampsChanged(const QuorHandler &handler, const std::vector<FileStamp> &stamps) {
    RuxFileClock &clock = quorFileClock(handler);
    for (const FileStamp &stamp : stamps) {
        if (clock.modified(stamp.path) != stamp.modified) return true;
    }
    return false;
}

// Records a failure; the module the entry ran from stays open (requests get
// the error until the source builds again). Called with `table` held.
void markFailed(ModuleEntry &entry, std::string error, std::vector<FileStamp> stamps) {
    entry.failed = true;
    entry.missing = false;
    entry.error = std::move(error);
    entry.stamps = std::move(stamps);
}

// Loads a new module for the entry, whose actions then replace those of the
// module it ran from. Called with `build` held.
void loadModule(QuorHandler &handler, ModuleEntry &entry, const QuorModuleRef &ref,
                std::vector<FileStamp> stamps) {
    std::string error;
    // A module linked into the executable (no path) is not a file to copy.
    Text copy = ref.path.empty() ? Text("") : privateCopy(handler, ref.path, &error);
    if (!copy) {
        ruxLogProc("", 0, "Cannot load %s %s: %s", kindName(entry.kind), entry.source.c_str(),
                   error.c_str());
        std::unique_lock lock(handler.table);
        markFailed(entry, error, std::move(stamps));
        return;
    }
    auto module = std::make_shared<LoadedModule>();
    module->module = ruxCreateModule(ruxGetPathBase(entry.source), *copy, ref.entry, entry.route);
    module->built = ref.path;
    module->modified = stamps.back().modified;
    module->loadedFrom = *copy;
    module->debugFile = open(copy->c_str(), O_RDONLY | O_CLOEXEC);
    if (module->debugFile >= 0) ruxAddDebugFile(*copy, module->debugFile);
    std::shared_ptr<LoadedModule> previous;
    int rc = -1;
    RuxFault fault;
    bool faulted = false;
    // An initialization that faulted in another worker would fault here
    // too: it stays failed until the module is built anew.
    const uint64_t identity = quorModuleIdentity(ref.path, module->modified);
    std::vector<std::string> faultedKeys;  // what it had registered when it faulted
    const bool faultedBefore = quorInitFaulted(identity, &faultedKeys);
    {
        std::unique_lock lock(handler.table);
        if (!entry.route->quorRoute) entry.route->quorRoute = std::make_shared<QuorRoute>();
        auto &actions = entry.route->quorRoute->actions;
        QuorActionMap before = actions;
        // The initialization function is application code: a fault in it
        // fails the load (and retires the process), with the lock let go.
        if (faultedBefore) {
            error = "its initialization faulted; it is not run again until it is built anew";
        } else if (quorLoaderHeld()) {
            error = "this worker can load no module after a fault in the loader; it is replaced";
        } else if (!ruxRunGuarded([&] { rc = ruxLoadModule(*module->module, &error); }, &fault)) {
            faulted = true;
            rc = -1;
            error = sfmt("its initialization faulted: %s", ruxFaultName(fault));
            // No handle yet: it faulted in a constructor the loader ran.
            if (!module->module->handle && !ref.path.empty()) {
                fault.inLoader = true;
                quorMarkLoaderHeld();
            }
        }
        module->keys = changedKeys(before, actions);
        // Those keys answer with the failure here too, as in the worker
        // that faulted, rather than not at all.
        if (faultedBefore) module->keys = faultedKeys;
        if (rc != 0) {
            // Whatever it registered before failing points into it: keep it open.
            module->keepOpen = true;
            if (module->module->handle) handler.modules.push_back(module);
            for (const std::string &key : module->keys) handler.owners[{entry.route, key}] = &entry;
            markFailed(entry, error, std::move(stamps));
        } else {
            if (entry.current) {
                for (const std::string &key : entry.current->keys) {
                    if (std::find(module->keys.begin(), module->keys.end(), key) !=
                        module->keys.end()) {
                        continue;
                    }
                    actions.erase(key);
                    handler.owners.erase({entry.route, key});
                }
            }
            for (const std::string &key : module->keys) handler.owners[{entry.route, key}] = &entry;
            previous = std::move(entry.current);
            entry.current = module;
            entry.failed = false;
            entry.missing = false;
            entry.error.clear();
            entry.stamps = std::move(stamps);
        }
    }
    if (!copy->empty()) ruxRemovePath(*copy);  // the loader keeps the open file mapped
    if (faulted) {
        quorRememberInitFault(identity, module->keys);
        quorReportFault(fault, nullptr, entry.source);
    }
    if (rc != 0 && !faultedBefore) {
        ruxLogProc("", 0, "Cannot load %s %s: %s", kindName(entry.kind), entry.source.c_str(),
                   error.c_str());
    }
    // The request that waits for this reload need not wait for the close too.
    if (previous) {
        handler.closer.retire(std::move(previous));
    } else if (handler.settings.recheckMs >= 0) {
        handler.closer.start();  // ready before the first reload (not in release mode)
    }
}

void refreshModule(QuorHandler &handler, ModuleEntry &entry, bool buildOnly);
void watchStamps(QuorHandler &handler, ModuleEntry &entry, uint64_t generation);

// Refreshes the entry and records the watch generation its stamps belong
// to. Called with `build` held. The entry counts as tried only once its
// module (or its failure) is in place: a request that comes meanwhile waits
// for the build rather than finding no module.
void refreshEntry(QuorHandler &handler, ModuleEntry &entry) {
    uint64_t generation = quorWatchGeneration(handler.watch);
    refreshModule(handler, entry, false);
    std::unique_lock lock(handler.table);
    watchStamps(handler, entry, generation);
    entry.tried = true;
}

// Asks the tool for the entry's module (built when stale) and loads it when
// it is new, or, with `buildOnly`, keeps it for a later load. Called with
// `build` held.
void refreshModule(QuorHandler &handler, ModuleEntry &entry, bool buildOnly) {
    if (handler.settings.needsSources && !ruxPathExists(entry.source, RUX_PATH_EXISTS)) {
        std::unique_lock lock(handler.table);
        entry.missing = true;
        entry.stamps = {{entry.source, -1}};
        return;
    }
    // The inputs are stamped before the build, so that an edit made while
    // it runs is seen by the next request.
    QuorModuleRef ref;
    std::vector<FileStamp> stamps = inputStamps(handler, entry, ref);
    std::string error = "no module provider";
    if (!handler.settings.provider ||
        !handler.settings.provider(entry.route, entry.source, entry.kind, &ref, &error)) {
        ruxLogProc("", 0, "Cannot build %s %s: %s", kindName(entry.kind), entry.source.c_str(),
                   error.c_str());
        restampInputs(handler, entry, ref, &stamps);
        std::unique_lock lock(handler.table);
        markFailed(entry, error, std::move(stamps));
        return;
    }
    restampInputs(handler, entry, ref, &stamps);
    stamps.push_back({ref.path, quorFileClock(handler).modified(ref.path)});
    {
        std::unique_lock lock(handler.table);
        if (entry.current && entry.current->built == ref.path &&
            entry.current->modified == stamps.back().modified) {
            entry.failed = false;
            entry.missing = false;
            entry.error.clear();
            entry.stamps = std::move(stamps);
            return;
        }
    }
    if (buildOnly) {
        entry.built = std::make_unique<QuorModuleRef>(std::move(ref));
        entry.builtStamps = std::move(stamps);
        return;
    }
    loadModule(handler, entry, ref, std::move(stamps));
}

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool needsRefresh(QuorHandler &handler, ModuleEntry &entry) {
    if (!entry.tried) return true;
    int interval = handler.settings.recheckMs;
    if (interval < 0) return false;
    if (interval > 0) {
        int64_t now = nowMs();
        if (now - entry.checkedAt.load() < interval) return false;
        entry.checkedAt = now;
    }
    // Nothing changed in the watched directories since the stamps were last
    // compared: no need to stat them.
    uint64_t generation = quorWatchGeneration(handler.watch);
    if (generation != 0 && entry.checkedGeneration.load() == generation) return false;
    std::shared_lock lock(handler.table);
    // A missing file may have got its directory since: watch that before
    // looking, so that the file's making cannot fall between the two.
    for (const FileStamp &stamp : entry.stamps) {
        if (stamp.modified < 0 && generation != 0) quorWatchParent(handler.watch, stamp.path);
    }
    bool changed = stampsChanged(handler, entry.stamps);
    if (!changed && entry.checkedGeneration.load() != 0) entry.checkedGeneration = generation;
    return changed;
}

// Watches the directories of the new stamps; the entry may skip its stat
// calls only when every one is watched. Called with `table` held.
void watchStamps(QuorHandler &handler, ModuleEntry &entry, uint64_t generation) {
    if (handler.settings.recheckMs != 0) return;  // modules loaded once need no watch
    bool watched = generation != 0 && !handler.settings.clock;
    for (const FileStamp &stamp : entry.stamps) {
        if (watched && !quorWatchParent(handler.watch, stamp.path)) watched = false;
        // Its change may not have reached the watch yet: look next time.
        if (stamp.modified == kChangedWhileBuilt) watched = false;
    }
    entry.checkedGeneration = watched ? generation : 0;
}

}  // namespace

LoadedModule::~LoadedModule() {
    if (module && !keepOpen) ruxUnloadModule(*module);
    if (debugFile >= 0) {
        ruxForgetDebugFile(loadedFrom);
        close(debugFile);
    }
}

QuorHandler::~QuorHandler() {
    // Modules close with the handler: the actions that point into them go first.
    std::unique_lock lock(table);
    for (const auto &[key, entry] : owners) {
        if (entry->route->quorRoute) entry->route->quorRoute->actions.erase(key.second);
    }
}

ModuleEntry &quorEntryFor(QuorHandler &handler, HttpRoute *route, const std::string &source,
                          QuorSourceKind kind) {
    {
        std::shared_lock lock(handler.table);
        auto it = handler.entries.find({route, source});
        if (it != handler.entries.end()) return *it->second;
    }
    std::unique_lock lock(handler.table);
    auto &slot = handler.entries[{route, source}];
    if (!slot) {
        slot = std::make_unique<ModuleEntry>();
        slot->route = route;
        slot->source = source;
        slot->kind = kind;
    }
    return *slot;
}

void quorFreshen(QuorHandler &handler, ModuleEntry &entry) {
    if (!needsRefresh(handler, entry)) return;
    // The request waits for the build: it never runs a stale module.
    std::lock_guard building(handler.build);
    if (needsRefresh(handler, entry)) refreshEntry(handler, entry);
}

RuxFileClock &quorFileClock(const QuorHandler &handler) {
    return handler.settings.clock ? *handler.settings.clock : ruxSystemFileClock();
}

bool quorSettled(const QuorHandler &handler, const ModuleEntry &entry) {
    return handler.settings.recheckMs < 0 && entry.tried.load();
}

bool quorLoadEntry(QuorHandler &handler, ModuleEntry &entry) {
    std::lock_guard building(handler.build);
    if (entry.built) {
        std::unique_ptr<QuorModuleRef> ref = std::move(entry.built);
        uint64_t generation = quorWatchGeneration(handler.watch);
        loadModule(handler, entry, *ref, std::move(entry.builtStamps));
        std::unique_lock lock(handler.table);
        watchStamps(handler, entry, generation);
    } else if (!entry.tried) {
        refreshEntry(handler, entry);
    }
    std::shared_lock lock(handler.table);
    return !entry.failed && entry.current;
}

bool quorBuildEntry(QuorHandler &handler, ModuleEntry &entry) {
    std::lock_guard building(handler.build);
    refreshModule(handler, entry, true);
    std::unique_lock lock(handler.table);
    entry.tried = true;
    return !entry.failed;
}

void quorRestartWatch(QuorHandler &handler) {
    quorReopenWatch(handler.watch);
    uint64_t generation = quorWatchGeneration(handler.watch);
    std::unique_lock lock(handler.table);
    for (auto &[source, entry] : handler.entries) watchStamps(handler, *entry, generation);
}
