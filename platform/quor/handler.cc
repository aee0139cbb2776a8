// The request handler of a served application: route choice, actions, pages
// with their modules, static files. Locking: `table` (shared for lookups,
// exclusive while a module's initialization function registers actions)
// guards the page table and the routes' action maps; `build` makes provider
// calls and loads one at a time. No lock is held while an action runs.
#include "quor/handler.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "http/route.h"
#include "http/service.h"
#include "quor/handler_files.h"
#include "quor/init.h"
#include "quor/request.h"
#include "quor/route.h"
#include "rux/log.h"
#include "rux/module.h"
#include "rux/paths.h"

namespace {

/// A loaded module. Page modules are closed when the last request running
/// them lets go; modules that others may still point into stay open.
struct LoadedModule {
    ~LoadedModule() {
        if (module && !keepOpen) ruxUnloadModule(*module);
    }
    std::unique_ptr<RuxModule> module;
    std::string built;              // the module file the tool built (a copy was loaded)
    int64_t modified = -1;          // that file's modification time when it was copied
    std::vector<std::string> keys;  // action keys its initialization function registered
    bool keepOpen = false;
};

/// A page of a documents directory and the module it runs from now.
struct PageEntry {
    HttpRoute *route = nullptr;
    std::string source;
    // Guarded by QuorHandler::table.
    std::shared_ptr<LoadedModule> current;
    bool failed = false;   // its last build or load failed
    bool missing = false;  // its source was gone at the last check
    // Guarded by QuorHandler::build.
    bool tried = false;
    std::atomic<int64_t> checkedAt{0};  // steady-clock milliseconds of the last check
};

/// A served route and what the handler works out for it once.
struct ServedRoute {
    HttpRoute *route = nullptr;
    std::string prefix;                   // "/blog"; "" for the root
    std::string realDocuments;            // canonical documents directory; "" when absent
    std::vector<std::string> extensions;  // page extensions, "quor" unless configured
};

using PageKey = std::pair<const HttpRoute *, std::string>;

// What a page answers; actions see every method and decide themselves.
constexpr const char *kPageMethods = "GET, HEAD, POST, OPTIONS";
constexpr const char *kActionMethods = "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS";

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string canonical(const std::string &dir) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::canonical(dir, ec);
    return ec ? std::string() : path.string();
}

// "/a//b" as "/a/b", "a" as "/a": one spelling per page key.
std::string collapseSlashes(std::string_view path) {
    std::string out = "/";
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    return out;
}

// The keys whose action was added or replaced between the two maps.
std::vector<std::string> changedKeys(const std::map<std::string, QuorAction> &before,
                                     const std::map<std::string, QuorAction> &after) {
    std::vector<std::string> keys;
    for (const auto &[key, action] : after) {
        auto it = before.find(key);
        if (it == before.end() || it->second != action) keys.push_back(key);
    }
    return keys;
}

HttpResponse runAction(QuorAction action, HttpRoute *route, const HttpRequest &request) {
    QuorRequest rq;
    rq.route = route;
    rq.method = request.method;
    rq.path = request.path;
    rq.params = request.query;
    for (const auto &[name, value] : request.form) rq.params[name] = value;
    rq.headers = request.headers;
    action(&rq);
    HttpResponse response;
    response.status = rq.status;
    response.headers = std::move(rq.responseHeaders);
    response.body = std::move(rq.body);
    bool typed = std::any_of(response.headers.begin(), response.headers.end(),
                             [](const auto &h) { return slower(h.first) == "content-type"; });
    if (!typed && !response.body.empty()) {
        response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    }
    return response;
}

}  // namespace

struct QuorHandler {
    ~QuorHandler() {
        // Page modules close with the handler: their actions must go first.
        std::unique_lock lock(table);
        for (const auto &[key, page] : pageKeys) {
            if (page->route->quorRoute) page->route->quorRoute->actions.erase(key.second);
        }
    }

    QuorServeSettings settings;
    std::vector<ServedRoute> routes;  // longest prefix first
    std::shared_mutex table;
    std::map<std::string, std::unique_ptr<PageEntry>> pages;  // by source path
    std::map<PageKey, PageEntry *> pageKeys;                  // action keys that pages own
    std::vector<std::shared_ptr<LoadedModule>> modules;       // controllers, app sources, failures
    std::mutex build;
    unsigned copies = 0;  // private copies made so far (guarded by build)
};

namespace {

const ServedRoute *matchRoute(const QuorHandler &handler, const HttpRequest &request) {
    for (const ServedRoute &served : handler.routes) {
        if (request.host && served.route->host && served.route->host != request.host) continue;
        const std::string &prefix = served.prefix;
        if (prefix.empty()) return &served;
        if (sstarts(request.path, prefix) &&
            (request.path.size() == prefix.size() || request.path[prefix.size()] == '/')) {
            return &served;
        }
    }
    return nullptr;
}

bool due(const QuorHandler &handler, const PageEntry &page) {
    int interval = handler.settings.recheckMs;
    return interval >= 0 && nowMs() - page.checkedAt.load() >= interval;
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

// Loads a new module for the page, whose actions then replace those of the
// module it ran from. Called with `build` held.
void loadPage(QuorHandler &handler, PageEntry &page, const QuorModuleRef &ref, int64_t modified) {
    std::string error;
    Text copy = privateCopy(handler, ref.path, &error);
    if (!copy) {
        ruxLogProc("", 0, "Cannot load page %s: %s", page.source.c_str(), error.c_str());
        std::unique_lock lock(handler.table);
        page.failed = true;
        return;
    }
    auto module = std::make_shared<LoadedModule>();
    module->module = ruxCreateModule(ruxGetPathBase(page.source), *copy, ref.entry, page.route);
    module->built = ref.path;
    module->modified = modified;
    std::shared_ptr<LoadedModule> previous;
    int rc;
    {
        std::unique_lock lock(handler.table);
        auto &actions = page.route->quorRoute->actions;
        std::map<std::string, QuorAction> before = actions;
        rc = ruxLoadModule(*module->module, &error);
        module->keys = changedKeys(before, actions);
        if (rc != 0) {
            // Whatever it registered before failing points into it: keep it open.
            module->keepOpen = true;
            if (module->module->handle) handler.modules.push_back(module);
            page.failed = true;
        } else {
            if (page.current) {
                for (const std::string &key : page.current->keys) {
                    if (std::find(module->keys.begin(), module->keys.end(), key) !=
                        module->keys.end()) {
                        continue;
                    }
                    actions.erase(key);
                    handler.pageKeys.erase({page.route, key});
                }
            }
            for (const std::string &key : module->keys) handler.pageKeys[{page.route, key}] = &page;
            previous = std::move(page.current);
            page.current = module;
            page.failed = false;
            page.missing = false;
        }
    }
    ruxRemovePath(*copy);  // the loader keeps the open file mapped
    if (rc != 0) ruxLogProc("", 0, "Cannot load page %s: %s", page.source.c_str(), error.c_str());
    // `previous` is closed here unless a request still runs it.
}

// Asks the tool for the page's module (built when stale) and loads it when it
// is new. Called with `build` held.
void refreshPage(QuorHandler &handler, PageEntry &page) {
    page.tried = true;
    page.checkedAt = nowMs();
    if (!ruxPathExists(page.source, RUX_PATH_EXISTS)) {
        std::unique_lock lock(handler.table);
        page.missing = true;
        return;
    }
    QuorModuleRef ref;
    std::string error = "no module provider";
    if (!handler.settings.provider ||
        !handler.settings.provider(page.route, page.source, QuorSourceKind::Page, &ref, &error)) {
        ruxLogProc("", 0, "Cannot build page %s: %s", page.source.c_str(), error.c_str());
        std::unique_lock lock(handler.table);
        page.failed = true;
        page.missing = false;
        return;
    }
    int64_t modified = ruxGetPathModified(ref.path);
    {
        std::unique_lock lock(handler.table);
        if (page.current && page.current->built == ref.path && page.current->modified == modified) {
            page.failed = false;
            page.missing = false;
            return;
        }
    }
    loadPage(handler, page, ref, modified);
}

HttpResponse servePage(QuorHandler &handler, PageEntry &page, const std::string &key,
                       const HttpRequest &request) {
    if (HttpResponse refused; quorRefuseMethod(request, kPageMethods, &refused)) return refused;
    bool loaded;
    {
        std::shared_lock lock(handler.table);
        loaded = page.current != nullptr;
    }
    if (!loaded) {
        // Nothing to answer with yet: wait for the build.
        std::lock_guard building(handler.build);
        bool now;
        {
            std::shared_lock lock(handler.table);
            now = page.current != nullptr;
        }
        if (!now && (!page.tried || due(handler, page))) refreshPage(handler, page);
    } else if (due(handler, page)) {
        // Another request is building: answer with the module at hand.
        std::unique_lock building(handler.build, std::try_to_lock);
        if (building.owns_lock() && due(handler, page)) refreshPage(handler, page);
    }
    std::shared_ptr<LoadedModule> module;  // keeps the page's code loaded while it runs
    QuorAction action = nullptr;
    bool failed, missing;
    {
        std::shared_lock lock(handler.table);
        module = page.current;
        failed = page.failed || !module;
        missing = page.missing;
        if (!failed && !missing) action = quorLookupAction(page.route, key);
    }
    if (missing) return quorErrorResponse(404);
    if (failed) return quorErrorResponse(500);
    if (!action) {
        ruxLogProc("", 1, "Page %s does not answer at %s", page.source.c_str(), key.c_str());
        return quorErrorResponse(404);
    }
    return runAction(action, page.route, request);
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

HttpResponse servePageSource(QuorHandler &handler, const ServedRoute &served,
                             const std::string &source, const std::string &key,
                             const HttpRequest &request) {
    PageEntry *page;
    {
        std::unique_lock lock(handler.table);
        auto &slot = handler.pages[source];
        if (!slot) {
            slot = std::make_unique<PageEntry>();
            slot->route = served.route;
            slot->source = source;
        }
        page = slot.get();
    }
    return servePage(handler, *page, key, request);
}

HttpResponse serveDocument(QuorHandler &handler, const ServedRoute &served,
                           const std::string &relative, const std::string &key,
                           const HttpRequest &request) {
    if (served.realDocuments.empty()) return quorErrorResponse(404);
    if (relative.back() == '/') {
        for (const std::string &ext : served.extensions) {
            if (Text source = pageSource(served, relative + "index." + ext)) {
                return servePageSource(handler, served, *source, key, request);
            }
        }
        struct stat info {};
        Text index = quorContainedPath(served.realDocuments, relative + "index.html", &info);
        return index ? quorFileResponse(request, *index, info) : quorErrorResponse(404);
    }
    std::string ext = ruxGetPathExt(relative);
    if (std::find(served.extensions.begin(), served.extensions.end(), ext) !=
        served.extensions.end()) {
        // A page source is never sent as it is.
        Text source = pageSource(served, relative);
        if (!source) return quorErrorResponse(404);
        return servePageSource(handler, served, *source, key, request);
    }
    for (const std::string &pageExt : served.extensions) {
        if (Text source = pageSource(served, relative + "." + pageExt)) {
            return servePageSource(handler, served, *source, key, request);
        }
    }
    struct stat info {};
    Text file = quorContainedPath(served.realDocuments, relative, &info);
    if (!file) return quorErrorResponse(404);
    // Built from the route's prefix and the cleaned path: the path as sent
    // ("//css") would name another host.
    if (S_ISDIR(info.st_mode)) return quorRedirectResponse(301, served.prefix + relative + "/");
    return quorFileResponse(request, *file, info);
}

// Builds and loads one controller or application source at start.
bool loadStartModule(QuorHandler &handler, HttpRoute *route, const std::string &source,
                     QuorSourceKind kind) {
    std::lock_guard building(handler.build);
    QuorModuleRef ref;
    std::string error = "no module provider";
    if (!handler.settings.provider ||
        !handler.settings.provider(route, source, kind, &ref, &error)) {
        ruxLogProc("", 0, "Cannot build %s: %s", source.c_str(), error.c_str());
        return false;
    }
    auto module = std::make_shared<LoadedModule>();
    module->module = ruxCreateModule(ruxGetPathBase(source), ref.path, ref.entry, route);
    module->built = ref.path;
    module->keepOpen = true;  // its actions stay registered for the whole run
    int rc;
    {
        std::unique_lock lock(handler.table);
        rc = ruxLoadModule(*module->module, &error);
        if (module->module->handle) handler.modules.push_back(module);
    }
    if (rc != 0) ruxLogProc("", 0, "Cannot load %s: %s", source.c_str(), error.c_str());
    return rc == 0;
}

}  // namespace

std::shared_ptr<QuorHandler> quorCreateHandler(QuorServeSettings settings) {
    auto handler = std::make_shared<QuorHandler>();
    for (HttpRoute *route : settings.routes) {
        if (!route || !route->quorRoute) continue;
        ServedRoute served;
        served.route = route;
        served.prefix = route->prefix ? strim(*route->prefix, "/", STRIM_END) : "";
        if (!served.prefix.empty() && served.prefix[0] != '/') served.prefix = "/" + served.prefix;
        served.realDocuments = canonical(route->documents);
        served.extensions = quorPageExtensions(route);
        handler->routes.push_back(std::move(served));
    }
    std::stable_sort(handler->routes.begin(), handler->routes.end(),
                     [](const ServedRoute &a, const ServedRoute &b) {
                         return a.prefix.size() > b.prefix.size();
                     });
    handler->settings = std::move(settings);
    return handler;
}

int quorLoadModules(QuorHandler &handler) {
    int failures = 0;
    for (const ServedRoute &served : handler.routes) {
        HttpRoute *route = served.route;
        std::vector<std::string> sources;
        if (Text dir = httpGetDir(route, "CONTROLLERS")) {
            for (const std::string &file : ruxGetPathFiles(*dir, RUX_FILES_NO_DIRS)) {
                if (ruxGetPathExt(file) == "c") sources.push_back(file);
            }
            // The controller the route stands for, when it lies elsewhere.
            if (route->sourceName && !scontains(*route->sourceName, "${")) {
                std::string own = ruxNormalizePath(ruxJoinPath(*dir, *route->sourceName));
                bool listed = std::any_of(sources.begin(), sources.end(), [&](const auto &s) {
                    return ruxNormalizePath(s) == own;
                });
                if (!listed && ruxPathExists(own, RUX_PATH_READABLE)) sources.push_back(own);
            }
        }
        for (const std::string &source : sources) {
            if (!loadStartModule(handler, route, source, QuorSourceKind::Controller)) failures++;
        }
        if (Text dir = httpGetDir(route, "SRC")) {
            std::string appSource = ruxJoinPath(*dir, "app.c");
            if (ruxPathExists(appSource, RUX_PATH_READABLE) &&
                !loadStartModule(handler, route, appSource, QuorSourceKind::App)) {
                failures++;
            }
        }
    }
    return failures;
}

HttpResponse quorHandleRequest(QuorHandler &handler, const HttpRequest &request) {
    const ServedRoute *served = matchRoute(handler, request);
    if (!served) return quorErrorResponse(404);
    std::string relative =
        collapseSlashes(std::string_view(request.path).substr(served->prefix.size()));
    std::string key = served->prefix + relative;
    PageEntry *page = nullptr;
    QuorAction action = nullptr;
    {
        std::shared_lock lock(handler.table);
        auto it = handler.pageKeys.find({served->route, key});
        if (it != handler.pageKeys.end()) {
            page = it->second;
        } else {
            action = quorLookupAction(served->route, key);
        }
    }
    if (page) return servePage(handler, *page, key, request);
    if (action && request.method == "OPTIONS") {
        HttpResponse allowed;
        quorRefuseMethod(request, kActionMethods, &allowed);
        return allowed;
    }
    if (action) {
        return runAction(action, served->route, request);
    }
    return serveDocument(handler, *served, relative, key, request);
}

void quorInstallHandler(std::shared_ptr<QuorHandler> handler) {
    httpSetRequestHandler(
        [handler](const HttpRequest &request) { return quorHandleRequest(*handler, request); });
}

int quorPageRecheckInterval() {
    QuorHandlerData *data = quorGetHandlerData();
    return !data || data->compileMode == 0 ? 1000 : -1;
}
