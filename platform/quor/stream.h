// Event streams of actions (quorStartStream and its calls in quor.h): the
// record a stream keeps after its action returns, and how it produces what
// the server sends (the action's events, the tick's, keep-alive comments).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "http/request.h"
#include "quor/request.h"

/// An open event stream: its own copy of the request (the stream outlives
/// the exchange), the request record its tick writes to, and its clock.
struct QuorStream {
    using Clock = std::chrono::steady_clock;

    HttpRequest request;
    QuorRequest rq;  // what the tick sees; rq.request is &request
    QuorStreamTick tick = nullptr;
    std::chrono::milliseconds interval{0};       // between ticks; 0 for no tick
    std::chrono::milliseconds keepAlive{15000};  // a comment after this long without an event
    std::shared_ptr<void> module;                // keeps the tick's code loaded, when it may be replaced
    std::string out;                             // what the action wrote, not yet sent
    std::optional<std::string> lastId;           // of the last event sent, or the browser's Last-Event-ID
    Clock::time_point nextTick;
    Clock::time_point lastSent;
};

/// What the stream sends next, produced at `now`: what the action wrote,
/// the tick's events when it is due, or a comment when nothing went for
/// the keep-alive time. False when the tick ended the stream.
bool quorProduceStream(QuorStream &stream, std::string &out, QuorStream::Clock::time_point now);

/// The open response for a request whose action started a stream; `module`
/// holds the action's code loaded while the stream lasts (null when it
/// stays loaded as long as the handler).
HttpResponse quorStreamResponse(QuorRequest &rq, std::shared_ptr<void> module);
