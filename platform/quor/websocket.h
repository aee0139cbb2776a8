// WebSockets of actions (quorAcceptSocket and its calls in quor.h): the
// record an accepted socket keeps after its action returns, the answer that
// hands the connection over, and the socket thread that serves them all.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "http/request.h"
#include "http/upgrade.h"
#include "quor/request.h"
#include "quor/websocket_codec.h"

/// One accepted WebSocket, from the action that accepted it to its end.
struct QuorSocket {
    using Clock = std::chrono::steady_clock;

    explicit QuorSocket(size_t maxMessage) : codec(maxMessage) {}

    long long id = 0;
    HttpRequest request;  // its own copy: the socket outlives the exchange
    QuorRequest rq;       // what receive and end see; rq.request is &request
    QuorSocketReceive receive = nullptr;
    QuorSocketEnd end = nullptr;
    std::shared_ptr<void> module;  // keeps the callbacks' code loaded, when it may be replaced

    std::mutex lock;  // guards what follows
    WsCodec codec;
    std::string out;  // frames not yet written to the socket
    std::unique_ptr<HttpUpgradedSocket> socket;  // null until the connection is handed over
    bool finishing = false;       // the server asked it to end (before its socket came)
    Clock::time_point closeBy{};  // after the server's close frame: when to give up waiting
};

/// The 101 answer for a request whose action accepted a socket; `module`
/// holds the action's code loaded while the socket lasts (null when it
/// stays loaded as long as the handler).
HttpResponse quorSocketResponse(QuorRequest &rq, std::shared_ptr<void> module);

/// Hands an upgraded connection to the socket thread (the upgrade's start).
void quorStartSocket(const std::shared_ptr<QuorSocket> &socket, std::unique_ptr<HttpUpgradedSocket> connection);

/// The server stops or retires: the socket closes with 1001 (the upgrade's
/// finish).
void quorFinishSocket(const std::shared_ptr<QuorSocket> &socket);

/// Queues a message (or, with `close`, the close frame with `code`) on the
/// socket numbered `id` for the socket thread to send, from any thread; -1
/// when the socket has ended or closed.
int quorWriteSocket(long long id, bool close, uint16_t code, bool binary, std::string_view data);

/// Registers an accepted socket under a new number, for the calls of other
/// threads; it stays findable until it ends.
long long quorRegisterSocket(const std::shared_ptr<QuorSocket> &socket);
