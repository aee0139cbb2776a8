// Connections that leave HTTP: a handler answers 101 Switching Protocols
// with an upgrade record, and once that answer is out the server hands the
// connection to the record's owner as a plain socket (for TLS, one end of a
// socket pair that the server keeps encrypting behind). The owner speaks
// the new protocol on it and drops it when done; the server asks the owners
// to finish when it stops or retires.
#pragma once

#include <functional>
#include <memory>
#include <string>

/// An upgraded connection in the hands of its owner: a bidirectional,
/// non-blocking socket, and what the client sent past the request's head
/// before the server let go. The owner may shut the socket down but not
/// close it: destroying this record closes the connection.
class HttpUpgradedSocket {
  public:
    HttpUpgradedSocket(int fd, std::string readAhead, std::function<void()> release)
        : fd_(fd), readAhead_(std::move(readAhead)), release_(std::move(release)) {}
    ~HttpUpgradedSocket() {
        if (release_) release_();
    }
    HttpUpgradedSocket(const HttpUpgradedSocket &) = delete;
    HttpUpgradedSocket &operator=(const HttpUpgradedSocket &) = delete;

    int fd() const { return fd_; }
    /// Bytes the client sent after the head; the owner reads them first.
    std::string &readAhead() { return readAhead_; }

  private:
    int fd_;
    std::string readAhead_;
    std::function<void()> release_;  // closes the socket (the server's way)
};

/// What a 101 answer carries (HttpResponse::upgrade). Its headers go out
/// with the answer as the handler set them; the server adds
/// "Connection: Upgrade".
struct HttpUpgrade {
    /// Takes the connection once the answer is sent; called on a server
    /// thread, so it must hand the socket to a loop of its own and return.
    std::function<void(std::unique_ptr<HttpUpgradedSocket>)> start;
    /// Asks the owner to end its connection soon and drop the socket: the
    /// server stops or retires. Called on any thread, possibly before
    /// `start` (an owner asked before its socket came ends it on arrival);
    /// a stopping server waits a moment for the sockets.
    std::function<void()> finish;
};
