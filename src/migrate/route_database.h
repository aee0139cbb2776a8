// The database of the route that commands act on: opened on first use from
// the route's configured URL (quor.database) and kept in the route's
// framework record for the rest of the run (quorOpenRouteDatabase, shared
// with served requests). An application that configures none has none.
#pragma once

#include "quor.h"

/// The open database of the route, creating its file when missing; null
/// after reporting "Database not defined" (none configured) or that it
/// cannot be opened.
QelDatabase *routeDatabase(HttpRoute *route);
