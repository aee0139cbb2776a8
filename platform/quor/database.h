// The database of a route: opened on first use from the route's configured
// URL (quor.database) and kept in the route's framework record. The tool's
// commands and served requests share it. A route that configures no
// database has none: there is no default.
#pragma once

#include <string>

#include "quor.h"

struct HttpRoute;

/// The route whose database `route` uses: itself, or for a defined route
/// that names none, the route it was defined from (the application's own).
HttpRoute *quorDatabaseRoute(HttpRoute *route);

/// True when the route configures a database (quor.database).
bool quorRouteHasDatabase(const HttpRoute *route);

/// True when the route's database is there to be read without making it:
/// its file exists, or it lives on a server.
bool quorRouteDatabaseExists(HttpRoute *route);

/// Opens the database of a route that names a database server, so that one
/// that cannot be reached is found at start-up; true for every other route.
bool quorReachServerDatabase(HttpRoute *route, std::string *error);

/// The route's open database, its file created when missing. Null when the
/// route configures none ("Database not defined" in `error`) or the database
/// cannot be opened ("Cannot open database URL"). Safe to call on several
/// threads at once; a failed open is tried again on the next call.
QelDatabase *quorOpenRouteDatabase(HttpRoute *route, std::string *error = nullptr);
