// Opening a route's database once, for the tool and for served requests.
#include "quor/database.h"

#include <mutex>

#include "http/route.h"
#include "qel/database.h"
#include "quor/route.h"

bool quorRouteHasDatabase(const HttpRoute *route) {
    return route && route->quorRoute && route->quorRoute->databaseUrl;
}

QelDatabase *quorOpenRouteDatabase(HttpRoute *route, std::string *error) {
    if (!quorRouteHasDatabase(route)) {
        if (error) *error = "Database not defined";
        return nullptr;
    }
    QuorRoute *quor = route->quorRoute.get();
    std::lock_guard<std::mutex> guard(*quor->databaseLock);
    if (!quor->database) {
        const std::string &url = *quor->databaseUrl;
        quor->database = qelShare(qelOpenUrl(url, route->home, QEL_CREATE));
        if (!quor->database) {
            if (error) *error = sfmt("Cannot open database %s", url.c_str());
            return nullptr;
        }
    }
    return quor->database.get();
}
