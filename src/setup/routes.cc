// Route selection.
#include "setup/routes.h"

#include <algorithm>

#include "state/app_state.h"
#include "state/output.h"
#include "http/host.h"
#include "http/route.h"
#include "http/service.h"
#include "quor/route.h"
#include "rux/log.h"
#include "setup/targets.h"
#include "state/shown_text.h"

namespace {

// A "%s" argument must be a real C string, so an unset Text is shown as "(null)".
const char *text(const Text &t) { return t ? t->c_str() : "(null)"; }

template <typename... Args>
void logRoute(const char *fmt, Args... args) {
    if (ruxGetLogLevel() >= 6) ruxLogProc("", 6, fmt, args...);
}

bool passesNameAndPrefix(const HttpRoute *route) {
    // The route name outranks the prefix: when both are set, the prefix is not looked at. With
    // neither set, the route passes.
    if (app->routeName) {
        logRoute("Check route name %s, prefix %s with %s", route->name.c_str(), text(route->prefix),
                 shownText(*app->routeName).c_str());
        return smatch(Text(route->name), app->routeName);
    }
    if (app->routePrefix) {
        logRoute("Check route name %s, prefix %s with %s", route->name.c_str(), text(route->prefix),
                 shownText(*app->routePrefix).c_str());
        // Either match is enough, so a filter may give the route's pattern or its prefix.
        return smatch(app->routePrefix, route->pattern) || smatch(app->routePrefix, route->prefix);
    }
    logRoute("Check route name %s, prefix %s", route->name.c_str(), text(route->prefix));
    return true;
}

// A route derived from a framework route that shares its documents is built
// through its parent.
bool inheritsParentBuild(const HttpRoute *route) {
    const HttpRoute *parent = route->parent;
    // Sharing the documents directory is essential here: a derived route with documents of its own
    // is not covered by its parent and stays selectable.
    return parent && parent->quorRoute && parent->quorRoute->compileTemplate &&
           route->documents == parent->documents && parent->prefix;
}

std::string noRouteMessage() {
    if (app->routeName) {
        return sfmt("Cannot find usable QUOR configuration for route %s", shownText(*app->routeName).c_str());
    }
    if (app->routePrefix) {
        return sfmt("Cannot find usable QUOR configuration for route prefix %s", shownText(*app->routePrefix).c_str());
    }
    // Only the first filter in the table's order is named, even when several were given.
    if (app->targets && !app->targets->empty()) {
        return sfmt("Cannot find usable QUOR configuration for %s", shownText(app->targets->begin()->first).c_str());
    }
    return "Cannot find usable QUOR configuration";
}

}  // namespace

bool routesAreSimilar(const HttpRoute *route, const HttpRoute *prior) {
    if (route->documents != prior->documents || route->home != prior->home) return false;
    if (route->configSource != prior->configSource) return false;
    auto hasVariable = [](const Text &name) { return name && name->find("${") != std::string::npos; };
    // A name that holds a variable cannot be compared as text, so it counts as compatible with
    // whatever the other route has: "${controller}.c" and "post.c" are similar once documents,
    // home and configuration source agree.
    if (hasVariable(route->sourceName) || hasVariable(prior->sourceName)) return true;
    return smatch(route->sourceName, prior->sourceName);
}

std::optional<std::vector<HttpRoute *>> selectRoutes(std::string *error) {
    HttpService *http = httpGetHttp();
    if (!http || http->hosts.empty()) {
        *error = "Cannot find default host";
        return std::nullopt;
    }
    // Set before the routes are filtered, so it stays set when none of them fits.
    app->host = http->hosts.front().get();
    std::vector<HttpRoute *> selected;
    const auto &routes = app->host->routes;
    // Walking backwards lets a later route win over a similar earlier one: of A, B and C in order
    // of definition, with A similar to C only, the result is C, B.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        HttpRoute *route = it->get();
        if (!route->quorRoute) {
            logRoute("Skip route name %s - no quor configuration", route->name.c_str());
            continue;
        }
        if (!passesNameAndPrefix(route)) continue;
        // The test also marks the filters it satisfies. It runs before the similarity and parent
        // checks, so a filter whose route is skipped by those still counts as used in the loop at
        // the end.
        if (!routeMatchesTargets(route)) {
            logRoute("Skip route %s not required for selected targets", route->name.c_str());
            continue;
        }
        bool similar = std::any_of(selected.begin(), selected.end(),
                                   [&](const HttpRoute *prior) { return routesAreSimilar(route, prior); });
        if (similar) {
            logRoute("Skip route %s because of prior similar route", route->name.c_str());
            continue;
        }
        if (inheritsParentBuild(route)) continue;
        if (std::find(selected.begin(), selected.end(), route) != selected.end()) continue;
        logRoute("Using route name: %s documents:%s prefix: %s", route->name.c_str(), route->documents.c_str(),
                 text(route->prefix));
        selected.push_back(route);
    }
    if (selected.empty()) {
        *error = noRouteMessage();
        return std::nullopt;
    }
    if (app->targets) {
        // A mark still at 0 means that no route which passed the name and prefix test took the
        // filter. One such filter fails the whole selection, even though other routes were
        // selected.
        for (const auto &[path, mark] : *app->targets) {
            if (!mark) {
                *error = sfmt("Cannot find a usable route for %s", shownText(path).c_str());
                return std::nullopt;
            }
        }
    }
    // The last defined of the selected routes replaces the default route that startRuntime stored
    // here.
    app->route = selected.front();
    return selected;
}
