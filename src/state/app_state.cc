// The application state and its defaults.
#include "state/app_state.h"

#include "rux/runtime.h"

// Creates the shared record and keeps it alive. The unique_ptr owns it and this pointer only
// refers to it, so another call destroys the earlier record and any pointer saved to it dangles.
AppState *app = nullptr;

namespace {
std::unique_ptr<AppState> current;
}

AppState *createAppState() {
    current = std::make_unique<AppState>();
    app = current.get();
    ruxAddStandardSignals();
    app->listen = "4000";
    app->dorvsDir = "dorvs";
    app->migrationsDir = "migrations";
    app->database = "mdb";
    app->cipher = "blowfish";
    return app;
}
