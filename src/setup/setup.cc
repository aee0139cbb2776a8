// Application set-up.
#include "setup/setup.h"

#include "state/app_state.h"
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

// Sets only what is still unset, and in this order, because the title is made from the name and
// the description from the title.
void fillDefaults() {
    if (!app->appName) app->appName = ruxGetPathBase(ruxGetCurrentPath());
    if (!app->title) app->title = stitle(*app->appName);
    if (!app->description) app->description = sfmt("%s Application", app->title->c_str());
    if (!app->version) app->version = "0.1.0";
}

// The four descriptive fields a configuration file may replace, in order.
void takeDescriptiveFields(const Json &tree) {
    // A key that the file lacks leaves the earlier value in place, so a later file overrides only
    // what it names.
    if (Text v = ruxGetJson(tree, "description")) app->description = v;
    if (Text v = ruxGetJson(tree, "name")) app->appName = v;
    if (Text v = ruxGetJson(tree, "title")) app->title = v;
    if (Text v = ruxGetJson(tree, "version")) app->version = v;
}

// The tree of an application file, or nullopt when it is absent; false with
// the reason when it exists but cannot be read, which must not pass for an
// absent one, or does not parse.
bool readConfigFile(const std::string &path, std::optional<Json> *tree, std::string *error) {
    if (!ruxPathExists(path, RUX_PATH_EXISTS)) return true;
    if (!ruxPathExists(path, RUX_PATH_READABLE)) {
        *error = sfmt("Cannot read %s", path.c_str());
        return false;
    }
    *tree = loadConfigFile(path, error);
    return tree->has_value();
}

bool loadPackage(const std::string &home, std::string *error) {
    if (!readConfigFile(ruxJoinPath(home, "package.json"), &app->packageInfo, error)) return false;
    if (!app->packageInfo) return true;
    if (Text range = ruxGetJson(*app->packageInfo, "devDependencies.quor")) {
        if (!ruxIsVersionAcceptable(kFrameworkVersion, range->c_str())) {
            *error = sfmt("QUOR %s is not acceptable for this application which requires QUOR %s",
                          kFrameworkVersion, range->c_str());
            return false;
        }
    }
    if (Text dorvs = ruxGetJson(*app->packageInfo, "directories.dorvs")) app->dorvsDir = dorvs;
    return true;
}

}  // namespace

bool setupApplication(const std::vector<std::string> &words, SetupFailure *failure) {
    auto fail = [failure](std::string message) {
        failure->message = std::move(message);
        return false;
    };
    size_t count = words.size();
    if (!app->logSetting && (count == 0 || !(app->requirements & NEEDS_SERVE))) app->logSetting = "stdout:1";
    if (!startRuntime(failure)) return false;
    fillDefaults();

    HttpRoute *route = app->route;
    if (!route) return fail("Cannot find default host");
    if (!(app->requirements & NEEDS_SERVE)) route->flags |= HTTP_ROUTE_NO_LISTEN;
    if (app->requirements & NEEDS_LISTEN) route->flags |= HTTP_ROUTE_LISTEN_ARGS;

    std::string error;
    if (!loadPackage(route->home, &error)) return fail(error);
    if (app->packageInfo) takeDescriptiveFields(*app->packageInfo);
    // quor.json is read once: the tree set-up takes its fields from is the
    // one the framework reads into the routes.
    std::string configPath = ruxJoinPath(route->home, "quor.json");
    if (!readConfigFile(configPath, &app->config, &error)) return fail(error);
    if (app->config) takeDescriptiveFields(*app->config);
    Json routeConfig = app->config ? *app->config : jsonObject();
    if (!app->config) app->config = defaultQuorConfig();
    if (!app->packageInfo) app->packageInfo = defaultPackageInfo();

    if ((app->requirements & NEEDS_NAME) && !isValidIdentifier(app->appName)) {
        if (count < 2) return fail("Directory name is used as application name and must be a valid C identifier");
        return fail("Application name must be a valid C identifier");
    }
    if (app->requirements & NEEDS_TARGETS) {
        makeTargets(std::vector<std::string>(words.begin() + (count ? 1 : 0), words.end()));
    }
    // Every command names the application's modules after the name settled
    // here, whatever the directory is called.
    if (QuorHandlerData *handler = quorGetHandlerData()) handler->defaultAppName = app->appName;
    if (!quorApplyRouteConfig(route, routeConfig, configPath, &failure->logged)) {
        return fail("Cannot initialize for QUOR");
    }
    httpFinalizeRoute(route);
    app->quorRoute = route->quorRoute.get();
    app->selectedRoutes = selectRoutes(&error);
    if (!app->selectedRoutes) return fail(error);

    if (!httpLookupRegistered("quorHandler")) return fail("Cannot find QUOR handler");
    // `quor mode release` alone builds optimized modules and serves each
    // module as loaded once; --symbols or --optimize on the command line wins.
    if (!app->compileModeGiven && app->packageInfo) {
        Text mode = ruxGetJson(*app->packageInfo, "dorv.mode");
        if (mode && *mode == "release") app->optimized = 1;
    }
    if (!applyBuildPlatform(words, &error)) return fail(error);
    app->migrationsDir = httpGetDir(route, "MIGRATIONS");
    if (Text migrations = ruxGetJson(*app->packageInfo, "directories.migrations")) app->migrationsDir = migrations;
    return true;
}
