// The HTTP service: the one record of the process that holds the hosts (and
// through them the routes), the listening endpoints, the registry of named records,
// tracing and the request handler. It hangs on the
// runtime record, so it lives as long as the runtime or until it is replaced.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/digest_nonces.h"
#include "http/host.h"
#include "http/request.h"
#include "http/registry.h"
#include "http/trace.h"
#include "rux/strings.h"

struct HttpEndpoint;
struct HttpLoginGuard;

/// Picks the route that will answer a request, so that its login settings
/// apply; the framework's handler installs the one it answers by.
using HttpRouteResolver = std::function<HttpRoute *(const HttpRequest &)>;

/// The login check of a route with form login, which the framework installs:
/// sets `request.login` from the visitor's session; false refuses the
/// request with `*refusal`.
using HttpFormLogin = std::function<bool(HttpRoute *, HttpRequest &, HttpResponse *refusal)>;

/// The certificate and key that "https://" endpoints serve with (absolute
/// paths; empty when not configured).
struct HttpTlsFiles {
    std::string certificate;
    std::string key;
};

/// Limits that every endpoint hands to the HTTP server; their defaults live
/// here and nowhere else.
struct HttpLimits {
    int threads = 1;             // request threads per endpoint; httpCreate: the usable cores
    int connectionTimeout = 30;  // seconds an idle connection is kept
    int connections = 1024;      // open connections per endpoint
    int connectionsPerIp = 0;    // open connections per client address; 0 for no limit
    // Bytes of buffer per connection; kept below malloc's mmap threshold, so
    // that a new connection costs no mmap and munmap.
    size_t connectionMemory = 32 * 1024;
    size_t maxBody = 1024 * 1024;  // largest request body accepted (413 beyond)
    int parameters = 256;          // query parameters (414 beyond) and form fields (413 beyond)
    int requestTime = 60;          // seconds application code may run for one request (503 beyond)
    int workers = 0;               // worker processes that serve; 0: the usable cores, at most 8
};

/// The process's HTTP service.
struct HttpService {
    ~HttpService();  // stops the endpoints before anything they use goes

    std::vector<std::unique_ptr<HttpHost>> hosts;          // the first is the default host
    std::vector<std::unique_ptr<HttpEndpoint>> endpoints;  // in creation order
    std::map<std::string, HttpRegistryEntry> registry;  // records by name (registry.h)
    HttpHandler handler;  // answers every request of every endpoint
    HttpLimits limits;
    int infoLevel = 2;        // log level of the endpoints' start and stop lines
    int requestLogLevel = 1;  // log level of the request log's lines
    HttpTrace trace;
    HttpRouteResolver routeResolver;  // null: the longest prefix on the request's host
    HttpFormLogin formLogin;          // null: form login lets only open routes' requests in
    std::shared_ptr<HttpLoginGuard> loginGuard;  // failed logins by client address
    // Digest nonces, shared with worker processes: made with the first
    // endpoint, before any fork.
    std::unique_ptr<HttpDigestNonces> digestNonces;
    HttpTlsFiles tls;
    // Set when the server retires (httpRetireEndpoints): every further
    // reply carries Connection: close.
    std::atomic<bool> retiring{false};
};

/// Creates the service with its default host and default route, and hangs it
/// on the runtime record, replacing (and stopping) an earlier one. Null when
/// there is no runtime.
HttpService *httpCreate();

/// The cores this process may run on (its CPU affinity), 1 to 64: the
/// default number of request threads.
int httpUsableCores();

/// The service on the runtime record, or null.
HttpService *httpGetHttp();

/// The default route of `host`, or of the default host when `host` is null.
HttpRoute *httpGetDefaultRoute(HttpHost *host);
