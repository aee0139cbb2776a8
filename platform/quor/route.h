// The framework's record of a route: how its sources are built and which
// actions its modules registered.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "quor.h"
#include "quor/session_settings.h"
#include "rux/strings.h"

// QuorAction (an action registered with quorDefineAction), QuorRequest and
// QelDatabase come from the applications' C interface, quor.h.

enum {
    QUOR_COMBINE = 0x2,       // build the application as one combined module
    QUOR_KEEP_SOURCE = 0x20,  // keep generated C sources in the cache
};

/// Actions by key; looked up by a view of the request's path, without a copy.
using QuorActionMap = std::map<std::string, QuorAction, std::less<>>;

/// Framework settings of one route, read from quor.json by quorInit.
struct QuorRoute {
    std::string appName;
    Text compileTemplate;  // compile command template; null when none applies
    Text linkTemplate;     // link command template; unset by default
    Text debugCompiler;    // ${CC} of builds with symbols (quor.compiler); unset: CC or cc
    std::map<std::string, std::string> environment;  // environment of build commands
    Text searchPath;                                 // program search path of build commands
    int flags = 0;                                   // QUOR_COMBINE, QUOR_KEEP_SOURCE
    std::shared_ptr<QelDatabase> database;           // null until opened (quorOpenRouteDatabase)
    // Guards opening the databases; held by pointer so that the record stays movable.
    std::unique_ptr<std::mutex> databaseLock = std::make_unique<std::mutex>();
    QuorActionMap actions;  // "/prefix/controller/action" to handler

    // The database as configured ("mdb://db/app.mdb", "sdb://db/app.sdb"); null when none.
    Text databaseUrl;
    // The connections a database server's reads may use at once (quor.pool); 0: the default.
    int databasePool = 0;
    // A defined route that names no database of its own uses its parent's:
    // the same file, found from the parent's home, and the same connection.
    bool inheritsDatabase = false;
    QuorSessionSettings session;  // lifetimes of the visitors' sessions (http.session)
};
