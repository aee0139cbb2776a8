// Responses that stay open: the handler answers with a stream instead of a
// body, and the server sends what the stream produces for as long as it
// goes on, without a thread of its own per stream. The server asks the
// stream for more each time it is due; between times the connection waits
// outside the server's event loop and costs only its memory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

/// The producer of an open response. The server calls `produce` on one of
/// its threads when the stream is due (at once when it starts, then every
/// `interval`), never on two threads at once; produce appends what is to
/// be sent to `out` and gives false to end the response after that. When
/// the client goes away the server stops calling it and the stream is
/// dropped (the client's going is seen on the next send, so within one
/// interval in which something is sent).
struct HttpStream {
    std::function<bool(std::string &out)> produce;
    std::chrono::milliseconds interval{1000};
};

/// Ends every open stream of the process's endpoints: each sends what it
/// has and finishes, so that the server can stop without waiting for
/// clients that never hang up. Set by the server while it runs.
void httpEndStreams();
using HttpStreamEnder = void (*)();
void httpSetStreamEnder(HttpStreamEnder ender);
