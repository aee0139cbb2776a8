// A static build: the application's sources in one C file, compiled for the
// platform and linked with the platform libraries' archive into one
// executable named after the application, which serves it without loading a
// module or running a compiler. The libraries it cannot hold (TLS, the
// PostgreSQL client, the C library) it takes from the target.
#pragma once

#include <string>
#include <vector>

#include "compile/build_request.h"
#include "compile/platform_file.h"

struct HttpRoute;

/// Everything one static build needs, gathered by the command layer.
struct StaticRequest {
    BuildSettings settings;
    HttpRoute *home = nullptr;        // the default route: its build environment and home
    std::vector<HttpRoute *> routes;  // the routes the executable serves
    std::string name;                 // the application's name
    BuildPlatform platform;
    std::string executable;  // where the executable goes
};

/// One library a link takes: the file looked for in the platform's library
/// directories, and the Debian package that has it.
struct StaticLibrary {
    std::string file;
    std::string package;
};

/// What a link takes besides the application's object, as the platform
/// libraries' runtime.json in their directory says, for the providers the
/// application uses.
struct StaticLinkPlan {
    std::vector<std::string> objects;  // stand-ins and archives, full paths, in link order
    std::vector<StaticLibrary> libraries;
    std::vector<std::string> flags;
};

/// The database providers ("sdb", "pdb", "mdb") that the routes use.
std::vector<std::string> routeProviders(const std::vector<HttpRoute *> &routes);

/// The plan of a link for these providers; false with one line in `error`
/// that names what is missing: the platform libraries, or a library of the
/// target (with its package), before anything is compiled.
bool planStaticLink(const BuildPlatform &platform, const std::vector<std::string> &providers,
                    StaticLinkPlan *plan, std::string *error);

/// Builds the executable: prints a Compile line for the application's
/// object and a Link line naming the executable.
BuildResult buildStaticExecutable(const StaticRequest &request);
