// Runtime and HTTP start-up.
#include <cstdlib>

#include "compile/platform_names.h"
#include "state/app_state.h"
#include "http/route.h"
#include "http/service.h"
#include "http/trace.h"
#include "quor/route_config.h"
#include "rux/log.h"
#include "rux/paths.h"
#include "rux/runtime.h"
#include "setup/platform_select.h"
#include "setup/setup.h"
#include "state/shown_text.h"

// Brings up what a command runs on: the HTTP service and its default route, then logging and
// tracing, the tool's directories, the runtime, and last the build platform and the framework.
// Options come from the shared `app` record, and the route, directories and platform go back into
// it. Failures worded here end in failure->message; when ruxStart or quorOpen fails, the message
// is left as it was.
bool startRuntime(SetupFailure *failure) {
    auto fail = [failure](std::string message) {
        failure->message = std::move(message);
        return false;
    };
    httpCreate();
    app->route = httpGetDefaultRoute(nullptr);
    if (app->route && !(app->requirements & NEEDS_SERVE)) app->route->flags |= HTTP_ROUTE_UTILITY;
    int logging = ruxStartLogging(app->logSetting, 4);
    if (logging == RUX_LOG_BAD_LEVEL) {
        return fail(sfmt("Bad log level in \"%s\": the level after the last colon must be a number",
                         shownText(*app->logSetting).c_str()));
    }
    if (logging < 0) {
        std::string destination;
        int level = 0;
        // Parsed again only to name the destination in the message without its level.
        ruxParseLogSpec(*app->logSetting, &destination, &level);
        return fail(sfmt("Cannot open log %s", shownText(destination).c_str()));
    }
    if (app->traceSetting && httpStartTracing(app->traceSetting) < 0) {
        return fail(sfmt("Cannot start the trace \"%s\": no such destination, or a level that is not a number",
                         shownText(*app->traceSetting).c_str()));
    }
    app->binDir = ruxGetAppDir();
    const char *home = getenv("HOME");
    // Without HOME the cache lies beside the tool's directory: /opt/quor/bin gives
    // /opt/quor/.dorvs.
    std::string base = home ? std::string(home) : ruxGetPathParent(*app->binDir);
    app->dorvsCacheDir = ruxJoinPath(base, ".dorvs");
    if (ruxStart() < 0) {
        if (ruxGetLogLevel() >= 0) ruxLogProc("", 0, "Cannot start RUX for %s", ruxGetAppName().c_str());
        ruxDestroy();
        return false;
    }
    // Must be taken before the next line fills in the default, after which app->platform has a
    // value either way.
    bool named = app->platform.has_value();
    if (!named) app->platform = defaultPlatformName();
    std::string unusable = selectBuildPlatform(*app->platform, named);
    if (ruxGetLogLevel() >= 4) {
        ruxLogProc("", 4, "Platform \"%s\"", app->buildPlatform ? app->platform->c_str() : "(null)");
    }
    if (!app->buildPlatform) {
        // Only a platform the user asked for is an error; with the default one, start-up ends here
        // successfully, before quorOpen.
        if (named) return fail(unusable);
        return true;
    }
    return quorOpen(nullptr) == 0;
}
