// Opening a route's database once, for the tool and for served requests.
#include "quor/database.h"

#include <mutex>

#include "http/route.h"
#include "qel/database.h"
#include "quor/route.h"

std::string quorDefaultDatabaseUrl(const std::string &provider) {
    return sfmt("%s://db/app.%s", provider.c_str(), provider.c_str());
}

QelDatabase *quorOpenRouteDatabase(HttpRoute *route, const std::string &defaultProvider,
                                   std::string *error) {
    QuorRoute *quor = route ? route->quorRoute.get() : nullptr;
    if (!quor) {
        if (error) *error = "Database not defined";
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(*quor->databaseLock);
    if (!quor->database) {
        std::string url =
            quor->databaseUrl ? *quor->databaseUrl : quorDefaultDatabaseUrl(defaultProvider);
        quor->database = qelShare(qelOpenUrl(url, route->home, QEL_CREATE));
        if (!quor->database) {
            if (error) *error = sfmt("Cannot open database %s", url.c_str());
            return nullptr;
        }
    }
    return quor->database.get();
}
