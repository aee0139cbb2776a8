// Creating the HTTP service and finding it and its default route.
#include "http/service.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "http/endpoint.h"
#include "rux/runtime.h"

HttpService::~HttpService() {
    // Endpoint threads call the handler and read the hosts: stop them first.
    endpoints.clear();
}

HttpService *httpCreate() {
    Rux *rux = ruxGetRux();
    if (!rux) return nullptr;
    auto http = std::make_shared<HttpService>();
    http->handler = httpNotFound;
    http->limits.threads = httpUsableCores();
    HttpHost *host = httpCreateHost(http.get(), "default");
    httpCreateRoute(host, "default", std::nullopt, nullptr);
    rux->http = http;
    return http.get();
}

int httpUsableCores() {
    // The cores this process may run on (taskset, cgroups), not those the
    // machine has: more request threads than cores only add latency.
    cpu_set_t set;
    CPU_ZERO(&set);
    int count = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
    if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(count, 1, 64);
}

HttpService *httpGetHttp() {
    Rux *rux = ruxGetRux();
    return rux ? static_cast<HttpService *>(rux->http.get()) : nullptr;
}

HttpRoute *httpGetDefaultRoute(HttpHost *host) {
    if (!host) host = httpGetDefaultHost();
    return host ? host->defaultRoute : nullptr;
}
