// Listening endpoints of the HTTP service. Each endpoint is one server with
// its own request threads; a request is read completely, handed to the
// service's request handler as an HttpRequest, and the handler's HttpResponse
// is sent back. Connections stay open between requests (keep-alive).
//
// The records and their creation (endpoint_list.cc) are in the executable;
// starting and stopping servers (endpoint.cc, on the engine of engine.h) is
// in the HTTP part that only serving loads (http/part/http_part.h).
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "rux/strings.h"

class HttpConnectionLimit;
struct HttpHost;
struct HttpService;
struct HttpServer;

/// One listening address of the service and the hosts it serves.
struct HttpEndpoint {
    ~HttpEndpoint();  // stops the server when it runs

    std::string ip;  // numeric address or host name; "" listens on every interface
    int port = 0;    // 0 asks for a free port; the bound port once started
    std::vector<HttpHost *>
        hosts;  // a request goes to the host its Host header names, else the first
    HttpService *service = nullptr;
    HttpServer *daemon = nullptr;  // the server, while the endpoint runs (owned)
    // A socket that listens already (opened by the serving process before
    // its workers were forked, or inherited from the executable before it),
    // which starting uses rather than opening one; -1 for none.
    int listenFd = -1;
    // The open connections while it runs (connection_limit.h).
    std::shared_ptr<HttpConnectionLimit> connectionLimit;
    bool secure = false;           // serves TLS ("https://" addresses)
    // What the server reads while it runs: the PEM texts.
    std::string certificatePem, keyPem;
};

/// Adds an endpoint for `ip` (null or "" for every interface) and `port` to
/// the service. Null when there is no service, the port is out of range or
/// the address does not resolve.
HttpEndpoint *httpCreateEndpoint(const Text &ip, int port, void *data);

/// The endpoint serves `host` as well. Negative for a null endpoint or host.
int httpAddHostToEndpoint(HttpEndpoint *endpoint, HttpHost *host);

/// The log level of the lines that say where the service listens.
void httpSetInfoLevel(int level);

/// The socket address to listen on for `ip` ("" for every IPv4 interface)
/// and `port`; false when `ip` does not resolve.
bool httpResolveAddress(const std::string &ip, int port, sockaddr_storage *address, socklen_t *length);

/// Opens every endpoint of the service that is not yet open. Negative when
/// one cannot be opened (the reason is logged at level 0); the endpoints that
/// this call opened are then closed again.
int httpStartEndpoints();

/// Closes every open endpoint, waiting for requests in progress.
void httpStopEndpoints();

/// Retires the service's endpoints: every further reply carries Connection:
/// close, open streams finish, the connections idle now are closed, and the
/// others once their answer is out. The listening sockets
/// stay as they are (a worker that retires stops accepting on its own).
/// Call it from the thread that starts and stops the endpoints, not from a
/// signal handler (it takes the limits' locks).
void httpRetireEndpoints();

/// Closes one endpoint when it is open, waiting for its requests in progress.
void httpCloseEndpoint(HttpEndpoint &endpoint);

/// Every open endpoint stops accepting connections (others that listen on
/// the same sockets take them); the connections it has are still served.
void httpQuiesceEndpoints();

/// The connections the open endpoints hold now.
int httpOpenConnections();
