// The service's endpoint records: creating them, giving them hosts and
// resolving their addresses. Every command that reads quor.json makes them;
// only serving opens them, through the HTTP part.
#include <netdb.h>

#include <cstring>
#include <memory>

#include "http/connection_limit.h"
#include "http/endpoint.h"
#include "http/service.h"
#include "http/stream.h"
#include "rux/log.h"

HttpEndpoint::~HttpEndpoint() {
    // Only an endpoint that was started has a server to stop, and starting
    // it loaded the HTTP part.
    if (daemon) httpCloseEndpoint(*this);
}

bool httpResolveAddress(const std::string &ip, int port, sockaddr_storage *address, socklen_t *length) {
    addrinfo hints{};
    hints.ai_family = ip.empty() ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(ip.empty() ? nullptr : ip.c_str(), service.c_str(), &hints, &found) != 0) {
        return false;
    }
    memcpy(address, found->ai_addr, found->ai_addrlen);
    *length = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

HttpEndpoint *httpCreateEndpoint(const Text &ip, int port, void *) {
    HttpService *http = httpGetHttp();
    if (!http || port < 0 || port > 65535) return nullptr;
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string name = ip.value_or("");
    if (!httpResolveAddress(name, port, &address, &length)) return nullptr;
    if (!http->digestNonces) {
        std::string error;
        http->digestNonces = HttpDigestNonces::create(&error);
        if (!http->digestNonces) {
            ruxLogProc("", 0, "%s", error.c_str());
            return nullptr;
        }
    }
    auto endpoint = std::make_unique<HttpEndpoint>();
    endpoint->ip = name;
    endpoint->port = port;
    endpoint->service = http;
    http->endpoints.push_back(std::move(endpoint));
    return http->endpoints.back().get();
}

int httpAddHostToEndpoint(HttpEndpoint *endpoint, HttpHost *host) {
    if (!endpoint || !host) return -1;
    for (HttpHost *existing : endpoint->hosts) {
        if (existing == host) return 0;
    }
    endpoint->hosts.push_back(host);
    return 0;
}

void httpSetInfoLevel(int level) {
    if (HttpService *http = httpGetHttp()) http->infoLevel = level;
}

void httpRetireEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return;
    http->retiring.store(true, std::memory_order_relaxed);
    for (auto &endpoint : http->endpoints) {
        if (auto limit = endpoint->connectionLimit) limit->retire();
    }
    // Open streams send what they have and finish; their connections then
    // end as each answer is out.
    httpEndStreams();
}
