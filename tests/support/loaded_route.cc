// Built modules loaded into the test process.
#include "support/loaded_route.h"

#include "quor/request.h"
#include "quor/route.h"
#include "rux/paths.h"

// Loads built modules into this process and calls their actions without a server. The route must
// be set up before load(), since a module's entry function registers its actions in it, and get()
// then looks them up by path.
LoadedRoute::LoadedRoute(const std::string &home, const std::string &appName) {
    route.home = home;
    route.quorRoute = std::make_shared<QuorRoute>();
    route.quorRoute->appName = appName;
}

LoadedRoute::~LoadedRoute() {
    route.quorRoute.reset();  // drop every action before its code goes
    for (auto &module : modules) ruxUnloadModule(*module);
}

int LoadedRoute::load(const std::string &modulePath, const std::string &entry, std::string *error) {
    // Stored before loading, so the destructor also unloads a module whose load failed.
    modules.push_back(ruxCreateModule(ruxGetPathBase(modulePath), modulePath, entry, &route));
    return ruxLoadModule(*modules.back(), error);
}

std::string LoadedRoute::get(const std::string &path, std::map<std::string, std::string> params) {
    QuorAction action = quorLookupAction(&route, path);
    if (!action) return "<none>";
    QuorRequest rq;
    rq.route = &route;
    rq.path = path;
    rq.params = std::move(params);
    action(&rq);
    return rq.body;
}
