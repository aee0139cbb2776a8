// Opening the route database.
#include "migrate/route_database.h"

#include "quor/database.h"
#include "state/output.h"

// Opens the database through quorOpenRouteDatabase and raises the error text it fills on null.
QelDatabase *routeDatabase(HttpRoute *route) {
    std::string error;
    QelDatabase *db = quorOpenRouteDatabase(route, &error);
    if (!db) raiseError("%s", error.c_str());
    return db;
}
