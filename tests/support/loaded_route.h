// End-to-end test support for built modules: a route as the framework sees it
// while serving, with modules loaded into this process (which exports the
// same C interface as the tool) and their actions called directly.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/route.h"
#include "rux/module.h"

/// A route named after an application, and the modules loaded into it.
struct LoadedRoute {
    LoadedRoute(const std::string &home, const std::string &appName);
    ~LoadedRoute();
    LoadedRoute(const LoadedRoute &) = delete;
    LoadedRoute &operator=(const LoadedRoute &) = delete;

    /// Loads a module and calls its initialization function with the route.
    int load(const std::string &modulePath, const std::string &entry, std::string *error);
    /// The body an action answers with, or "<none>" when no action has the path.
    std::string get(const std::string &path, std::map<std::string, std::string> params = {});

    HttpRoute route;
    std::vector<std::unique_ptr<RuxModule>> modules;
};
