// The serve command: listening endpoints for the addresses on the command
// line (or the default one), the framework's request handler with the tool's
// source build behind it, and the wait until the runtime is stopping.
#pragma once

#include <string>
#include <vector>

#include "compile/build_request.h"

struct HttpHost;
struct HttpRoute;

/// What the command layer gives the serve command.
struct ServeRequest {
    std::vector<std::string> args;  // address words: the first and every second one are used
    HttpHost *host = nullptr;       // whose routes are served
    HttpRoute *route = nullptr;     // without a host, the one route served
    int show = 0;                   // log the routes first (2: with their settings)
    BuildSettings build;            // how a source is built when a request needs it
};

/// Serves the application until an interrupt. False when it cannot: `error`
/// is the line to show, or empty when the log has said why already.
bool serveApplication(const ServeRequest &request, std::string *error);

/// The endpoints of the address words (`args`, as in ServeRequest) for
/// `host`, or the default one (127.0.0.1:4000) when there are no words and
/// the configuration names none. False with the reason in `error`.
bool serveAddEndpoints(const std::vector<std::string> &args, HttpHost *host, std::string *error);
