// The database of the route that commands act on: opened on first use from
// the route's configured URL (quor.database), or from the default URL of the
// --database provider ("mdb://db/app.mdb", "sdb://db/app.sdb"), and kept in
// the route's framework record for the rest of the run (quorOpenRouteDatabase,
// shared with served requests).
#pragma once

#include "quor.h"

/// The open route database, creating its file when missing; null after
/// reporting "Database not defined" (no framework record) or that it cannot
/// be opened.
QelDatabase *routeDatabase();
