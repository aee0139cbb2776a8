// Opening the route database.
#include "migrate/route_database.h"

#include "cli/app_state.h"
#include "cli/output.h"
#include "http/route.h"
#include "qel/database.h"
#include "quor/route.h"

std::string defaultDatabaseUrl(const std::string &provider) {
    return sfmt("%s://db/app.%s", provider.c_str(), provider.c_str());
}

QelDatabase *routeDatabase() {
    QuorRoute *quor = app->quorRoute;
    if (!quor || !app->route) {
        raiseError("Database not defined");
        return nullptr;
    }
    if (!quor->database) {
        std::string url = quor->databaseUrl
                              ? *quor->databaseUrl
                              : defaultDatabaseUrl(app->database ? *app->database : "mdb");
        quor->database = qelShare(qelOpenUrl(url, app->route->home, QEL_CREATE));
        if (!quor->database) {
            raiseError("Cannot open database %s", url.c_str());
            return nullptr;
        }
    }
    return quor->database.get();
}
