// The serve command and the module provider that the framework's request
// handler calls to have a controller, page or application source built.
#include "serve/serve.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "compile/build_source.h"
#include "compile/job_pool.h"
#include "http/endpoint.h"
#include "http/host.h"
#include "http/listen_sockets.h"
#include "http/login_guard.h"
#include "http/part/http_part.h"
#include "http/service.h"
#include "quor/database.h"
#include "quor/handler.h"
#include "quor/handler_fault.h"
#include "quor/route.h"
#include "qel/database.h"
#include "rux/log.h"
#include "rux/paths.h"
#include "rux/runtime.h"
#include "rux/shared_memory.h"
#include "rux/socket.h"
#include "serve/build_lock.h"
#include "serve/linked_modules.h"
#include "serve/restart.h"
#include "serve/supervisor.h"
#include "serve/worker.h"

namespace {

constexpr const char *kDefaultIp = "127.0.0.1";
constexpr int kDefaultPort = 4000;
constexpr int kPortWithoutNumber = 80;

/// The sources that --rebuild has already rebuilt in this run; the handler
/// may call the provider from several request threads.
struct RebuiltSources {
    std::mutex mutex;
    std::set<std::string> paths;
    bool firstTime(const std::string &path) {
        std::lock_guard<std::mutex> lock(mutex);
        return paths.insert(path).second;
    }
};

// Builds one source with the tool's source build, on a request thread: all
// it uses are the settings captured here, never the tool's state. A failed
// build is printed on standard error and its message (the compiler's text
// with file and line) handed to the handler, which answers the request with
// it; the run goes on. Serving always loads one module per source, and
// --rebuild applies to each source's first build only. At log level 2 each
// module it installs is logged with the build's wall time, which the reload
// benchmark sets against the time from the save to the first fresh answer.
QuorModuleProvider sourceBuilder(const BuildSettings &settings) {
    auto rebuilt = std::make_shared<RebuiltSources>();
    return [settings, rebuilt](HttpRoute *route, const std::string &source, QuorSourceKind kind,
                               QuorModuleRef *module, std::string *error) {
        BuildSettings once = settings;
        once.rebuild = settings.rebuild && rebuilt->firstTime(source);
        auto started = std::chrono::steady_clock::now();
        BuildResult result = buildSource(once, SourceRequest{route, source, kind});
        if (result.built > 0 && ruxGetLogLevel() >= 2) {
            std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - started;
            ruxLogProc("", 2, "Built %s in %.1f ms", source.c_str(), took.count());
        }
        // Also of a failed build: the inputs whose change may mend it.
        module->inputs = result.inputs;
        module->changedWhileBuilt = result.changedWhileBuilt;
        if (!result.ok) {
            ruxEprintf("%s\n", result.error.c_str());
            *error = result.error;
            return false;
        }
        module->path = result.modulePath;
        module->entry = initializerName(routeAppName(route), source, result.cacheName, kind);
        return true;
    };
}

// The serving process's part of the request handler: the handler for every
// route of the host (route selection picks what a command builds, never what
// is served), with their controllers and application sources built (the
// workers load them). Null after reporting a database server that cannot be
// reached.
std::shared_ptr<QuorHandler> makeRequestHandler(const std::vector<HttpRoute *> &routes,
                                                const BuildSettings &build, BuildLock *lock,
                                                std::string *error) {
    QuorServeSettings settings;
    settings.routes = routes;
    for (HttpRoute *route : settings.routes) {
        if (!quorReachServerDatabase(route, error)) return nullptr;
    }
    const bool development = !build.optimized;  // modules with symbols
    settings.provider = oneBuildAtATime(sourceBuilder(build), lock);
    serveUseLinkedModules(settings);  // a static build's executable builds nothing
    settings.recheckMs = development ? 0 : -1;
    settings.errorDetails = development;
    settings.liveReload = development;
    std::shared_ptr<QuorHandler> handler = quorCreateHandler(std::move(settings));
    quorBuildModules(*handler);
    return handler;
}

std::vector<HttpRoute *> servedRoutes(const ServeRequest &request) {
    std::vector<HttpRoute *> routes;
    if (request.host) {
        for (const auto &route : request.host->routes) {
            if (route->quorRoute) routes.push_back(route.get());
        }
    } else if (request.route) {
        routes = {request.route};
    }
    return routes;
}

// What development mode reloads on: each route's quor.json, and the file of
// its database (replaced or removed by migrate --rebuild). An mdb file is
// replaced by the server's own saves too: `saved` gets those.
std::vector<std::string> watchedFiles(const std::vector<HttpRoute *> &routes,
                                      std::vector<std::string> *saved) {
    std::vector<std::string> files;
    for (HttpRoute *route : routes) {
        if (!route) continue;
        files.push_back(ruxJoinPath(route->home, "quor.json"));
        std::string provider, path;
        if (quorRouteHasDatabase(route) &&
            qelParseUrl(*route->quorRoute->databaseUrl, &provider, &path) && provider != "pdb") {
            files.push_back(ruxNormalizePath(ruxJoinPath(route->home, path)));
            if (provider == "mdb") saved->push_back(files.back());
        }
    }
    return files;
}

// What the workers keep in common: made before the first fork.
struct SharedState {
    BuildLock build;
    QuorFaultLog faults;
};

SharedState *makeSharedState(std::string *error) {
    void *memory = ruxSharedAlloc(sizeof(SharedState), error);
    if (!memory) return nullptr;
    auto *shared = new (memory) SharedState;
    initBuildLock(&shared->build);
    quorShareFaultLog(&shared->faults);
    // The failed-login counts behind 429 live in shared memory of their own.
    HttpService *http = httpGetHttp();
    if (http) http->loginGuard = std::make_shared<HttpLoginGuard>();
    return shared;
}

// Request threads per worker: what the configuration says, else the
// usable cores shared out among the workers.
int threadsPerWorker(const HttpLimits &limits, int workers) {
    int cores = httpUsableCores();
    if (limits.threads != cores) return std::max(1, limits.threads);
    return std::max(1, (cores + workers - 1) / workers);
}

// Whether a route keeps its database in the process's memory (mdb, written
// whole on each save): two workers would each have a copy of their own.
bool databaseInMemory(const std::vector<HttpRoute *> &routes) {
    for (HttpRoute *route : routes) {
        std::string provider, path;
        if (quorRouteHasDatabase(route) &&
            qelParseUrl(*route->quorRoute->databaseUrl, &provider, &path) && provider == "mdb") {
            return true;
        }
    }
    return false;
}

SupervisorSettings supervisorSettings(const HttpService &http, std::shared_ptr<QuorHandler> handler,
                                      const std::vector<HttpRoute *> &routes, bool development,
                                      SharedState *shared) {
    SupervisorSettings settings;
    settings.workers = http.limits.workers > 0 ? http.limits.workers : defaultWorkerCount();
    if (settings.workers > 1 && databaseInMemory(routes)) {
        ruxLogProc("", 2, "Serving with one worker: an mdb database lives in the process");
        settings.workers = 1;
    }
    // Idle connections close after the connection timeout; one that still
    // runs a request has the request time besides.
    settings.drainMs = (http.limits.connectionTimeout + http.limits.requestTime) * 1000;
    settings.development = development;
    settings.watched = watchedFiles(routes, &settings.savedByWorkers);
    settings.inherited = serveInheritedWorkers();
    settings.unloggedFaults = [shared] { return shared->faults.unlogged.exchange(0); };
    WorkerSettings worker;
    worker.handler = std::move(handler);
    worker.requestTimeMs = http.limits.requestTime * 1000;
    worker.drainMs = settings.drainMs;
    worker.threads = threadsPerWorker(http.limits, settings.workers);
    settings.startWorker = [worker](int controlFd) mutable {
        worker.controlFd = controlFd;
        runWorker(worker);
    };
    return settings;
}

bool addEndpoint(HttpHost *host, const Text &ip, int port, bool secure = false) {
    HttpEndpoint *endpoint = httpCreateEndpoint(ip, port, nullptr);
    if (!endpoint) return false;
    endpoint->secure = secure;
    httpAddHostToEndpoint(endpoint, host);
    return true;
}

}  // namespace

bool serveAddEndpoints(const std::vector<std::string> &args, HttpHost *host, std::string *error) {
    HttpService *http = httpGetHttp();
    for (size_t i = 0; i < args.size(); i += 2) {
        std::string ip;
        int port = 0;
        bool secure = false;
        if (ruxParseSocketAddress(args[i], &ip, &port, &secure, kPortWithoutNumber) < 0) {
            *error = sfmt("Bad address \"%s\": expected [ip:]port with a port from 1 to 65535",
                          args[i].c_str());
            return false;
        }
        if (!addEndpoint(host, ip, port, secure)) {
            *error = sfmt("Cannot create endpoint for %s", args[i].c_str());
            return false;
        }
    }
    if (args.empty() && (!http || http->endpoints.empty())) {
        if (!addEndpoint(host, Text(kDefaultIp), kDefaultPort)) {
            *error = sfmt("Cannot create endpoint for 127.0.0.1:%d", kDefaultPort);
            return false;
        }
    }
    if (!http || http->endpoints.empty()) {
        *error = "No configured listening endpoints";
        return false;
    }
    return true;
}

bool serveApplication(const ServeRequest &request, std::string *error) {
    if (request.show) httpLogRoutes(request.host, request.show > 1);
    if (!serveAddEndpoints(request.args, request.host, error)) return false;
    HttpService *http = httpGetHttp();
    // The check run of a reload ends here: the configuration sets up.
    if (serveIsCheckRun()) return true;
    // The server is loaded before any module is built, so that a tool
    // without it fails at once.
    if (!httpLoadServer(error)) return false;
    serveRememberCommandLine();
    std::vector<HttpRoute *> routes = servedRoutes(request);
    SharedState *shared = makeSharedState(error);
    if (!shared) return false;
    std::shared_ptr<QuorHandler> handler =
        makeRequestHandler(routes, request.build, &shared->build, error);
    if (!handler) return false;
    httpAdoptListenSockets(serveInheritedSockets());
    // A service that never ran is a failed command; the log said why.
    if (httpOpenListenSockets() < 0) {
        if (ruxGetLogLevel() >= 0) ruxLogProc("", 0, "Cannot start HTTP service, exiting.");
        error->clear();
        return false;
    }
    for (auto &endpoint : http->endpoints) {
        ruxLogProc("", 1, "Started HTTP service on %s", httpEndpointName(*endpoint).c_str());
    }
    SupervisorSettings supervision =
        supervisorSettings(*http, handler, routes, !request.build.optimized, shared);
    SupervisorEnd end = runSupervisor(supervision);
    if (end == SupervisorEnd::CannotStart) {
        if (ruxGetLogLevel() >= 0) ruxLogProc("", 0, "Cannot start HTTP service, exiting.");
        error->clear();
        return false;
    }
    if (ruxGetLogLevel() >= 1) ruxLogProc("", 1, "Stopping ...");
    for (auto &endpoint : http->endpoints) {
        bool ipv6 = false;
        int fd = httpTakeListenSocket(*endpoint, &ipv6);
        if (fd >= 0) close(fd);
        ruxLogProc("", 1, "Stopped HTTP service on %s", httpEndpointName(*endpoint).c_str());
    }
    return true;
}
