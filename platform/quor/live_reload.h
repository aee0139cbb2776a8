// Live reload in development: pages a browser loads carry a small script
// that listens to /_quor/reload, an event stream that tells the browser to
// reload once a source of the page it shows (its page or controller, their
// layouts and views, a file of the documents directory) changed and the
// page's module was rebuilt. Only handlers made with liveReload set (the
// tool's debug mode) do any of this.
#pragma once

#include <memory>

#include "http/request.h"

struct QuorHandler;

/// The URL path of the reload stream.
constexpr const char *kQuorReloadPath = "/_quor/reload";

/// The event stream for one open page: "hello" first, with a token of this
/// run of the server (a browser that reconnects to another run reloads),
/// then "reload" when the page that the request's "path" argument names
/// is rebuilt, or a file of the documents directory changes.
HttpResponse quorReloadStream(const std::shared_ptr<QuorHandler> &handler,
                              const HttpRequest &request);

/// Puts the reload script into an HTML response to a browser's page load
/// (a request whose Accept header names text/html), before "</body>", else
/// at the end. Other responses, and those to fetches and other clients,
/// are left as they are.
void quorAddReloadScript(const HttpRequest &request, HttpResponse &response);
