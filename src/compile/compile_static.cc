// The static build as the compile command runs it: the request from the
// tool's state, the result reported.
#include "compile/compile_static.h"

#include "compile/compile.h"
#include "compile/static_link.h"
#include "http/host.h"
#include "http/route.h"
#include "rux/paths.h"
#include "state/app_state.h"
#include "state/output.h"

void compileStatic() {
    if (!app->buildPlatform || !app->route) {
        raiseError("Cannot link: no platform selected");
        return;
    }
    StaticRequest request;
    request.settings = buildSettingsFromAppState();
    // The application's own route, whichever route the options selected.
    request.home = app->host && app->host->defaultRoute ? app->host->defaultRoute : app->route;
    request.platform = *app->buildPlatform;
    request.name = app->appName ? *app->appName : ruxGetPathBase(request.home->home);
    if (app->host) {
        for (const auto &route : app->host->routes) {
            if (route->quorRoute) request.routes.push_back(route.get());
        }
    } else {
        request.routes = {app->route};
    }
    // This machine's executable beside the application, another platform's
    // in that platform's cache.
    std::string dir = request.home->home;
    if (!request.platform.native) {
        if (Text cache = httpGetDir(request.home, "CACHE")) dir = *cache;
    }
    request.executable = ruxJoinPath(dir, request.name);
    if (ruxIsDir(request.executable)) {
        raiseError("Cannot link %s: %s is a directory", request.name.c_str(), request.executable.c_str());
        return;
    }
    BuildResult result = buildStaticExecutable(request);
    if (!result.ok) raiseError("%s", result.error.c_str());
}
