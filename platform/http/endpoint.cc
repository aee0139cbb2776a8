// Endpoints on libmicrohttpd: opening the listening sockets, and starting and
// stopping one server per endpoint, with an internal epoll thread pool and
// explicit limits. What the server does with each request is in exchange.cc.
#include "http/endpoint.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "http/auth_check.h"
#include "http/connection_limit.h"
#include "http/connection_tracking.h"
#include "http/connection_memory.h"
#include "http/exchange.h"
#include "http/listen_sockets.h"
#include "http/service.h"
#include "http/stream_reply.h"
#include "http/tls.h"
#include "http/upgrade_reply.h"
#include "rux/log.h"

namespace {

// Strict parsing of what clients send; the option was renamed in 0.9.77.
#if MHD_VERSION >= 0x00097701
constexpr MHD_OPTION kClientDisciplineOption = MHD_OPTION_CLIENT_DISCIPLINE_LVL;
#else
constexpr MHD_OPTION kClientDisciplineOption = MHD_OPTION_STRICT_FOR_CLIENT;
#endif
// Lenient: the request line is checked in exchange.cc, so that what the
// strict server would drop without a word gets a 400.
constexpr int kClientDiscipline = 0;
constexpr int kListenBacklog = 511;

std::string displayAddress(const HttpEndpoint &endpoint) {
    return sfmt("%s:%d", endpoint.ip.empty() ? "*" : endpoint.ip.c_str(), endpoint.port);
}

void onServerLog(void *, const char *fmt, va_list args) {
    std::string message = strim(sfmtv(fmt, args), "\r\n", STRIM_END);
    ruxLogProc("http", 2, "%s", message.c_str());
}

// A bound, listening, non-blocking socket; negative with the reason logged.
int openListenSocket(HttpEndpoint &endpoint, bool *ipv6) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!httpResolveAddress(endpoint.ip, endpoint.port, &address, &length)) {
        ruxLogProc("", 0, "Cannot resolve address %s", displayAddress(endpoint).c_str());
        return -1;
    }
    *ipv6 = address.ss_family == AF_INET6;
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ruxLogProc("", 0, "Cannot open socket for %s: %s", displayAddress(endpoint).c_str(),
                   strerror(errno));
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) < 0 ||
        listen(fd, kListenBacklog) < 0) {
        ruxLogProc("", 0, "Cannot listen on %s: %s", displayAddress(endpoint).c_str(),
                   strerror(errno));
        close(fd);
        return -1;
    }
    length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        endpoint.port = ntohs(address.ss_family == AF_INET6
                                  ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                  : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    }
    return fd;
}

int startEndpoint(HttpEndpoint &endpoint) {
    const HttpLimits &limits = endpoint.service->limits;
    bool ipv6 = false;
    int fd = httpTakeListenSocket(endpoint, &ipv6);
    if (fd < 0) fd = openListenSocket(endpoint, &ipv6);
    if (fd < 0) return -1;
    // Open responses (stream_reply.cc) wait with their connection suspended;
    // inter-thread signalling lets the endpoint stop accepting (quiesce);
    // upgraded connections (upgrade.cc) leave HTTP for their owner.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG |
                     MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC | MHD_ALLOW_UPGRADE;
    std::vector<MHD_OptionItem> tlsOptions;
    if (httpTlsServerOptions(endpoint, endpoint.service->tls, &flags, &tlsOptions) < 0) {
        close(fd);
        return -1;
    }
    tlsOptions.push_back({MHD_OPTION_END, 0, nullptr});
    flags |= MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES ? MHD_USE_EPOLL : MHD_USE_POLL;
    if (ipv6) flags |= MHD_USE_IPv6;
    // The endpoint's own count keeps the limit (connection_limit.h); the
    // server's is set above it, so that it never stops accepting while
    // connections closed to make room are still on their way out.
    endpoint.connectionLimit = std::make_shared<HttpConnectionLimit>(limits.connections);
    endpoint.connectionLimit->closeIdleAfter(static_cast<int64_t>(limits.connectionTimeout) * 1000);
    unsigned serverLimit = static_cast<unsigned>(limits.connections) * 2 + 64;
    endpoint.daemon = MHD_start_daemon(
        flags, static_cast<uint16_t>(endpoint.port), nullptr, nullptr, httpOnAccess, &endpoint,
        MHD_OPTION_EXTERNAL_LOGGER, onServerLog, nullptr, MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(std::max(1, limits.threads)),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.connectionTimeout),
        MHD_OPTION_CONNECTION_LIMIT, serverLimit, MHD_OPTION_NOTIFY_CONNECTION, httpOnConnection,
        &endpoint,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(limits.connectionsPerIp),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory, kClientDisciplineOption,
        kClientDiscipline, MHD_OPTION_URI_LOG_CALLBACK, httpOnRequestLine, &endpoint,
        MHD_OPTION_NOTIFY_COMPLETED, httpOnCompleted, &endpoint, MHD_OPTION_ARRAY, tlsOptions.data(),
        MHD_OPTION_END);
    if (!endpoint.daemon) {
        endpoint.connectionLimit.reset();
        close(fd);
        ruxLogProc("", 0, "Cannot start HTTP service on %s", displayAddress(endpoint).c_str());
        return -1;
    }
    ruxLogProc("", endpoint.service->infoLevel, "Started HTTP service on %s",
               displayAddress(endpoint).c_str());
    return 0;
}

void stopEndpoint(HttpEndpoint &endpoint) {
    if (!endpoint.daemon) return;
    httpEndStreamsOf(endpoint.daemon);  // the server must not stop with a connection suspended
    httpFinishUpgradesOf(endpoint.daemon);  // nor with a socket handed over
    MHD_stop_daemon(endpoint.daemon);  // also closes the listening socket
    endpoint.daemon = nullptr;
    endpoint.connectionLimit.reset();
    int level = endpoint.service ? endpoint.service->infoLevel : 2;
    ruxLogProc("", level, "Stopped HTTP service on %s", displayAddress(endpoint).c_str());
}

}  // namespace

void httpCloseEndpoint(HttpEndpoint &endpoint) {
    stopEndpoint(endpoint);
}

int httpStartEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return -1;
    std::vector<HttpEndpoint *> started;
    httpSetStreamEnder([] {
        httpEndStreamsOf(nullptr);
        httpFinishUpgradesOf(nullptr);
    });
    httpPrepareLogin(*http);
    httpWarnLoginSetup(*http);
    httpKeepConnectionMemory(*http);
    for (auto &endpoint : http->endpoints) {
        if (endpoint->daemon) continue;
        if (startEndpoint(*endpoint) < 0) {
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
        if (!endpoint->daemon) continue;
        MHD_socket fd = MHD_quiesce_daemon(endpoint->daemon);
        if (fd != MHD_INVALID_SOCKET) close(fd);
    }
}

int httpOpenConnections() {
    HttpService *http = httpGetHttp();
    int open = 0;
    for (size_t i = 0; http && i < http->endpoints.size(); i++) {
        if (!http->endpoints[i]->daemon) continue;
        const MHD_DaemonInfo *info =
            MHD_get_daemon_info(http->endpoints[i]->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        if (info) open += static_cast<int>(info->num_connections);
    }
    return open;
}

void httpStopEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return;
    for (auto &endpoint : http->endpoints) stopEndpoint(*endpoint);
}
