// Which route answers a request, for its login settings: the framework's
// handler installs its own choice; without one, the longest route prefix on
// the request's host wins.
#pragma once

#include <functional>

struct HttpRequest;
struct HttpRoute;

/// Installs how the service picks a request's route for its login settings
/// (the same choice as the handler that answers). Null restores httpMatchRoute.
void httpSetRouteResolver(std::function<HttpRoute *(const HttpRequest &)> resolver);

/// The route on the request's host whose prefix holds the path, longest first.
HttpRoute *httpMatchRoute(const HttpRequest &request);
