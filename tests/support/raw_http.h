// A small blocking HTTP/1.1 client over a plain TCP socket, for tests that
// talk to a real server on the loopback interface. It can keep one connection
// open across requests, so tests can see whether the server keeps it alive.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

/// One parsed reply.
struct RawHttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

/// One TCP connection to 127.0.0.1 (5 s receive timeout); closed on
/// destruction. `fd` is -1 when the connection failed.
struct RawHttpConnection {
    /// Connects to the loopback port, from the local address `from` when given
    /// (any of 127.0.0.0/8).
    explicit RawHttpConnection(int port, const char *from = nullptr);
    ~RawHttpConnection();
    RawHttpConnection(const RawHttpConnection &) = delete;
    RawHttpConnection &operator=(const RawHttpConnection &) = delete;

    /// Sends all of `data`; false on failure.
    bool send(const std::string &data);
    /// Reads one reply: the head, then Content-Length bytes of body (none for
    /// a reply to HEAD, or to the end of the stream when there is no length).
    /// Nullopt when the connection ends or times out before a whole reply.
    std::optional<RawHttpReply> read(bool head = false);

    int fd = -1;
    std::string pending;  // bytes read past the end of the last reply
};

/// Sends `data` as it is on a new connection and reads one reply, waiting at
/// most `seconds` for it. Nullopt when none came (the server closed the
/// connection or kept silent).
std::optional<RawHttpReply> rawHttpExchange(int port, const std::string &data, int seconds = 5);

/// One request on a new connection with "Connection: close".
std::optional<RawHttpReply> rawHttpGet(int port, const std::string &target,
                                       const std::string &extraHeaders = "");

/// Everything a server answered to bytes sent on one connection.
struct RawHttpTranscript {
    std::vector<RawHttpReply> replies;  // in the order sent
    std::string rest;                   // bytes after the last whole reply
    bool closed = false;                // the server ended the stream
    double seconds = 0;                 // until the end of the stream, or the wait
};

/// Sends `data` as it is on a new connection, then reads until the server
/// ends the stream or `seconds` pass without it, and splits what came into
/// replies.
RawHttpTranscript rawHttpTranscript(int port, const std::string &data, double seconds = 3);

/// True when nothing accepts connections on 127.0.0.1:port.
bool rawHttpRefused(int port);
