// The loop threads of an endpoint's server: accepting on the shared
// listening socket, dispatching socket events to their connections, and
// the clocks (idle connections' timeout, streams that are due, lingering
// closes).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "http/endpoint.h"
#include "http/engine.h"
#include "http/exchange_log.h"
#include "http/peer_address.h"
#include "http/service.h"
#include "rux/log.h"
#include "rux/strings.h"

namespace {

constexpr size_t kReadBuffer = 64 * 1024;
constexpr int kEvents = 128;
// How long a connection closed for sending may still send before it is cut.
constexpr int64_t kLingerMs = 2000;

// Tags of the two descriptors in every loop's set that are no connection.
char listenTag, wakeTag;

// Refuses a new connection at once: a 503 when the connection is plain, and
// the end of the stream.
void refuse(int fd, bool secure) {
    static const char kReply[] =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
        "Content-Length: 20\r\n\r\nService Unavailable\n";
    if (!secure) send(fd, kReply, sizeof(kReply) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

void unlinkActivity(HttpConnection &connection) {
    HttpLoop &loop = *connection.loop;
    if (connection.older) connection.older->newer = connection.newer;
    if (connection.newer) connection.newer->older = connection.older;
    if (loop.oldest == &connection) loop.oldest = connection.newer;
    if (loop.newest == &connection) loop.newest = connection.older;
    connection.older = connection.newer = nullptr;
}

bool countAddress(HttpServer &server, const std::string &peer) {
    int limit = server.endpoint->service->limits.connectionsPerIp;
    if (limit <= 0) return true;
    std::lock_guard hold(server.peersLock);
    int &count = server.perAddress[peer];
    if (count >= limit) return false;
    count++;
    return true;
}

void uncountAddress(HttpServer &server, const std::string &peer) {
    if (server.endpoint->service->limits.connectionsPerIp <= 0) return;
    std::lock_guard hold(server.peersLock);
    auto it = server.perAddress.find(peer);
    if (it != server.perAddress.end() && --it->second <= 0) server.perAddress.erase(it);
}

void takeConnection(HttpLoop &loop, int fd, const sockaddr_storage &address) {
    HttpServer &server = *loop.server;
    HttpEndpoint &endpoint = *server.endpoint;
    auto connection = std::make_unique<HttpConnection>();
    connection->loop = &loop;
    connection->fd = fd;
    connection->peer = httpPeerAddress(reinterpret_cast<const sockaddr *>(&address));
    if (!countAddress(server, connection->peer)) {
        refuse(fd, endpoint.secure);
        return;
    }
    connection->tracked.fd = fd;
    connection->tracked.secure = endpoint.secure;
    if (endpoint.connectionLimit && !endpoint.connectionLimit->opened(connection->tracked)) {
        uncountAddress(server, connection->peer);
        refuse(fd, endpoint.secure);
        return;
    }
    connection->counted = true;
    server.open.fetch_add(1, std::memory_order_relaxed);
    if (server.tls) {
        connection->tls = HttpTlsSession::create(*server.tls, fd);
        connection->phase = HttpConnection::Phase::Handshake;
    }
    HttpConnection *raw = connection.get();
    loop.connections.emplace(raw, std::move(connection));
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = raw;
    raw->events = event.events;
    httpTouch(*raw, httpNowMs());
    if (epoll_ctl(loop.epoll, EPOLL_CTL_ADD, fd, &event) < 0 || (server.tls && !raw->tls)) {
        httpCloseConnection(*raw);
    }
}

void acceptSome(HttpLoop &loop) {
    HttpServer &server = *loop.server;
    std::shared_lock hold(server.listenLock);
    if (!server.accepting.load(std::memory_order_relaxed)) return;
    // One at a time: the other loops (and the other workers' loops) that
    // wait take the rest, so that connections spread over them.
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    int fd = accept4(server.listenFd, reinterpret_cast<sockaddr *>(&address), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) takeConnection(loop, fd, address);
}

// Milliseconds until the loop has something to do of its own accord.
int waitMs(const HttpLoop &loop, int64_t now) {
    int64_t wait = 1000;
    for (const HttpConnection *stream : loop.streams) {
        if (stream->phase == HttpConnection::Phase::Stream && stream->out.head.size() == stream->headSent) {
            wait = std::min(wait, std::max<int64_t>(0, stream->streamDueMs - now));
        }
    }
    if (!loop.lingering.empty()) wait = std::min<int64_t>(wait, 100);
    return static_cast<int>(wait);
}

void runClocks(HttpLoop &loop, int64_t now, bool endStreams) {
    if (!loop.streams.empty()) {
        std::vector<HttpConnection *> streams = loop.streams;
        for (HttpConnection *stream : streams) {
            if (stream->phase != HttpConnection::Phase::Stream) continue;
            if (endStreams || stream->streamDueMs <= now) httpStreamDue(*stream, endStreams);
        }
    }
    int64_t timeoutMs = static_cast<int64_t>(loop.server->endpoint->service->limits.connectionTimeout) * 1000;
    while (loop.oldest && timeoutMs > 0 && now - loop.oldest->lastActiveMs > timeoutMs) {
        // A connection whose bytes wait in its socket is not idle: this loop
        // was busy with another request and has not read them yet.
        int waiting = 0;
        if (loop.oldest->phase == HttpConnection::Phase::Head &&
            ioctl(loop.oldest->fd, FIONREAD, &waiting) == 0 && waiting > 0) {
            httpTouch(*loop.oldest, now);
            continue;
        }
        httpCloseConnection(*loop.oldest);
    }
    if (!loop.lingering.empty()) {
        std::vector<HttpConnection *> lingering = loop.lingering;
        for (HttpConnection *connection : lingering) {
            if (now - connection->lastActiveMs > kLingerMs) httpCloseConnection(*connection);
        }
    }
}

void runLoop(HttpLoop &loop) {
    HttpServer &server = *loop.server;
    epoll_event events[kEvents];
    int streamsEnd = server.streamsEnd.load();
    while (!server.stopping.load(std::memory_order_relaxed)) {
        int ready = epoll_wait(loop.epoll, events, kEvents, waitMs(loop, httpNowMs()));
        for (int i = 0; i < ready; i++) {
            void *tag = events[i].data.ptr;
            if (tag == &listenTag) {
                acceptSome(loop);
            } else if (tag == &wakeTag) {
                uint64_t count = 0;
                ssize_t got = read(loop.wake, &count, sizeof(count));
                (void)got;
            } else if (events[i].data.u64 & 1) {
                auto *connection = reinterpret_cast<HttpConnection *>(events[i].data.u64 & ~uint64_t{1});
                httpTunnelReady(*connection, events[i].events);
            } else {
                httpConnectionReady(*static_cast<HttpConnection *>(tag), events[i].events);
            }
        }
        int end = server.streamsEnd.load();
        runClocks(loop, httpNowMs(), end != streamsEnd);
        streamsEnd = end;
        loop.closed.clear();
    }
    // Open streams end with what they have (and their last chunk) rather
    // than being cut, so that their clients see a whole response.
    std::vector<HttpConnection *> streams = loop.streams;
    for (HttpConnection *stream : streams) httpStreamDue(*stream, true);
    while (!loop.connections.empty()) httpCloseConnection(*loop.connections.begin()->first);
    loop.closed.clear();
}

void wakeLoop(const HttpLoop &loop) {
    uint64_t one = 1;
    ssize_t written = write(loop.wake, &one, sizeof(one));
    (void)written;
}

}  // namespace

int64_t httpNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void httpWatch(HttpConnection &connection, uint32_t events) {
    events |= EPOLLRDHUP;
    if (connection.events == events || connection.phase == HttpConnection::Phase::Closed) return;
    epoll_event event{};
    event.events = events;
    event.data.ptr = &connection;
    epoll_ctl(connection.loop->epoll, EPOLL_CTL_MOD, connection.fd, &event);
    connection.events = events;
}

void httpTouch(HttpConnection &connection, int64_t nowMs) {
    connection.lastActiveMs = nowMs;
    HttpLoop &loop = *connection.loop;
    if (connection.phase == HttpConnection::Phase::Stream ||
        connection.phase == HttpConnection::Phase::Lingering) {
        return;
    }
    if (loop.newest == &connection) return;
    unlinkActivity(connection);
    connection.older = loop.newest;
    if (loop.newest) loop.newest->newer = &connection;
    loop.newest = &connection;
    if (!loop.oldest) loop.oldest = &connection;
}

namespace {

// Everything of closing but the socket's own close.
void leaveLoop(HttpConnection &connection) {
    using Phase = HttpConnection::Phase;
    HttpLoop &loop = *connection.loop;
    HttpServer &server = *loop.server;
    HttpEndpoint &endpoint = *server.endpoint;
    if (connection.counted) {
        // Before the close: the limit may shut this descriptor from another
        // thread until it knows the connection is gone.
        if (endpoint.connectionLimit) endpoint.connectionLimit->closed(connection.tracked);
        uncountAddress(server, connection.peer);
        server.open.fetch_sub(1, std::memory_order_relaxed);
        connection.counted = false;
    }
    // Always taken out first: a close alone leaves it in the set while a
    // child forked by another thread (a build) still holds the descriptor,
    // and the set would then report events for a connection that is gone.
    epoll_ctl(loop.epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
    if (connection.tunnelFd >= 0) {
        epoll_ctl(loop.epoll, EPOLL_CTL_DEL, connection.tunnelFd, nullptr);
        close(connection.tunnelFd);
        connection.tunnelFd = -1;
    }
    if (connection.upgradeId) server.upgrades->drop(connection.upgradeId);
    connection.upgradeId = 0;
    connection.phase = Phase::Closed;
    if (connection.pending) httpEndRequest(endpoint, std::move(connection.pending));
    connection.out.clear();
    unlinkActivity(connection);
    std::erase(loop.streams, &connection);
    std::erase(loop.lingering, &connection);
    auto it = loop.connections.find(&connection);
    if (it != loop.connections.end()) {
        loop.closed.push_back(std::move(it->second));
        loop.connections.erase(it);
    }
}

}  // namespace

void httpCloseConnection(HttpConnection &connection) {
    if (connection.phase == HttpConnection::Phase::Closed) return;
    int fd = connection.fd;
    leaveLoop(connection);
    close(fd);
}

int httpDetachConnection(HttpConnection &connection) {
    int fd = connection.fd;
    leaveLoop(connection);
    return fd;
}

const std::string &httpLoopDate(HttpLoop &loop) {
    int64_t second = static_cast<int64_t>(time(nullptr));
    if (second != loop.dateSecond) {
        loop.date = httpDateNow();
        loop.dateSecond = second;
    }
    return loop.date;
}

std::unique_ptr<HttpServer> httpStartServer(HttpEndpoint &endpoint, int listenFd, std::string *error) {
    auto server = std::make_unique<HttpServer>();
    server->endpoint = &endpoint;
    server->listenFd = listenFd;
    // Replies go out as they are written; accepted sockets inherit it.
    int on = 1;
    setsockopt(listenFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (endpoint.secure) {
        server->tls = HttpTlsCredentials::create(endpoint.certificatePem, endpoint.keyPem, error);
        if (!server->tls) return nullptr;
    }
    int threads = std::max(1, endpoint.service->limits.threads);
    for (int i = 0; i < threads; i++) {
        auto loop = std::make_unique<HttpLoop>();
        loop->server = server.get();
        loop->epoll = epoll_create1(EPOLL_CLOEXEC);
        loop->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        loop->bufferSize = kReadBuffer;
        loop->buffer = std::make_unique<char[]>(kReadBuffer);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.ptr = &wakeTag;
        // Every loop waits on the listening socket; the kernel wakes one of
        // them (of every process that shares it) per new connection.
        epoll_event listen{};
        listen.events = EPOLLIN | EPOLLEXCLUSIVE;
        listen.data.ptr = &listenTag;
        if (loop->epoll < 0 || loop->wake < 0 ||
            epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &wake) < 0 ||
            epoll_ctl(loop->epoll, EPOLL_CTL_ADD, listenFd, &listen) < 0) {
            *error = sfmt("cannot set up the server's event loop: %s", strerror(errno));
            if (loop->epoll >= 0) close(loop->epoll);
            if (loop->wake >= 0) close(loop->wake);
            httpStopServer(*server);
            return nullptr;
        }
        loop->listening = true;
        server->loops.push_back(std::move(loop));
    }
    for (auto &loop : server->loops) {
        HttpLoop *running = loop.get();
        running->thread = std::thread([running] { runLoop(*running); });
    }
    return server;
}

void httpQuiesceServer(HttpServer &server) {
    std::unique_lock hold(server.listenLock);
    if (!server.accepting.exchange(false)) return;
    for (auto &loop : server.loops) {
        if (loop->listening) epoll_ctl(loop->epoll, EPOLL_CTL_DEL, server.listenFd, nullptr);
        loop->listening = false;
    }
    if (server.listenFd >= 0) close(server.listenFd);
    server.listenFd = -1;
}

void httpEndServerStreams(HttpServer &server) {
    server.streamsEnd.fetch_add(1);
    for (auto &loop : server.loops) wakeLoop(*loop);
    server.upgrades->finishAll();
}

void httpStopServer(HttpServer &server) {
    httpQuiesceServer(server);
    // Upgraded connections' owners finish first; they are given a moment.
    server.upgrades->finishAll();
    for (int waited = 0; waited < 2000 && server.upgrades->anyStarted(); waited++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.stopping.store(true);
    for (auto &loop : server.loops) {
        if (loop->wake >= 0) wakeLoop(*loop);
    }
    for (auto &loop : server.loops) {
        if (loop->thread.joinable()) loop->thread.join();
        if (loop->epoll >= 0) close(loop->epoll);
        if (loop->wake >= 0) close(loop->wake);
        loop->epoll = loop->wake = -1;
    }
}
