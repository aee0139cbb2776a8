// The HTTP/1.1 server of one endpoint: loop threads, each with an epoll set
// of its own, that all accept on the endpoint's listening socket and then
// read, answer and write their connections themselves. A connection holds
// no buffer while it waits between requests: bytes are read into the
// thread's buffer and only a partial head or the bytes of a pipelined
// request are kept.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/chunked_body.h"
#include "http/connection_limit.h"
#include "http/exchange.h"
#include "http/reply.h"
#include "http/request_record.h"
#include "http/tls_session.h"
#include "http/upgrade_list.h"
#include "http/wire_head.h"

struct HttpEndpoint;
struct HttpLoop;
struct HttpServer;

/// One client connection, owned by the loop that accepted it.
struct HttpConnection {
    enum class Phase {
        Handshake,  // TLS handshake under way
        Head,       // waiting for (the rest of) a request head
        Body,       // reading a request body
        Writing,    // a reply is going out
        Stream,     // an open response, written to as its stream produces
        Lingering,  // closed for sending; the client's last bytes are read and dropped
        Upgraded,   // its 101 answer is out: the socket goes to the upgrade's owner
        Tunnel,     // upgraded over TLS: bytes pass between the session and a socket pair
        Closed,     // gone; freed after the loop's present round
    };

    HttpLoop *loop = nullptr;
    int fd = -1;
    Phase phase = Phase::Head;
    std::unique_ptr<HttpTlsSession> tls;
    std::string peer;        // the client's address as text
    std::string in;          // bytes read and not yet taken (a partial head, a pipelined request)
    uint32_t events = 0;     // what epoll watches for it now
    int64_t lastActiveMs = 0;
    HttpConnection *older = nullptr, *newer = nullptr;  // the loop's activity list
    HttpTrackedConnection tracked;  // in the endpoint's connection limit
    bool counted = false;    // in the limit (and the per-address count)
    bool busy = false;       // a request is under way (not idle for the limit)
    bool consuming = false;  // its read bytes are being taken (replies then leave the rest be)
    size_t unread = 0;       // while consuming: bytes after the present request
    bool refused = false;    // the reply going out refuses the request (its rest may still come)

    // The request under way.
    std::unique_ptr<HttpPendingRequest> pending;
    HttpRequestFraming framing;
    uint64_t bodyLeft = 0;
    std::optional<HttpChunkedDecoder> chunked;

    // The reply going out.
    HttpOutgoing out;
    size_t headSent = 0;
    size_t bodySent = 0;
    bool streamEnded = false;   // the stream gives nothing more
    bool streamTerminated = false;  // its last chunk is written

    // An upgraded TLS connection: the server's end of the owner's socket
    // pair, and what waits to go each way.
    // (In the epoll set with the connection's address plus one.)
    int tunnelFd = -1;
    uint64_t upgradeId = 0;
    std::string toOwner, toClient;
    uint32_t tunnelEvents = 0;
    int64_t streamDueMs = 0;    // when the stream produces next
};

/// One loop thread.
struct HttpLoop {
    HttpServer *server = nullptr;
    int epoll = -1;
    int wake = -1;  // eventfd: commands from other threads
    std::thread thread;
    std::vector<std::unique_ptr<HttpConnection>> closed;  // freed after the round
    std::unordered_map<HttpConnection *, std::unique_ptr<HttpConnection>> connections;
    HttpConnection *oldest = nullptr, *newest = nullptr;  // by last activity (not streams)
    std::vector<HttpConnection *> streams;
    std::unique_ptr<char[]> buffer;  // what every read of this loop goes into
    size_t bufferSize = 0;
    std::vector<HttpConnection *> lingering;
    HttpWireHead wire;  // the head being parsed, its field list's room kept
    std::string date;     // the Date header of the present second
    int64_t dateSecond = -1;
    bool listening = false;  // the listening socket is in this loop's epoll set
};

/// The server of one endpoint.
struct HttpServer {
    HttpEndpoint *endpoint = nullptr;
    int listenFd = -1;
    std::shared_mutex listenLock;  // held shared while a loop accepts, exclusive to close
    std::atomic<bool> accepting{true};
    std::atomic<bool> stopping{false};
    std::atomic<int> streamsEnd{0};  // raised to end every open stream
    std::atomic<int> open{0};        // connections of all loops
    std::unique_ptr<HttpTlsCredentials> tls;
    std::vector<std::unique_ptr<HttpLoop>> loops;
    std::shared_ptr<HttpUpgradeList> upgrades = std::make_shared<HttpUpgradeList>();
    std::mutex peersLock;  // guards perAddress
    std::unordered_map<std::string, int> perAddress;  // with a per-address limit only
};

// Loop side (engine_loop.cc), used by the connection code.
void httpWatch(HttpConnection &connection, uint32_t events);
void httpTouch(HttpConnection &connection, int64_t nowMs);
void httpCloseConnection(HttpConnection &connection);
/// Takes the connection out of the loop and its counts without closing its
/// socket, which the caller then owns.
int httpDetachConnection(HttpConnection &connection);
const std::string &httpLoopDate(HttpLoop &loop);
int64_t httpNowMs();

// Connection side (engine_connection.cc), called by the loop.
void httpConnectionReady(HttpConnection &connection, uint32_t events);
void httpStreamDue(HttpConnection &connection, bool ending);
void httpTunnelReady(HttpConnection &connection, uint32_t events);

/// Starts the server of `endpoint` on the listening socket `listenFd`
/// (taken over). Null with the reason in `*error`.
std::unique_ptr<HttpServer> httpStartServer(HttpEndpoint &endpoint, int listenFd, std::string *error);

/// Stops accepting: the listening socket leaves every loop's set and is
/// closed; the connections already accepted are still served.
void httpQuiesceServer(HttpServer &server);

/// Ends every open stream of the server (each sends what it has and
/// finishes), and asks the owners of its upgraded connections to finish.
void httpEndServerStreams(HttpServer &server);

/// Stops the loops (each finishes the request it runs) and closes every
/// connection and the listening socket.
void httpStopServer(HttpServer &server);
