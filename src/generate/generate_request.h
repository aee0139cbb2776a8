// What the generate steps work from: the application's route and settings
// and the command line's names and options. The generate command builds it
// from the tool's state; the steps read only this record and print through
// a Reporter, so they run the same wherever they are called from.
#pragma once

#include <string>

#include "rux/json.h"
#include "rux/strings.h"
#include "state/output.h"

struct HttpRoute;

/// The inputs of one generate run.
struct GenerateRequest {
    HttpRoute *route = nullptr;    // home, directories and database of the application
    const Json *config = nullptr;  // quor.json: its quor.generate.<kind> keys name templates
    Text appName;
    Text title;
    Text binDir;
    Text database;
    Text listen;
    std::string dorvsDir;  // the package directory template keys are taken from; may be empty
    std::string migrationsDir = "migrations";
    Text controllerName;  // the resource of a controller or scaffold
    Text table;           // --table, else as the step settles it
    bool force = false;   // --force: a generated file replaces an existing one
    bool singleton = false;  // --single: a scaffold of one record
    OutputLevel output;
};
