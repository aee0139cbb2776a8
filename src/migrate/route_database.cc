// Opening the route database.
#include "migrate/route_database.h"

#include "quor/database.h"
#include "state/app_state.h"
#include "state/output.h"

QelDatabase *routeDatabase() {
    std::string error;
    QelDatabase *db = quorOpenRouteDatabase(app->route, &error);
    if (!db) raiseError("%s", error.c_str());
    return db;
}
