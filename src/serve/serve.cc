// The serve command and the module provider that the framework's request
// handler calls to have a controller, page or application source built.
#include "serve/serve.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "compile/build_source.h"
#include "compile/compile_command.h"
#include "compile/job_pool.h"
#include "state/app_state.h"
#include "state/output.h"
#include "http/endpoint.h"
#include "http/host.h"
#include "http/part/http_part.h"
#include "http/service.h"
#include "quor/database.h"
#include "quor/handler.h"
#include "rux/log.h"
#include "rux/runtime.h"
#include "rux/socket.h"
#include "serve/linked_modules.h"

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

// The framework's handler for every route of the host, with their
// controllers and application sources loaded so that their actions answer at
// once: route selection picks what a command builds, never what is served.
// False after reporting a database server that cannot be reached.
bool installRequestHandler() {
    QuorServeSettings settings;
    if (app->host) {
        for (const auto &route : app->host->routes) {
            if (route->quorRoute) settings.routes.push_back(route.get());
        }
    } else if (app->route) {
        settings.routes = {app->route};
    }
    for (HttpRoute *route : settings.routes) {
        std::string error;
        if (!quorReachServerDatabase(route, &error)) {
            raiseError("%s", error.c_str());
            return false;
        }
    }
    settings.provider = sourceBuilder(buildSettingsFromAppState());
    serveUseLinkedModules(settings);  // a static build's executable builds nothing
    settings.recheckMs = quorPageRecheckInterval();
    settings.errorDetails = quorServingForDevelopment();
    settings.liveReload = quorServingForDevelopment();
    std::shared_ptr<QuorHandler> handler = quorCreateHandler(std::move(settings));
    quorLoadModules(*handler);
    quorInstallHandler(handler);
    return true;
}

bool addEndpoint(const Text &ip, int port, bool secure = false) {
    HttpEndpoint *endpoint = httpCreateEndpoint(ip, port, nullptr);
    if (!endpoint) return false;
    endpoint->secure = secure;
    httpAddHostToEndpoint(endpoint, app->host);
    return true;
}

}  // namespace

void serveCommand(const std::vector<std::string> &args) {
    if (app->error) return;
    if (app->show) httpLogRoutes(app->host, app->show > 1);
    HttpService *http = httpGetHttp();
    for (size_t i = 0; i < args.size(); i += 2) {
        std::string ip;
        int port = 0;
        bool secure = false;
        if (ruxParseSocketAddress(args[i], &ip, &port, &secure, kPortWithoutNumber) < 0) {
            raiseError("Bad address \"%s\": expected [ip:]port with a port from 1 to 65535",
                       args[i].c_str());
            return;
        }
        if (!addEndpoint(ip, port, secure)) {
            raiseError("Cannot create endpoint for %s", args[i].c_str());
            return;
        }
    }
    if (args.empty() && (!http || http->endpoints.empty())) {
        if (!addEndpoint(Text(kDefaultIp), kDefaultPort)) {
            raiseError("Cannot create endpoint for 127.0.0.1:%d", kDefaultPort);
            return;
        }
    }
    if (!http || http->endpoints.empty()) {
        raiseError("No configured listening endpoints");
        return;
    }
    // The server is loaded before any module is built, so that a tool
    // without it fails at once.
    std::string unloadable;
    if (!httpLoadServer(&unloadable)) {
        raiseError("%s", unloadable.c_str());
        return;
    }
    if (!installRequestHandler()) return;
    httpSetInfoLevel(1);
    if (httpStartEndpoints() < 0) {
        if (ruxGetLogLevel() >= 0) ruxLogProc("", 0, "Cannot start HTTP service, exiting.");
        app->error = 1;  // a service that never ran is a failed command
        return;
    }
    while (!ruxIsStopping()) ruxSuspendThread(-1);
    if (ruxGetLogLevel() >= 1) ruxLogProc("", 1, "Stopping ...");
    // Requests in progress finish before the run ends; none touches the
    // application state afterwards.
    httpStopEndpoints();
}
