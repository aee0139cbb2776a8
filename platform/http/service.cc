// Creating the HTTP service and finding it and its default route.
#include "http/service.h"

#include <algorithm>
#include <thread>

#include "http/endpoint.h"
#include "http/platform.h"
#include "rux/runtime.h"

HttpService::~HttpService() {
    // Endpoint threads call the handler and read the hosts: stop them first.
    endpoints.clear();
}

HttpService *httpCreate(int flags) {
    Rux *rux = ruxGetRux();
    if (!rux) return nullptr;
    auto http = std::make_shared<HttpService>();
    http->flags = flags;
    http->defaultPlatform = httpGetDefaultPlatform();
    http->handler = httpNotFound;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    http->limits.threads = static_cast<int>(std::min(cores, 4u));
    HttpHost *host = httpCreateHost(http.get(), "default");
    httpCreateRoute(host, "default", std::nullopt, nullptr);
    rux->http = http;
    return http.get();
}

HttpService *httpGetHttp() {
    Rux *rux = ruxGetRux();
    return rux ? static_cast<HttpService *>(rux->http.get()) : nullptr;
}

HttpRoute *httpGetDefaultRoute(HttpHost *host) {
    if (!host) host = httpGetDefaultHost();
    return host ? host->defaultRoute : nullptr;
}
