// The WebSocket wire format on one connection, without the socket: client
// frames in, messages out; messages, pings' answers and the closing
// handshake as frames to send. The socket loop (websocket_loop.cc) moves
// the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Close codes the server sends.
enum : uint16_t {
    kWsNormal = 1000,
    kWsGoingAway = 1001,
    kWsProtocolError = 1002,
    kWsNoStatus = 1005,  // a close frame came without a code
    kWsVanished = 1006,  // the connection ended without a close frame (never sent)
    kWsBadText = 1007,
    kWsTooBig = 1009,
};

/// One whole message from the client.
struct WsMessage {
    bool binary = false;
    std::string data;
};

/// The state of one connection's framing.
class WsCodec {
  public:
    /// Messages longer than `maxMessage` bytes (all fragments together) end
    /// the connection with 1009.
    explicit WsCodec(size_t maxMessage) : maxMessage_(maxMessage) {}

    /// Takes bytes from the client: whole messages go to `messages`, and
    /// what the server must answer (pongs, its close frame) to `out`. A
    /// protocol fault queues the close frame for its code; nothing is read
    /// after that.
    void receive(std::string_view bytes, std::vector<WsMessage> *messages, std::string *out);

    /// Appends a message as one frame to `out`; false once the server has
    /// sent its close frame.
    bool send(bool binary, std::string_view data, std::string *out);

    /// Starts the closing handshake (unless it has begun): the close frame
    /// with `code` goes to `out`.
    void close(uint16_t code, std::string_view reason, std::string *out);

    /// Both close frames went (or a fault ended it): the socket may close
    /// once `out` is sent.
    bool done() const { return failed_ || (closeSent_ && closeReceived_); }
    bool closeSent() const { return closeSent_; }
    /// The code that ends the connection: the client's (kWsNoStatus when
    /// its close frame had none), else the server's; 0 while open.
    uint16_t code() const { return code_; }

  private:
    bool readFrame(std::vector<WsMessage> *messages, std::string *out);
    void fail(uint16_t code, std::string *out);

    size_t maxMessage_;
    std::string in_;          // bytes of a frame not yet whole
    std::string message_;     // fragments of the message being received
    bool fragmented_ = false; // a message's first frame came without FIN
    bool fragmentBinary_ = false;
    bool closeSent_ = false;
    bool closeReceived_ = false;
    bool failed_ = false;
    uint16_t code_ = 0;
};

/// Whether `text` is well-formed UTF-8.
bool wsValidUtf8(std::string_view text);

/// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string wsAcceptKey(std::string_view key);
