// The tests' raw HTTP client.
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads more bytes into `buffer`; false at the end of the stream or on error.
bool readMore(int fd, std::string &buffer) {
    char chunk[4096];
    ssize_t n;
    do {
        n = recv(fd, chunk, sizeof(chunk), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

}  // namespace

// Any failure leaves fd at -1, which send() and read() test before using the socket.
RawHttpConnection::RawHttpConnection(int port, const char *from) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A silent server makes recv fail after five seconds; readMore then reports false, as it does
    // at the end of the stream.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (from) {
        sockaddr_in local{};
        // The port stays 0, so the system picks a free one and only the source address is fixed.
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
            close(fd);
            fd = -1;
            return;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0) {
        close(fd);
        fd = -1;
    }
}

RawHttpConnection::~RawHttpConnection() {
    if (fd >= 0) close(fd);
}

bool RawHttpConnection::send(const std::string &data) {
    if (fd < 0) return false;
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test process. A short write goes round again from `sent`.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Starts with the bytes left over from the previous reply, so several replies can be read in turn
// from one connection. `head` is for replies to HEAD, which may state a length but carry no body.
std::optional<RawHttpReply> RawHttpConnection::read(bool head) {
    if (fd < 0) return std::nullopt;
    std::string buffer = std::move(pending);
    pending.clear();
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(fd, buffer)) return std::nullopt;
    }
    RawHttpReply reply;
    std::string headText = buffer.substr(0, end);
    std::string rest = buffer.substr(end + 4);
    size_t lineEnd = headText.find("\r\n");
    std::string statusLine = headText.substr(0, lineEnd);
    size_t space = statusLine.find(' ');
    if (space == std::string::npos) return std::nullopt;
    // In "HTTP/1.1 200 OK" the space is at 8, so atoi starts at 9 and stops after 200.
    reply.status = atoi(statusLine.c_str() + space + 1);
    while (lineEnd != std::string::npos) {
        // lineEnd is the line break before the next header. headText lacks its final break, so the
        // last line finds npos, runs to the end and stops the loop.
        size_t start = lineEnd + 2;
        lineEnd = headText.find("\r\n", start);
        std::string line = headText.substr(
            start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers[lower(line.substr(0, colon))] = value;
    }
    auto length = reply.headers.find("content-length");
    if (head) {
        pending = rest;
    } else if (length != reply.headers.end()) {
        size_t size = strtoul(length->second.c_str(), nullptr, 10);
        while (rest.size() < size) {
            if (!readMore(fd, rest)) return std::nullopt;
        }
        reply.body = rest.substr(0, size);
        // Bytes beyond the stated length belong to the next reply.
        pending = rest.substr(size);
    } else {
        // Without a length the body is all that arrives until the stream ends or recv fails, a
        // timeout included.
        while (readMore(fd, rest)) {
        }
        reply.body = rest;
    }
    return reply;
}

std::optional<RawHttpReply> rawHttpGet(int port, const std::string &target,
                                       const std::string &extraHeaders) {
    RawHttpConnection connection(port);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
                          "Connection: close\r\n\r\n";
    if (!connection.send(request)) return std::nullopt;
    return connection.read();
}

// Replaces the constructor's receive timeout; 0 seconds would mean waiting without limit.
std::optional<RawHttpReply> rawHttpExchange(int port, const std::string &data, int seconds) {
    RawHttpConnection connection(port);
    timeval timeout{seconds, 0};
    setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (!connection.send(data)) return std::nullopt;
    return connection.read();
}

// The temporary connection closes when the statement ends. Any failure to set up the socket counts
// as refused.
bool rawHttpRefused(int port) {
    return RawHttpConnection(port).fd < 0;
}

// Collects bytes until the server closes, recv fails or the time is up, and only then splits them
// into replies.
RawHttpTranscript rawHttpTranscript(int port, const std::string &data, double seconds) {
    RawHttpTranscript transcript;
    RawHttpConnection connection(port);
    if (!connection.send(data)) return transcript;
    auto started = std::chrono::steady_clock::now();
    auto deadline = started + std::chrono::duration<double>(seconds);
    std::string bytes;
    for (;;) {
        // The socket timeout applies to each recv, so the time left is worked out afresh every
        // round; 1.5 seconds become 1 s and 500000 us. Leaving at zero matters, since a zero
        // timeout would block for good.
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        timeval timeout{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
        setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char chunk[4096];
        ssize_t n = recv(connection.fd, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) continue;
        // A reset counts as closed by the server; a timeout leaves `closed` false.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            transcript.closed = true;
            break;
        }
        if (n < 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    transcript.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The replies are split from the bytes alone: nothing more is read.
    shutdown(connection.fd, SHUT_RDWR);
    // Handing the bytes over as pending lets read() parse them as if they had just arrived.
    connection.pending = bytes;
    while (!connection.pending.empty()) {
        // read() empties pending before it parses, so a copy is needed to give an incomplete last
        // reply back as `rest`.
        std::string kept = connection.pending;
        auto reply = connection.read();
        if (!reply) {
            connection.pending = kept;
            break;
        }
        transcript.replies.push_back(*reply);
    }
    transcript.rest = connection.pending;
    return transcript;
}
