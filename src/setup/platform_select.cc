// Selecting the build platform and applying it to the application's routes.
#include "setup/platform_select.h"

#include <memory>

#include "compile/platform_file.h"
#include "http/host.h"
#include "http/route.h"
#include "http/service.h"
#include "rux/paths.h"
#include "rux/runtime.h"
#include "state/app_state.h"

// Finds the build platform of a run and later imposes it on the routes. selectBuildPlatform leaves
// its result in app->buildPlatform, where applyBuildPlatform picks it up, so selection comes first
// and the host or route must be set before the second call. With no platform selected, applying
// changes nothing and succeeds.
std::string selectBuildPlatform(const std::string &name, bool named) {
    // Cleared before the lookup, so that a failure leaves null and not an earlier choice.
    app->buildPlatform.reset();
    auto platform = std::make_shared<BuildPlatform>();
    std::string error;
    if (!findBuildPlatform(name, platform.get(), &error)) return error;
    platform->named = named;
    app->buildPlatform = std::move(platform);
    return "";
}

bool applyBuildPlatform(const std::vector<std::string> &words, std::string *error) {
    const BuildPlatform *platform = app->buildPlatform.get();
    if (!platform) return true;
    // Overrides what package.json's mode set: profile "release" gives 1, another profile 0. A mode
    // from the command line stays.
    if (platform->named && !app->compileModeGiven) app->optimized = platform->profile == "release";
    if (!platform->native) {
        const char *refused = nullptr;
        if (app->requirements & (NEEDS_SERVE | NEEDS_LISTEN)) refused = "serve";
        if (!words.empty() && words[0] == "migrate") refused = "migrate";
        if (refused) {
            *error = sfmt("Cannot %s for platform \"%s\" on this machine (%s): its modules run only "
                          "there; build it with --static and run the executable on the target",
                          refused, platform->name.c_str(), nativeOsArch().c_str());
            return false;
        }
    }
    if (app->host) {
        for (const auto &route : app->host->routes) applyPlatformToRoute(*platform, route.get());
    } else {
        applyPlatformToRoute(*platform, app->route);
    }
    return true;
}
