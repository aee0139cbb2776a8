// Picking the route whose login settings apply to a request. Kept out of the
// HTTP part: the framework installs its resolver before anything is served.
#include "http/route_match.h"

#include "http/host.h"
#include "http/request.h"
#include "http/service.h"
#include "rux/strings.h"

void httpSetRouteResolver(std::function<HttpRoute *(const HttpRequest &)> resolver) {
    if (HttpService *http = httpGetHttp()) http->routeResolver = std::move(resolver);
}

HttpRoute *httpMatchRoute(const HttpRequest &request) {
    HttpHost *host = request.host ? request.host : httpGetDefaultHost();
    if (!host) return nullptr;
    HttpRoute *best = nullptr;
    size_t bestLength = 0;
    for (const auto &route : host->routes) {
        const std::string prefix = httpRoutePrefix(route.get());
        if (httpPrefixHolds(prefix, request.path) && (!best || prefix.size() > bestLength)) {
            best = route.get();
            bestLength = prefix.size();
        }
    }
    return best;
}
