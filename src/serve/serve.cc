// The serve command and the module provider that the framework's request
// handler calls to have a controller, page or application source built.
#include "serve/serve.h"

#include <memory>
#include <set>

#include "build/build_source.h"
#include "state/app_state.h"
#include "state/output.h"
#include "http/endpoint.h"
#include "http/host.h"
#include "http/service.h"
#include "quor/handler.h"
#include "rux/log.h"
#include "rux/runtime.h"
#include "rux/socket.h"

namespace {

constexpr const char *kDefaultIp = "127.0.0.1";
constexpr int kDefaultPort = 4000;
constexpr int kPortWithoutNumber = 80;

int buildKind(QuorSourceKind kind) {
    switch (kind) {
        case QuorSourceKind::Controller:
            return KIND_CONTROLLER;
        case QuorSourceKind::Page:
            return KIND_PAGE;
        case QuorSourceKind::App:
            return KIND_APP;
    }
    return KIND_PAGE;
}

// Builds one source with the tool's source build. The handler calls it on one
// request thread at a time; the main thread only waits meanwhile. A failed
// build is reported by the build itself and answered by the handler, so it
// does not end the run: the error flag is put back afterwards. Serving always
// loads one module per source, and --rebuild applies to each source's first
// build only.
QuorModuleProvider sourceBuilder() {
    auto rebuilt = std::make_shared<std::set<std::string>>();
    return [rebuilt](HttpRoute *route, const std::string &source, QuorSourceKind kind,
                     QuorModuleRef *module, std::string *error) {
        int sourceKind = buildKind(kind);
        int savedError = app->error, savedCombine = app->combine, savedRebuild = app->rebuild;
        app->error = 0;
        app->combine = 0;
        app->rebuild = savedRebuild && rebuilt->insert(source).second;
        app->modulePath.reset();
        app->cacheName.reset();
        buildSource(route, source, sourceKind);
        bool built = !app->error && app->modulePath && app->cacheName;
        if (built) {
            module->path = *app->modulePath;
            module->entry =
                initializerName(routeAppName(route), source, *app->cacheName, sourceKind);
        } else {
            *error = "the build failed";
        }
        app->error = savedError;
        app->combine = savedCombine;
        app->rebuild = savedRebuild;
        return built;
    };
}

// The framework's handler for the selected routes, with their controllers
// and application sources loaded so that their actions answer at once.
void installRequestHandler() {
    QuorServeSettings settings;
    if (app->selectedRoutes) {
        settings.routes = *app->selectedRoutes;
    } else if (app->route) {
        settings.routes = {app->route};
    }
    settings.provider = sourceBuilder();
    settings.recheckMs = quorPageRecheckInterval();
    if (app->database) settings.databaseProvider = *app->database;
    std::shared_ptr<QuorHandler> handler = quorCreateHandler(std::move(settings));
    quorLoadModules(*handler);
    quorInstallHandler(handler);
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
        ruxParseSocketAddress(args[i], &ip, &port, &secure, kPortWithoutNumber);
        if (!addEndpoint(ip, port, secure)) {
            raiseError("Cannot create endpoint for %s:%d", ip.c_str(), port);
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
    installRequestHandler();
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
