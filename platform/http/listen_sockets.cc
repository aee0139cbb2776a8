// Listening sockets opened before the workers are forked, and inherited
// across an exec.
#include "http/listen_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http/endpoint.h"
#include "http/service.h"
#include "rux/log.h"
#include "rux/strings.h"

namespace {

// Opens listening sockets, passes them across an exec and matches them to endpoints again on the
// other side. An endpoint's listenFd is the shared state: negative means it has no socket, and
// otherwise the endpoint holds it until httpTakeListenSocket gives it to the caller.
// httpListenSocketList writes the descriptor numbers for the new executable, which reads them with
// httpAdoptListenSockets. Adoption has to come before httpOpenListenSockets, which then opens
// sockets only for the endpoints still without one.
constexpr int kListenBacklog = 511;

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return -1;
    // The port is stored in network byte order: the bytes 0x1F 0x90 read as 8080.
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
}

}  // namespace

int httpOpenListenSocket(HttpEndpoint &endpoint) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!httpResolveAddress(endpoint.ip, endpoint.port, &address, &length)) {
        ruxLogProc("", 0, "Cannot resolve address %s", httpEndpointName(endpoint).c_str());
        return -1;
    }
    // Non-blocking matters when several processes accept on one socket: the one that comes too
    // late for a connection gets an error instead of waiting.
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ruxLogProc("", 0, "Cannot open socket for %s: %s", httpEndpointName(endpoint).c_str(),
                   strerror(errno));
        return -1;
    }
    int on = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) < 0 ||
        listen(fd, kListenBacklog) < 0) {
        ruxLogProc("", 0, "Cannot listen on %s: %s", httpEndpointName(endpoint).c_str(),
                   strerror(errno));
        close(fd);
        return -1;
    }
    int port = boundPort(fd);
    // For port 0 the system chose a free port at bind, and this is where the endpoint learns it.
    // If it can't be read, the old value stays.
    if (port >= 0) endpoint.port = port;
    return fd;
}

namespace {

// Whether the socket is bound to the address the endpoint names.
bool listensAt(int fd, const HttpEndpoint &endpoint) {
    sockaddr_storage bound{}, wanted{};
    socklen_t boundLength = sizeof(bound), wantedLength = 0;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength) != 0) return false;
    // Port 0 asks for any free port, so no bound socket can be said to match it.
    if (endpoint.port == 0) return false;
    if (!httpResolveAddress(endpoint.ip, endpoint.port, &wanted, &wantedLength)) return false;
    // Both structures start zeroed, so bytes that neither call fills compare equal. The address
    // family is among the bytes compared.
    return boundLength == wantedLength && memcmp(&bound, &wanted, boundLength) == 0;
}

}  // namespace

std::string httpEndpointName(const HttpEndpoint &endpoint) {
    return sfmt("%s:%d", endpoint.ip.empty() ? "*" : endpoint.ip.c_str(), endpoint.port);
}

int httpOpenListenSockets() {
    HttpService *http = httpGetHttp();
    if (!http) return -1;
    std::vector<HttpEndpoint *> opened;
    for (auto &endpoint : http->endpoints) {
        if (endpoint->listenFd >= 0) continue;
        int fd = httpOpenListenSocket(*endpoint);
        if (fd < 0) {
            // Undoes this call's work only; sockets that endpoints held before it stay open.
            for (HttpEndpoint *done : opened) {
                close(done->listenFd);
                done->listenFd = -1;
            }
            return -1;
        }
        endpoint->listenFd = fd;
        opened.push_back(endpoint.get());
    }
    return 0;
}

int httpTakeListenSocket(HttpEndpoint &endpoint, bool *ipv6) {
    int fd = endpoint.listenFd;
    if (fd < 0) return -1;
    // From here the caller must close the socket, and a second call gives -1.
    endpoint.listenFd = -1;
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    *ipv6 = getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
            address.ss_family == AF_INET6;
    return fd;
}

std::string httpListenSocketList() {
    HttpService *http = httpGetHttp();
    std::string list;
    if (!http) return list;
    for (auto &endpoint : http->endpoints) {
        if (endpoint->listenFd < 0) continue;
        fcntl(endpoint->listenFd, F_SETFD, 0);  // kept across exec
        if (!list.empty()) list += ",";
        list += std::to_string(endpoint->listenFd);
    }
    return list;
}

void httpAdoptListenSockets(const std::string &list) {
    HttpService *http = httpGetHttp();
    for (const std::string &word : ssplitAll(list, ",")) {
        int fd = static_cast<int>(sinteger(word));
        // Passes over the standard streams, and numbers that are not open descriptors, for which
        // F_GETFD fails.
        if (fd <= 2 || fcntl(fd, F_GETFD) < 0) continue;
        // Restores the flag that httpListenSocketList cleared, so programs executed later don't
        // inherit the socket.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        bool taken = false;
        for (size_t i = 0; http && i < http->endpoints.size() && !taken; i++) {
            HttpEndpoint &endpoint = *http->endpoints[i];
            // An endpoint that already has a socket is passed over, so two inherited sockets never
            // land on the same one.
            if (endpoint.listenFd < 0 && listensAt(fd, endpoint)) {
                endpoint.listenFd = fd;
                taken = true;
            }
        }
        // Left open, the socket would go on queueing connections that no endpoint accepts.
        if (!taken) close(fd);
    }
}
