// The tool's one shared record: every option, setting and intermediate result
// of a run. Commands exchange data only through it and the files they write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rux/hash.h"
#include "rux/json.h"
#include "rux/strings.h"

struct HttpRoute;
struct HttpHost;
struct QuorRoute;
struct BuildPlatform;

/// Requirement bits of a command: what set-up must prepare for it.
enum {
    NEEDS_TARGETS = 0x2,
    NEEDS_ROUTE = 0x4,
    NEEDS_CONFIG = 0x8,
    NEEDS_LISTEN = 0x10,
    NEEDS_SERVE = 0x20,
    NEEDS_NAME = 0x40,
};

/// The application state; fields keep the order in which the tool documents them.
struct AppState {
    Text description;
    Text appName;
    Text cipher;
    Text database;
    Text version;
    Text binDir;
    Text dorvsCacheDir;
    Text dorvsDir;
    Text migrationsDir;
    Text listen;
    Text platform;
    std::shared_ptr<const BuildPlatform> buildPlatform;  // the selected platform, once found
    int combine = 0;
    std::optional<std::vector<HttpRoute *>> selectedRoutes;
    QuorRoute *quorRoute = nullptr;
    std::optional<Json> config;
    std::optional<Json> packageInfo;
    HttpRoute *route = nullptr;
    HttpHost *host = nullptr;
    std::optional<RuxHash<int>> targets;  // absolute path of a filter to its match mark
    Text routeName;
    Text routePrefix;
    Text logSetting;
    Text traceSetting;
    Text controllerName;
    Text title;
    Text table;
    int optimized = 0;
    int compileModeGiven = 0;  // --optimize or --symbols named it; else package.json's mode does
    int error = 0;
    int keep = 0;
    int force = 0;
    int quiet = 0;
    int noupdate = 0;
    int requirements = 0;
    int rebuild = 0;
    int show = 0;
    int silent = 0;
    int singleton = 0;
    int staticBuild = 0;
    int verbose = 0;
    int why = 0;
};

/// The process-wide application state; valid after createAppState.
extern AppState *app;

/// Makes a fresh AppState with its defaults, installs the standard signal
/// handling and makes it the process-wide record (replacing any earlier one).
AppState *createAppState();
