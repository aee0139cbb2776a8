// Opening the route database.
#include "migrate/route_database.h"

#include "state/app_state.h"
#include "state/output.h"
#include "quor/database.h"

QelDatabase *routeDatabase() {
    std::string error;
    QelDatabase *db =
        quorOpenRouteDatabase(app->route, app->database ? *app->database : "mdb", &error);
    if (!db) raiseError("%s", error.c_str());
    return db;
}
