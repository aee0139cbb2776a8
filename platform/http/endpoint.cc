// Endpoints on the server engine (engine.h): starting and stopping one
// server per endpoint on its listening socket, and what the worker
// processes ask of them (stop accepting, count the connections).
#include "http/endpoint.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "http/auth_check.h"
#include "http/connection_limit.h"
#include "http/connection_memory.h"
#include "http/engine.h"
#include "http/listen_sockets.h"
#include "http/service.h"
#include "http/stream.h"
#include "http/tls.h"
#include "rux/log.h"

namespace {

// The TLS setup comes before a socket is taken or opened, so a failure there leaves an inherited
// socket untouched. On every failure daemon stays null, which the other functions here read as
// "not running".
int startEndpoint(HttpEndpoint &endpoint) {
    const HttpLimits &limits = endpoint.service->limits;
    if (endpoint.secure && httpLoadTls(endpoint, endpoint.service->tls) < 0) return -1;
    bool ipv6 = false;
    int fd = httpTakeListenSocket(endpoint, &ipv6);
    if (fd < 0) fd = httpOpenListenSocket(endpoint);
    if (fd < 0) return -1;
    // The limit has to exist before the server starts, because connections look it up through the
    // endpoint as soon as the loop threads run.
    endpoint.connectionLimit = std::make_shared<HttpConnectionLimit>(limits.connections);
    // The cast comes before the multiplication: a timeout of 3000000 gives 3000000000, more than a
    // 32-bit int holds.
    endpoint.connectionLimit->closeIdleAfter(static_cast<int64_t>(limits.connectionTimeout) * 1000);
    std::string error;
    std::unique_ptr<HttpServer> server = httpStartServer(endpoint, fd, &error);
    if (!server) {
        endpoint.connectionLimit.reset();
        ruxLogProc("", 0, "Cannot start HTTP service on %s: %s", httpEndpointName(endpoint).c_str(),
                   error.c_str());
        return -1;
    }
    endpoint.daemon = server.release();
    ruxLogProc("", endpoint.service->infoLevel, "Started HTTP service on %s",
               httpEndpointName(endpoint).c_str());
    return 0;
}

// Does nothing for an endpoint without a server, so it may be called twice. The endpoint gives up
// its pointer first, and the limit is released last, after the server and the connections tracked
// in it are gone.
void stopEndpoint(HttpEndpoint &endpoint) {
    if (!endpoint.daemon) return;
    std::unique_ptr<HttpServer> server(endpoint.daemon);
    endpoint.daemon = nullptr;
    httpStopServer(*server);
    server.reset();
    endpoint.connectionLimit.reset();
    int level = endpoint.service ? endpoint.service->infoLevel : 2;
    ruxLogProc("", level, "Stopped HTTP service on %s", httpEndpointName(endpoint).c_str());
}

void endAllStreams() {
    HttpService *http = httpGetHttp();
    for (size_t i = 0; http && i < http->endpoints.size(); i++) {
        if (HttpServer *server = http->endpoints[i]->daemon) httpEndServerStreams(*server);
    }
}

}  // namespace

void httpCloseEndpoint(HttpEndpoint &endpoint) {
    stopEndpoint(endpoint);
}

int httpStartEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return -1;
    std::vector<HttpEndpoint *> started;
    httpSetStreamEnder(endAllStreams);
    httpPrepareLogin(*http);
    httpWarnLoginSetup(*http);
    httpKeepConnectionMemory(*http);
    for (auto &endpoint : http->endpoints) {
        if (endpoint->daemon) continue;
        if (startEndpoint(*endpoint) < 0) {
            // Undoes this call's work only: if the first endpoint ran before, the second was
            // opened now and the third fails, just the second is stopped.
            for (HttpEndpoint *opened : started) stopEndpoint(*opened);
            return -1;
        }
        started.push_back(endpoint.get());
    }
    return 0;
}

void httpQuiesceEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return;
    for (auto &endpoint : http->endpoints) {
        // The daemon pointer stays set, so httpStopEndpoints() still finds the server and stops it
        // later.
        if (endpoint->daemon) httpQuiesceServer(*endpoint->daemon);
    }
}

int httpOpenConnections() {
    HttpService *http = httpGetHttp();
    int open = 0;
    for (size_t i = 0; http && i < http->endpoints.size(); i++) {
        if (HttpServer *server = http->endpoints[i]->daemon) {
            // The loop threads change these counters meanwhile, so the sum is a snapshot: servers
            // with 3 and 5 connections give 8.
            open += server->open.load(std::memory_order_relaxed);
        }
    }
    return open;
}

void httpStopEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return;
    for (auto &endpoint : http->endpoints) stopEndpoint(*endpoint);
}
