// The request handler of a served application: route choice, actions, pages
// and their modules, static files and error pages. The module entries and
// their locking are in handler_state.h and handler_modules.cc.
#include "quor/handler.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>

#include "http/route.h"
#include "http/route_match.h"
#include "http/service.h"
#include "quor/handler_errors.h"
#include "quor/handler_fault.h"
#include "quor/handler_not_found.h"
#include "quor/handler_files.h"
#include "quor/handler_state.h"
#include "quor/route_config.h"
#include "quor/live_reload.h"
#include "quor/request.h"
#include "quor/route.h"
#include "quor/session.h"
#include "quor/form_login.h"
#include "quor/stream.h"
#include "quor/websocket.h"
#include "rux/fault_guard.h"
#include "rux/file_clock.h"
#include "rux/log.h"
#include "rux/paths.h"

namespace {

// What a page answers; actions see every method and decide themselves.
constexpr const char *kPageMethods = "GET, HEAD, POST, OPTIONS";
constexpr const char *kActionMethods = "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS";

std::string canonical(const std::string &dir) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::canonical(dir, ec);
    return ec ? std::string() : path.string();
}

// "/a//b" as "/a/b", "a" as "/a": one spelling per page key.
std::string collapseSlashes(std::string_view path) {
    std::string out = "/";
    out.reserve(path.size() + 1);
    for (char c : path) {
        if (c == '/' && out.back() == '/') continue;
        out += c;
    }
    return out;
}

// `relative` without empty and "." segments ("/a/./b//c/" as "/a/b/c/"):
// the path quorContainedPath gives for it when no symbolic link is on the
// way, so that a path reached through a link (whose target's directory
// nobody watches) is never cached.
std::string cleanRelative(std::string_view relative) {
    std::string out;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view part = relative.substr(start, end - start);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        start = end + 1;
    }
    if (!relative.empty() && relative.back() == '/') out += '/';
    return out;
}

// Runs an action on a request record of its own and turns what it wrote into
// the response. `module` holds the action's code, for a stream it starts.
// An action that faults (or runs past the request time) jumps back here:
// false, with `fault` saying what happened.
bool runAction(QuorAction action, HttpRoute *route, const HttpRequest &request,
               HttpResponse *out, RuxFault *fault, std::shared_ptr<void> module = nullptr) {
    QuorRequest rq;
    rq.responseHeaders = httpTakeHeaderList();
    rq.route = route;
    rq.method = request.method;
    rq.path = request.path;
    rq.request = &request;
    rq.login = request.login;
    rq.session = std::static_pointer_cast<QuorSession>(request.session);
    if (!ruxRunGuarded([&] { action(&rq); }, fault)) return false;
    quorEndSession(rq);
    if (rq.startedStream && rq.status == 200) {
        *out = quorStreamResponse(rq, std::move(module));
        return true;
    }
    if (rq.acceptedSocket && rq.status == 101) {
        *out = quorSocketResponse(rq, std::move(module));
        return true;
    }
    HttpResponse response;
    response.status = rq.status;
    response.headers = std::move(rq.responseHeaders);
    response.body = std::move(rq.body);
    bool typed = std::any_of(response.headers.begin(), response.headers.end(), [](const auto &h) {
        return h.first.size() == 12 && strcasecmp(h.first.c_str(), "content-type") == 0;
    });
    if (!typed && !response.body.empty()) {
        response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    }
    *out = std::move(response);
    return true;
}


const ServedRoute *matchRoute(const QuorHandler &handler, const HttpRequest &request) {
    for (const ServedRoute &served : handler.routes) {
        if (request.host && served.route->host && served.route->host != request.host) continue;
        const std::string &prefix = served.prefix;
        if (httpPrefixHolds(prefix, request.path)) return &served;
    }
    return nullptr;
}


HttpResponse serveDocument(QuorHandler &handler, const ServedRoute &served,
                           const std::string &relative, const std::string &key,
                           const HttpRequest &request, bool errorPage);

// The answer for an error status: the application's own page for it
// (documents/404.quor, documents/500.quor) when there is one and it builds,
// else the built-in page.
HttpResponse errorResponse(QuorHandler &handler, const ServedRoute *served, int status,
                           const HttpRequest &request) {
    if (served && !served->realDocuments.empty()) {
        for (const std::string &ext : served->extensions) {
            std::string relative = sfmt("/%d.%s", status, ext.c_str());
            struct stat info {};
            if (!quorContainedPath(served->realDocuments, relative, &info) ||
                !S_ISREG(info.st_mode)) {
                continue;
            }
            HttpRequest shown = request;
            shown.method = "GET";
            HttpResponse page = serveDocument(handler, *served, relative,
                                              served->prefix + relative, shown, true);
            if (page.status == 200) {
                page.status = status;
                return page;
            }
        }
    }
    if (status == 404 && handler.settings.errorDetails) return quorNotFoundPage(handler, request.path);
    return quorErrorResponse(status);
}

// The answer for a source whose module failed: in development the error
// page with the build's message; otherwise the plain page (the details are
// in the log).
HttpResponse failedResponse(QuorHandler &handler, const ServedRoute *served,
                            const ModuleEntry &entry, const std::string &error,
                            const HttpRequest &request, bool errorPage) {
    if (handler.settings.errorDetails) return quorBuildErrorPage(entry.source, error);
    return errorPage ? quorErrorResponse(500) : errorResponse(handler, served, 500, request);
}

// The answer for a request whose application code faulted or ran past the
// request time: the fault is logged and reported (the worker that ran it
// retires), and the client gets 500 (503 for the time), with the fault page
// in development. The connection closes after it.
HttpResponse faultedResponse(QuorHandler &handler, const ServedRoute *served,
                             const std::string &what, const HttpRequest &request,
                             const RuxFault &fault, bool errorPage) {
    std::vector<RuxFrame> frames = quorReportFault(fault, &request, what);
    int status = fault.timedOut ? 503 : 500;
    HttpResponse response;
    if (handler.settings.errorDetails) {
        response = quorFaultPage(status, fault, request, what, frames);
    } else if (errorPage || fault.timedOut) {
        response = quorErrorResponse(status);
    } else {
        response = errorResponse(handler, served, status, request);
    }
    response.status = status;
    response.headers.emplace_back("Connection", "close");
    return response;
}

// Runs an action, with a fault turned into its answer.
HttpResponse answerWithAction(QuorHandler &handler, const ServedRoute *served, QuorAction action,
                              HttpRoute *route, const std::string &what,
                              const HttpRequest &request, bool errorPage,
                              std::shared_ptr<void> module = nullptr) {
    HttpResponse response;
    RuxFault fault;
    if (runAction(action, route, request, &response, &fault, std::move(module))) return response;
    return faultedResponse(handler, served, what, request, fault, errorPage);
}

// What a request needs of an entry, read with the table's lock held.
struct EntryState {
    // Keeps the code loaded while it runs; not taken for a settled entry,
    // whose module stays loaded as long as the handler (and whose count
    // would be one more cache line that every server thread writes).
    std::shared_ptr<LoadedModule> module;
    QuorAction action = nullptr;
    bool failed = false;
    bool missing = false;
    std::string error;
};

EntryState readEntry(const ModuleEntry &entry, std::string_view key, bool settled) {
    EntryState state;
    if (!settled) state.module = entry.current;
    state.failed = entry.failed || !entry.current;
    state.missing = entry.missing;
    if (state.failed) state.error = entry.error;
    if (!state.failed && !state.missing) state.action = quorLookupAction(entry.route, key);
    return state;
}

// Runs the action at `key` that the entry's module registered, with that
// module held loaded until the action returns. `known` is the entry as it
// was read already, when its module can no longer change.
HttpResponse serveEntry(QuorHandler &handler, const ServedRoute *served, ModuleEntry &entry,
                        std::string_view key, const HttpRequest &request, bool errorPage,
                        EntryState *known = nullptr) {
    if (entry.kind == QuorSourceKind::Page) {
        if (HttpResponse refused; quorRefuseMethod(request, kPageMethods, &refused)) {
            return refused;
        }
    } else if (request.method == std::string_view("OPTIONS")) {
        HttpResponse allowed;
        quorRefuseMethod(request, kActionMethods, &allowed);
        return allowed;
    }
    EntryState state;
    if (known) {
        state = std::move(*known);
    } else {
        quorFreshen(handler, entry);
        std::shared_lock lock(handler.table);
        state = readEntry(entry, key, false);
    }
    if (state.missing) {
        return errorPage ? quorErrorResponse(404) : errorResponse(handler, served, 404, request);
    }
    if (state.failed) return failedResponse(handler, served, entry, state.error, request, errorPage);
    if (!state.action) {
        ruxLogProc("", 1, "%s does not answer at %.*s", entry.source.c_str(),
                   static_cast<int>(key.size()), key.data());
        return errorPage ? quorErrorResponse(404) : errorResponse(handler, served, 404, request);
    }
    return answerWithAction(handler, served, state.action, entry.route, entry.source, request,
                            errorPage, std::move(state.module));
}

// The page source that `relative` names, when it is a regular file inside the
// documents directory.
Text pageSource(const ServedRoute &served, const std::string &relative) {
    struct stat info {};
    if (!quorContainedPath(served.realDocuments, relative, &info) || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return ruxNormalizePath(served.route->documents + relative);
}

// The view that `relative` names, extension included, when it is a regular
// file inside the views directory and not one of the layouts.
Text viewSource(const ServedRoute &served, const std::string &relative) {
    if (served.realViews.empty()) return std::nullopt;
    struct stat info {};
    Text file = quorContainedPath(served.realViews, relative, &info);
    if (!file || !S_ISREG(info.st_mode)) return std::nullopt;
    if (!served.realLayouts.empty() && ruxIsPathContained(*file, served.realLayouts)) {
        return std::nullopt;
    }
    return file;
}

HttpResponse servePageSource(QuorHandler &handler, const ServedRoute &served,
                             const std::string &source, const std::string &key,
                             const HttpRequest &request, bool errorPage) {
    ModuleEntry &entry = quorEntryFor(handler, served.route, source, QuorSourceKind::Page);
    return serveEntry(handler, &served, entry, key, request, errorPage);
}

HttpResponse serveDocument(QuorHandler &handler, const ServedRoute &served,
                           const std::string &relative, const std::string &key,
                           const HttpRequest &request, bool errorPage) {
    auto notFound = [&] {
        return errorPage ? quorErrorResponse(404) : errorResponse(handler, &served, 404, request);
    };
    if (served.realDocuments.empty()) return notFound();
    // A static file found before, while nothing changed on its way: no
    // system call until the send.
    struct stat known {};
    if (Text file = quorCachedPath(handler.files, &served, relative, &known)) {
        return quorFileResponse(request, *file, known, &handler.files);
    }
    if (relative.back() == '/') {
        for (const std::string &ext : served.extensions) {
            if (Text source = pageSource(served, relative + "index." + ext)) {
                return servePageSource(handler, served, *source, key, request, errorPage);
            }
        }
        struct stat info {};
        Text index = quorContainedPath(served.realDocuments, relative + "index.html", &info);
        if (!index || !S_ISREG(info.st_mode)) return notFound();
        if (*index == served.realDocuments + cleanRelative(relative) + "index.html") {
            quorRememberPath(handler.files, &served, relative, *index, info, served.realDocuments);
        }
        return quorFileResponse(request, *index, info, &handler.files);
    }
    std::string ext = ruxGetPathExt(relative);
    if (std::find(served.extensions.begin(), served.extensions.end(), ext) !=
        served.extensions.end()) {
        // A page source is never sent as it is. A page of the documents
        // comes before a view of the same path.
        Text source = pageSource(served, relative);
        if (!source) source = viewSource(served, relative);
        if (!source) return notFound();
        return servePageSource(handler, served, *source, key, request, errorPage);
    }
    for (const std::string &pageExt : served.extensions) {
        if (Text source = pageSource(served, relative + "." + pageExt)) {
            return servePageSource(handler, served, *source, key, request, errorPage);
        }
    }
    struct stat info {};
    Text file = quorContainedPath(served.realDocuments, relative, &info);
    if (!file) return notFound();
    // Built from the route's prefix and the cleaned path: the path as sent
    // ("//css") would name another host.
    if (S_ISDIR(info.st_mode)) return quorRedirectResponse(301, served.prefix + relative + "/");
    if (!S_ISREG(info.st_mode)) return notFound();
    if (*file == served.realDocuments + cleanRelative(relative)) {
        quorRememberPath(handler.files, &served, relative, *file, info, served.realDocuments);
    }
    return quorFileResponse(request, *file, info, &handler.files);
}

// The controllers of a route's controllers directory, and the one the route
// stands for when it lies elsewhere.
std::vector<std::string> controllerSources(HttpRoute *route) {
    std::vector<std::string> sources;
    Text dir = httpGetDir(route, "CONTROLLERS");
    if (!dir) return sources;
    for (const std::string &file : ruxGetPathFiles(*dir, RUX_FILES_NO_DIRS)) {
        if (ruxGetPathExt(file) == "c") sources.push_back(file);
    }
    if (route->sourceName && !scontains(*route->sourceName, "${")) {
        std::string own = ruxNormalizePath(ruxJoinPath(*dir, *route->sourceName));
        bool listed = std::any_of(sources.begin(), sources.end(),
                                  [&](const auto &s) { return ruxNormalizePath(s) == own; });
        if (!listed && ruxPathExists(own, RUX_PATH_READABLE)) sources.push_back(own);
    }
    return sources;
}

// Builds and loads a controller or the application source. A controller that
// never loaded still answers below its name ("/post/..." for post.c) with
// its error, rather than 404.
bool loadSource(QuorHandler &handler, HttpRoute *route, const std::string &source,
                QuorSourceKind kind, bool buildOnly = false) {
    ModuleEntry &entry = quorEntryFor(handler, route, source, kind);
    bool loaded = buildOnly ? quorBuildEntry(handler, entry) : quorLoadEntry(handler, entry);
    if (kind == QuorSourceKind::Controller) {
        std::string prefix = httpRoutePrefix(route);
        prefix += "/" + ruxReplacePathExt(ruxGetPathBase(source), "");
        std::unique_lock lock(handler.table);
        handler.failedPrefixes[{route, prefix}] = &entry;
    }
    return loaded;
}

// The controllers and application source of every route, built and loaded
// (or only built). Gives how many failed.
int loadModules(QuorHandler &handler, bool buildOnly) {
    int failures = 0;
    for (const ServedRoute &served : handler.routes) {
        HttpRoute *route = served.route;
        if (Text dir = httpGetDir(route, "CONTROLLERS")) {
            std::unique_lock lock(handler.table);
            handler.controllerDirs[*dir] = quorFileClock(handler).modified(*dir);
        }
        if (handler.settings.startSources) {
            for (const auto &[source, kind] : handler.settings.startSources(route)) {
                if (!loadSource(handler, route, source, kind, buildOnly)) failures++;
            }
            continue;
        }
        for (const std::string &source : controllerSources(route)) {
            if (!loadSource(handler, route, source, QuorSourceKind::Controller, buildOnly)) failures++;
        }
        if (Text dir = httpGetDir(route, "SRC")) {
            std::string appSource = ruxJoinPath(*dir, "app.c");
            if (ruxPathExists(appSource, RUX_PATH_READABLE) &&
                !loadSource(handler, route, appSource, QuorSourceKind::App, buildOnly)) {
                failures++;
            }
        }
    }
    return failures;
}

// In development, controllers added since the directory was last listed are
// loaded before a request is answered 404. Gives whether one was.
bool loadNewControllers(QuorHandler &handler, const ServedRoute &served) {
    if (handler.settings.recheckMs != 0) return false;
    Text dir = httpGetDir(served.route, "CONTROLLERS");
    if (!dir) return false;
    int64_t modified = quorFileClock(handler).modified(*dir);
    {
        std::shared_lock lock(handler.table);
        auto it = handler.controllerDirs.find(*dir);
        if (it != handler.controllerDirs.end() && it->second == modified) return false;
    }
    {
        std::unique_lock lock(handler.table);
        handler.controllerDirs[*dir] = modified;
    }
    bool added = false;
    for (const std::string &source : controllerSources(served.route)) {
        bool known;
        {
            std::shared_lock lock(handler.table);
            known = handler.entries.count({served.route, source}) > 0;
        }
        if (!known) {
            loadSource(handler, served.route, source, QuorSourceKind::Controller);
            added = true;
        }
    }
    return added;
}

// In development, the controller whose name begins the path ("/post/..."
// for post.c) is brought up to date before a request is answered 404, so
// that an action added to it since it was loaded answers at once. Gives
// whether there was one.
bool freshenClaimingController(QuorHandler &handler, const ServedRoute &served,
                               std::string_view key) {
    if (handler.settings.recheckMs != 0) return false;
    ModuleEntry *claimed = nullptr;
    {
        std::shared_lock lock(handler.table);
        for (const auto &[claim, entry] : handler.failedPrefixes) {
            const std::string &prefix = claim.second;
            if (claim.first == served.route && sstarts(key, prefix) &&
                (key.size() == prefix.size() || key[prefix.size()] == '/')) {
                claimed = entry;
                break;
            }
        }
    }
    if (!claimed) return false;
    quorFreshen(handler, *claimed);
    return true;
}

// In development, an application source whose build or load failed (its
// actions then have no owner) is brought up to date before a request is
// answered 404: the action may be one of its. Gives whether it loads now.
bool freshenFailedAppSource(QuorHandler &handler, const ServedRoute &served) {
    if (handler.settings.recheckMs != 0) return false;
    ModuleEntry *failed = nullptr;
    {
        std::shared_lock lock(handler.table);
        for (const auto &[key, entry] : handler.entries) {
            if (entry->route == served.route && entry->kind == QuorSourceKind::App && entry->failed) {
                failed = entry.get();
                break;
            }
        }
    }
    if (!failed) return false;
    quorFreshen(handler, *failed);
    std::shared_lock lock(handler.table);
    return !failed->failed;
}

// Who answers at a key: the entry that owns the action there, a failed
// controller that claims it, or an action nobody owns (registered outside
// the handler).
struct Owner {
    ModuleEntry *entry = nullptr;
    QuorAction action = nullptr;
    std::optional<EntryState> settled;  // the entry as read, when its module can no longer change
    uint64_t writes = 0;                // the table's write count when found
};

// Found under one hold of the table's lock; an entry that is settled is read
// in the same hold.
Owner findOwner(QuorHandler &handler, const ServedRoute &served, std::string_view key) {
    Owner owner;
    std::shared_lock lock(handler.table);
    owner.writes = handler.table.writes();
    auto it = handler.owners.find(ActionKeyLess::View(served.route, key));
    if (it != handler.owners.end()) {
        owner.entry = it->second;
        if (quorSettled(handler, *owner.entry)) owner.settled = readEntry(*owner.entry, key, true);
        return owner;
    }
    owner.action = quorLookupAction(served.route, key);
    if (owner.action) return owner;
    for (const auto &[claim, entry] : handler.failedPrefixes) {
        if (claim.first != served.route) continue;
        const std::string &prefix = claim.second;
        if (httpPrefixHolds(prefix, key)) {
            bool broken = entry->failed || !entry->current;
            if (broken) {
                owner.entry = entry;
                return owner;
            }
        }
    }
    return owner;
}

// Where a server thread found the actions of settled entries lately, by
// path: asked again for one (a hot action, a client that repeats itself),
// it answers without matching the route and looking the owner and the
// action up under the table's lock. A finding holds as long as nothing was
// written to the table since (a module built, loaded or failed, an owner
// changed); a settled entry's action stays loaded as long as the handler.
struct SettledPath {
    uint64_t handler = 0;  // the handler's serial; 0 for an empty slot
    uint64_t writes = 0;   // the table's write count when found
    const HttpHost *host = nullptr;
    std::string path;
    const ServedRoute *served = nullptr;
    ModuleEntry *entry = nullptr;
    std::string key;
    QuorAction action = nullptr;
};

constexpr size_t kSettledPaths = 16;  // settledSlot picks one by 4 bits

thread_local std::array<SettledPath, kSettledPaths> settledPaths;

// The slot of a path, from its length and its last 8 bytes: every request
// asks, most answer from elsewhere (files, pages), so this must cost little
// more than the comparison. Paths that differ only further in share a slot,
// which costs a lookup, not a wrong answer.
SettledPath &settledSlot(const HttpRequest &request) {
    std::string_view path = request.path;
    uint64_t tail = 0;
    size_t size = std::min<size_t>(path.size(), sizeof(tail));
    memcpy(&tail, path.data() + path.size() - size, size);
    uint64_t mixed = (tail ^ path.size()) * 0x9e3779b97f4a7c15ull;
    return settledPaths[mixed >> 60];  // the top 4 bits: one of 16 slots
}

const SettledPath *knownSettledPath(const QuorHandler &handler, const HttpRequest &request) {
    const SettledPath &known = settledSlot(request);
    if (known.handler != handler.serial || known.host != request.host ||
        known.path != request.path || known.writes != handler.table.writes()) {
        return nullptr;
    }
    return &known;
}

void rememberSettledPath(const QuorHandler &handler, const HttpRequest &request,
                         const ServedRoute &served, ModuleEntry &entry, std::string_view key,
                         QuorAction action, uint64_t writes) {
    SettledPath &slot = settledSlot(request);
    slot.handler = handler.serial;
    slot.writes = writes;
    slot.host = request.host;
    slot.path = request.path;
    slot.served = &served;
    slot.entry = &entry;
    slot.key = key;
    slot.action = action;
}

// A path below a route's prefix that is already in its one spelling.
bool singleSpelling(std::string_view path) {
    return !path.empty() && path[0] == '/' && path.find("//") == std::string_view::npos;
}

}  // namespace

std::shared_ptr<QuorHandler> quorCreateHandler(QuorServeSettings settings) {
    static std::atomic<uint64_t> handlersMade{0};
    auto handler = std::make_shared<QuorHandler>();
    handler->serial = ++handlersMade;
    for (HttpRoute *route : settings.routes) {
        if (!route || !route->quorRoute) continue;
        ServedRoute served;
        served.route = route;
        served.prefix = httpRoutePrefix(route);
        served.realDocuments = canonical(route->documents);
        if (Text views = httpGetDir(route, "VIEWS")) served.realViews = canonical(*views);
        if (Text layouts = httpGetDir(route, "LAYOUTS")) served.realLayouts = canonical(*layouts);
        served.extensions = quorPageExtensions(route);
        handler->routes.push_back(std::move(served));
    }
    std::stable_sort(handler->routes.begin(), handler->routes.end(),
                     [](const ServedRoute &a, const ServedRoute &b) {
                         return a.prefix.size() > b.prefix.size();
                     });
    handler->settings = std::move(settings);
    handler->self = handler;
    return handler;
}

int quorLoadModules(QuorHandler &handler) {
    return loadModules(handler, false);
}

int quorBuildModules(QuorHandler &handler) {
    return loadModules(handler, true);
}

namespace {

HttpResponse answerPath(QuorHandler &handler, const HttpRequest &request, bool *unclaimed);

// "/post/list.json" is "/post/list" asked for as JSON, unless something
// answers under the name with its suffix: a file, a page or an action of
// that name comes first, as it did before the suffix meant anything.
HttpResponse handleRequest(QuorHandler &handler, const HttpRequest &request) {
    bool unclaimed = false;
    HttpResponse response = answerPath(handler, request, &unclaimed);
    constexpr std::string_view kJsonSuffix = ".json";
    std::string_view path = request.path;
    if (!unclaimed || !path.ends_with(kJsonSuffix) || path.size() == kJsonSuffix.size() ||
        path[path.size() - kJsonSuffix.size() - 1] == '/') {
        return response;
    }
    HttpRequest asJson = request;
    asJson.path.resize(path.size() - kJsonSuffix.size());
    asJson.headers["accept"] = "application/json";
    HttpResponse json = answerPath(handler, asJson, &unclaimed);
    return unclaimed ? response : json;
}

// The answer for the request's path; `unclaimed` is set when nothing
// answers under it (the 404 of a missing document).
HttpResponse answerPath(QuorHandler &handler, const HttpRequest &request, bool *unclaimed) {
    *unclaimed = false;
    if (const SettledPath *known = knownSettledPath(handler, request)) {
        EntryState state;
        state.action = known->action;
        return serveEntry(handler, known->served, *known->entry, known->key, request, false,
                          &state);
    }
    const ServedRoute *served = matchRoute(handler, request);
    if (!served) return errorResponse(handler, nullptr, 404, request);
    // The key is the prefix and the path below it in its one spelling: a
    // path so spelt already is its own key, and nothing is copied.
    std::string_view below = std::string_view(request.path).substr(served->prefix.size());
    std::string respelt;
    std::string_view key = request.path;
    if (!singleSpelling(below)) {
        respelt = served->prefix + collapseSlashes(below);
        key = respelt;
    }
    for (int pass = 0; pass < 2; pass++) {
        Owner owner = findOwner(handler, *served, key);
        if (owner.entry) {
            // An entry's action is read only when it neither failed nor is missing.
            if (owner.settled && owner.settled->action) {
                rememberSettledPath(handler, request, *served, *owner.entry, key,
                                    owner.settled->action, owner.writes);
            }
            return serveEntry(handler, served, *owner.entry, key, request, false,
                              owner.settled ? &*owner.settled : nullptr);
        }
        if (owner.action && request.method == std::string_view("OPTIONS")) {
            HttpResponse allowed;
            quorRefuseMethod(request, kActionMethods, &allowed);
            return allowed;
        }
        if (owner.action) {
            return answerWithAction(handler, served, owner.action, served->route,
                                    std::string(key), request, false);
        }
        std::string relative(key.substr(served->prefix.size()));
        HttpResponse response =
            serveDocument(handler, *served, relative, std::string(key), request, false);
        if (response.status != 404) return response;
        if (pass == 1) {
            *unclaimed = true;
            return response;
        }
        bool added = loadNewControllers(handler, *served);
        added |= freshenFailedAppSource(handler, *served);
        if (!freshenClaimingController(handler, *served, key) && !added) {
            *unclaimed = true;
            return response;
        }
    }
    return quorErrorResponse(404);
}

}  // namespace

HttpResponse quorHandleRequest(QuorHandler &handler, const HttpRequest &request) {
    if (!handler.settings.liveReload) return handleRequest(handler, request);
    if (request.path == kQuorReloadPath) {
        if (std::shared_ptr<QuorHandler> self = handler.self.lock()) {
            return quorReloadStream(self, request);
        }
    }
    HttpResponse response = handleRequest(handler, request);
    quorAddReloadScript(request, response);
    return response;
}

QuorPageSources quorPageSources(QuorHandler &handler, const HttpRequest &request) {
    QuorPageSources found;
    const ServedRoute *served = matchRoute(handler, request);
    if (!served || request.path.size() < served->prefix.size()) return found;
    found.documents = served->realDocuments;
    found.extensions = served->extensions;
    std::string key = served->prefix + collapseSlashes(request.path.substr(served->prefix.size()));
    Owner owner = findOwner(handler, *served, key);
    if (owner.entry || owner.action) {
        found.entry = owner.entry;
        return found;
    }
    if (served->realDocuments.empty()) return found;
    std::string relative = key.substr(served->prefix.size());
    Text source;
    if (relative.back() == '/') {
        for (const std::string &ext : served->extensions) {
            if ((source = pageSource(*served, relative + "index." + ext))) break;
        }
    } else if (std::find(served->extensions.begin(), served->extensions.end(),
                         ruxGetPathExt(relative)) != served->extensions.end()) {
        source = pageSource(*served, relative);
        if (!source) source = viewSource(*served, relative);
    } else {
        for (const std::string &ext : served->extensions) {
            if ((source = pageSource(*served, relative + "." + ext))) break;
        }
    }
    if (source) {
        found.entry = &quorEntryFor(handler, served->route, *source, QuorSourceKind::Page);
    }
    return found;
}

void quorInstallHandler(std::shared_ptr<QuorHandler> handler) {
    // Login settings are those of the route that answers.
    httpSetRouteResolver([handler](const HttpRequest &request) -> HttpRoute * {
        const ServedRoute *served = matchRoute(*handler, request);
        return served ? served->route : nullptr;
    });
    // Form login reads the session; a missing ability gets the 403 page.
    if (HttpService *http = httpGetHttp()) {
        http->formLogin = [handler](HttpRoute *route, HttpRequest &request, HttpResponse *refusal) {
            QuorGate gate = quorFormLoginCheck(route, request, refusal);
            if (gate == QuorGate::Forbidden) {
                *refusal = errorResponse(*handler, matchRoute(*handler, request), 403, request);
            }
            return gate == QuorGate::Pass;
        };
    }
    httpSetRequestHandler(
        [handler](const HttpRequest &request) { return quorHandleRequest(*handler, request); });
}
