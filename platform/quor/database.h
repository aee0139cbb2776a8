// The database of a route: opened on first use from the route's configured
// URL (quor.database) or from a provider's default URL, and kept in the
// route's framework record. The tool's commands and served requests share it.
#pragma once

#include <string>

#include "quor.h"

struct HttpRoute;

/// The default database URL of a provider name: "mdb://db/app.mdb", "sdb://db/app.sdb".
std::string quorDefaultDatabaseUrl(const std::string &provider);

/// The route's open database, its file created when missing. Null when the
/// route has no framework record ("Database not defined" in `error`) or the
/// database cannot be opened ("Cannot open database URL"). Safe to call on
/// several threads at once; a failed open is tried again on the next call.
QelDatabase *quorOpenRouteDatabase(HttpRoute *route, const std::string &defaultProvider,
                                   std::string *error = nullptr);
