// Opening a route's database once, for the tool and for served requests.
#include "quor/database.h"

#include <mutex>

#include "http/route.h"
#include "qel/database.h"
#include "quor/route.h"
#include "rux/paths.h"

HttpRoute *quorDatabaseRoute(HttpRoute *route) {
    while (route && route->quorRoute && route->quorRoute->inheritsDatabase && route->parent &&
           route->parent->quorRoute) {
        route = route->parent;
    }
    return route;
}

bool quorRouteHasDatabase(const HttpRoute *route) {
    route = quorDatabaseRoute(const_cast<HttpRoute *>(route));
    return route && route->quorRoute && route->quorRoute->databaseUrl;
}

bool quorRouteDatabaseExists(HttpRoute *route) {
    route = quorDatabaseRoute(route);
    if (!quorRouteHasDatabase(route)) return false;
    const std::string &url = *route->quorRoute->databaseUrl;
    if (qelIsServerUrl(url)) return true;
    std::string provider, path;
    if (!qelParseUrl(url, &provider, &path)) return false;
    return ruxPathExists(ruxJoinPath(route->home, path), RUX_PATH_EXISTS);
}

bool quorReachServerDatabase(HttpRoute *route, std::string *error) {
    if (!quorRouteHasDatabase(route) || !qelIsServerUrl(*route->quorRoute->databaseUrl)) return true;
    return quorOpenRouteDatabase(route, error) != nullptr;
}

QelDatabase *quorOpenRouteDatabase(HttpRoute *route, std::string *error) {
    route = quorDatabaseRoute(route);
    if (!quorRouteHasDatabase(route)) {
        if (error) *error = "Database not defined";
        return nullptr;
    }
    QuorRoute *quor = route->quorRoute.get();
    const std::string &url = *quor->databaseUrl;
    std::lock_guard<std::mutex> guard(*quor->databaseLock);
    // One database for every request thread: its reads run at once on
    // connections of their own (a pool of them on a server).
    std::shared_ptr<QelDatabase> &database = quor->database;
    if (!database) {
        std::string reason;
        database = qelShare(qelOpenUrl(url, route->home, QEL_CREATE, &reason));
        if (database && quor->databasePool > 0) qelSetPoolSize(database.get(), quor->databasePool);
        if (!database) {
            // The store says why: not a database file, no permission, unknown
            // host, wrong password, no such database.
            if (error) *error = sfmt("Cannot open database %s", qelShownUrl(url).c_str());
            if (error && !reason.empty()) *error += ": " + reason;
            return nullptr;
        }
    }
    return database.get();
}
