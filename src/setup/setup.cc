// Application set-up.
#include "setup/setup.h"

#include "state/app_state.h"
#include "state/output.h"
#include "http/host.h"
#include "http/route.h"
#include "http/service.h"
#include "http/registry.h"
#include "quor/route_config.h"
#include "quor/route.h"
#include "rux/paths.h"
#include "setup/config_files.h"
#include "setup/default_config.h"
#include "setup/platform_select.h"
#include "setup/identifier.h"
#include "setup/routes.h"
#include "setup/targets.h"
#include "quorversion.h"
#include "version/tool_version.h"

const char *const kFrameworkVersion = QUOR_FRAMEWORK_VERSION;

namespace {

void fillDefaults() {
    if (!app->appName) app->appName = ruxGetPathBase(ruxGetCurrentPath());
    if (!app->title) app->title = stitle(*app->appName);
    if (!app->description) app->description = sfmt("%s Application", app->title->c_str());
    if (!app->version) app->version = "0.1.0";
}

// The four descriptive fields a configuration file may replace, in order.
void takeDescriptiveFields(const Json &tree) {
    if (Text v = ruxGetJson(tree, "description")) app->description = v;
    if (Text v = ruxGetJson(tree, "name")) app->appName = v;
    if (Text v = ruxGetJson(tree, "title")) app->title = v;
    if (Text v = ruxGetJson(tree, "version")) app->version = v;
}

// False for a file to leave alone: an absent one, or (after reporting) one
// that exists but cannot be read, which must not pass for an absent one.
bool configFileReadable(const std::string &path) {
    if (!ruxPathExists(path, RUX_PATH_EXISTS)) return false;
    if (ruxPathExists(path, RUX_PATH_READABLE)) return true;
    raiseError("Cannot read %s", path.c_str());
    return false;
}

bool loadPackage(const std::string &home) {
    std::string path = ruxJoinPath(home, "package.json");
    if (!configFileReadable(path)) return !app->error;
    app->packageInfo = loadConfigFile(path);
    if (!app->packageInfo) return false;
    if (Text range = ruxGetJson(*app->packageInfo, "devDependencies.quor")) {
        if (!ruxIsVersionAcceptable(kFrameworkVersion, range->c_str())) {
            raiseError("QUOR %s is not acceptable for this application which requires QUOR %s",
                       kFrameworkVersion, range->c_str());
        }
    }
    if (Text dorvs = ruxGetJson(*app->packageInfo, "directories.dorvs")) app->dorvsDir = dorvs;
    return true;
}

bool loadQuorConfig(const std::string &home) {
    std::string path = ruxJoinPath(home, "quor.json");
    if (!configFileReadable(path)) return !app->error;
    app->config = loadConfigFile(path);
    return app->config.has_value();
}

}  // namespace

void setupApplication(const std::vector<std::string> &words) {
    if (app->error) return;
    size_t count = words.size();
    if (!app->logSetting && (count == 0 || !(app->requirements & NEEDS_SERVE))) app->logSetting = "stdout:1";
    startRuntime();
    if (app->error) return;
    fillDefaults();

    HttpRoute *route = app->route;
    if (!route) {
        raiseError("Cannot find default host");
        return;
    }
    if (!(app->requirements & NEEDS_SERVE)) route->flags |= HTTP_ROUTE_NO_LISTEN;
    if (app->requirements & NEEDS_LISTEN) route->flags |= HTTP_ROUTE_LISTEN_ARGS;

    if (!loadPackage(route->home)) return;
    if (app->packageInfo) takeDescriptiveFields(*app->packageInfo);
    if (!loadQuorConfig(route->home)) return;
    if (app->config) takeDescriptiveFields(*app->config);
    if (!app->config) app->config = defaultQuorConfig();
    if (!app->packageInfo) app->packageInfo = defaultPackageInfo();

    if ((app->requirements & NEEDS_NAME) && !isValidIdentifier(app->appName)) {
        if (count < 2) {
            raiseError("Directory name is used as application name and must be a valid C identifier");
        } else {
            raiseError("Application name must be a valid C identifier");
        }
        return;
    }
    if (app->requirements & NEEDS_TARGETS) {
        makeTargets(std::vector<std::string>(words.begin() + (count ? 1 : 0), words.end()));
    }
    // Every command names the application's modules after the name settled
    // here, whatever the directory is called.
    if (QuorHandlerData *handler = quorGetHandlerData()) handler->defaultAppName = app->appName;
    if (quorInit(route, nullptr, "quor.json") != 0) {
        raiseError("Cannot initialize for QUOR");
        return;
    }
    httpFinalizeRoute(route);
    app->quorRoute = route->quorRoute.get();
    app->selectedRoutes = selectRoutes();

    HttpRegistryEntry *stage = httpLookupRegistered("quorHandler");
    if (!stage) {
        raiseError("Cannot find QUOR handler");
        return;
    }
    // `quor mode release` alone builds optimized modules and serves each
    // module as loaded once; --symbols or --optimize on the command line wins.
    if (!app->compileModeGiven && app->packageInfo) {
        Text mode = ruxGetJson(*app->packageInfo, "dorv.mode");
        if (mode && *mode == "release") app->optimized = 1;
    }
    if (!applyBuildPlatform(words)) return;
    static_cast<QuorHandlerData *>(stage->data.get())->compileMode = app->optimized;
    app->migrationsDir = httpGetDir(route, "MIGRATIONS");
    if (Text migrations = ruxGetJson(*app->packageInfo, "directories.migrations")) app->migrationsDir = migrations;
}
