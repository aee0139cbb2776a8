// The framework's request handling of a served application. A request goes to
// the served route with the longest URL prefix that holds its path, and is
// answered by the first of:
//   - an action registered with quorDefineAction at that path (controllers
//     and the application source register theirs when they are loaded at
//     start; a page registers itself when it is first loaded);
//   - a page of the documents directory: "/about" or "/about.quor" names
//     about.quor, "/" and "/docs/" name the directory's index page; its
//     module is built by the tool when stale, loaded once and reused;
//   - a static file of the documents directory ("/docs/" falls back to
//     index.html; "/docs" for a directory redirects to "/docs/");
//   - 404 with a small HTML page.
// The endpoints call the handler on several threads at once: actions and pages
// run concurrently; only building and loading a module is done one at a time.
//
// Reloading pages. A module file keeps its name when it is rebuilt, and the
// dynamic loader hands back an already loaded module for a name it knows, so
// each page module is loaded from a private copy with a name of its own (the
// copy is removed as soon as it is open). When the page is checked again
// (see QuorServeSettings::recheckMs) and the tool's build left a newer module,
// that module is loaded from a new copy, its actions replace the old ones, and
// the old module is closed once the last request running it has finished.
// Controllers and the application source are loaded once, at start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/request.h"

struct HttpRoute;

/// The sources whose modules the handler asks the tool for.
enum class QuorSourceKind { Controller, Page, App };

/// A module as the tool hands it over: the file to load and the name of its
/// initialization function.
struct QuorModuleRef {
    std::string path;
    std::string entry;
};

/// The tool's part: builds the module of one source when it is stale and
/// names it. False when it cannot, with a one-line reason in `error` (the
/// build reports its own details). Never called on two threads at once.
using QuorModuleProvider =
    std::function<bool(HttpRoute *route, const std::string &source, QuorSourceKind kind,
                       QuorModuleRef *module, std::string *error)>;

/// What the handler serves and how it gets modules.
struct QuorServeSettings {
    std::vector<HttpRoute *> routes;  // routes without a framework record are not served
    QuorModuleProvider provider;
    // Milliseconds after which a loaded page is checked again (asking the
    // provider, which rebuilds it when its source or layout changed); 0 checks
    // on every request, negative never.
    int recheckMs = -1;
};

/// The handler's state, shared by every request thread.
struct QuorHandler;

std::shared_ptr<QuorHandler> quorCreateHandler(QuorServeSettings settings);

/// Builds (through the provider) and loads the module of every controller of
/// each route's controllers directory and of the application source
/// ("app.c" of the source directory), so their actions are registered. Each
/// module that cannot be built or loaded is logged at level 0 and left out;
/// gives how many were.
int quorLoadModules(QuorHandler &handler);

/// Answers one request; safe to call on several threads at once.
HttpResponse quorHandleRequest(QuorHandler &handler, const HttpRequest &request);

/// Makes the handler the HTTP service's request handler. The service keeps it
/// (and the modules it loaded) until the service ends.
void quorInstallHandler(std::shared_ptr<QuorHandler> handler);

/// The recheck interval that suits the framework's compile mode: one second
/// when modules are built with symbols (development), never when optimized.
int quorPageRecheckInterval();
