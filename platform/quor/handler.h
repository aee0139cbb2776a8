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
//   - 404: the application's documents/404.quor when there is one, else a
//     small HTML page (documents/500.quor likewise for 500).
// Pages answer GET, HEAD and POST, static files GET and HEAD (405 with an
// Allow header otherwise); OPTIONS gets 204 with the Allow header; actions
// receive every other method and may refuse it themselves.
// The endpoints call the handler on several threads at once: actions and pages
// run concurrently; only building and loading a module is done one at a time.
//
// Reloading. Every module (controller, application source, page) is loaded
// from a private copy, so that a rebuilt module file can be loaded again under
// its old name. In development (QuorServeSettings::recheckMs 0) each request
// first asks an inotify watch of the files' directories whether anything
// changed, and if so compares the modification times of the module's
// source, its other inputs (a page's layouts) and the module file with those
// last seen; when one changed, the request waits while the provider rebuilds
// and the new module is loaded. A module that `quor compile` rebuilt elsewhere is picked
// up the same way. The new module's actions replace the old ones, and the
// old module is closed once the last request running it has finished. A
// controller added while serving is loaded before a request would get 404.
// A source that fails to build or load answers 500: in development with the
// build's message, the file, the line and the lines around it; otherwise a
// plain page, the details going to the log only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/request.h"
#include "quor/source_kind.h"

struct HttpRoute;
class RuxFileClock;


/// A module as the tool hands it over: the file to load and the name of its
/// initialization function.
struct QuorModuleRef {
    std::string path;
    std::string entry;
    // Files besides the source whose change makes the module stale (a page's
    // layout, headers); when empty, a page depends on every layout.
    std::vector<std::string> inputs;
    // The source or an input changed while the module was built (also when
    // the build failed): it is stale already and asked for again.
    bool changedWhileBuilt = false;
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
    // How often a loaded module's files are checked for changes: 0 before
    // every request, a positive number at most once in that many
    // milliseconds, negative never (modules are loaded once).
    int recheckMs = -1;
    // Whether a failed build answers with its message (development).
    bool errorDetails = false;
    // The controllers and application source to load at start, by route,
    // when they are known without looking at the disk (linked into the
    // executable); null: those found in the route's directories.
    std::function<std::vector<std::pair<std::string, QuorSourceKind>>(HttpRoute *route)> startSources;
    // False when the modules are linked into the executable: a source need
    // not be on the disk for its module to load.
    bool needsSources = true;
    // Whether HTML answers carry the live-reload script and /_quor/reload
    // answers (development; quor/live_reload.h).
    bool liveReload = false;
    // The times of a module's source, inputs and file as the development
    // check compares them; null: the file system's. Another clock's times
    // change without a file changing, which no directory watch sees, so
    // with one every check asks it.
    RuxFileClock *clock = nullptr;
};

/// The handler's state, shared by every request thread.
struct QuorHandler;

std::shared_ptr<QuorHandler> quorCreateHandler(QuorServeSettings settings);

/// Builds (through the provider) and loads the module of every controller of
/// each route's controllers directory and of the application source
/// ("app.c" of the source directory), so their actions are registered. Each
/// module that cannot be built or loaded is logged at level 0 with its name;
/// a controller's URLs ("/post/..." for post.c) then answer its error.
/// Gives how many failed.
int quorLoadModules(QuorHandler &handler);

/// Builds the modules that quorLoadModules loads, without loading them (the
/// serving process, before it forks the workers that load them); each that
/// fails is logged as there, and a worker then answers with its error
/// rather than building it again. Gives how many failed.
int quorBuildModules(QuorHandler &handler);

/// In a process forked from the one that made the handler: watches the
/// files for changes on a queue of its own.
void quorRestartWatch(QuorHandler &handler);

/// Answers one request; safe to call on several threads at once.
HttpResponse quorHandleRequest(QuorHandler &handler, const HttpRequest &request);

/// Makes the handler the HTTP service's request handler. The service keeps it
/// (and the modules it loaded) until the service ends.
void quorInstallHandler(std::shared_ptr<QuorHandler> handler);
