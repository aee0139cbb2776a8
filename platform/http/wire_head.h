// The request head as it arrives on the wire: a pure parser over the bytes
// read so far that finds where the head ends and splits it into the request
// line and its fields, refusing every line-level ambiguity (bare CR or LF,
// NUL, folded lines, spaces out of place) before anything else reads it.
// What the fields mean for framing is decided by httpHeadRefusal and
// httpBodyFraming, once, for every request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request_checks.h"

/// The parts of one request head; views into the bytes parsed.
struct HttpWireHead {
    std::string_view method;
    std::string_view target;
    std::string_view version;  // "HTTP/1.1"
    std::vector<std::pair<std::string_view, std::string_view>> fields;  // as sent, in order
    size_t length = 0;  // bytes of the head, its empty line included
};

enum class HttpHeadState {
    Incomplete,  // no empty line yet: more bytes are needed
    Complete,    // `head` holds the request head
    Refused,     // `status` says why (400, 414, 431, 505)
};

/// Parses the head at the start of `bytes`. Empty lines before the request
/// line are skipped (a client may send one after a body). A head longer
/// than `maxHead` bytes is refused: 414 while its request line is not over,
/// 431 after that.
HttpHeadState httpParseHead(std::string_view bytes, size_t maxHead, HttpWireHead *head,
                            int *status);

/// How the body of a head that httpHeadRefusal let through is framed.
struct HttpBodyFraming {
    bool chunked = false;
    uint64_t length = 0;  // when not chunked; 0 for no body
};
HttpBodyFraming httpBodyFraming(const HttpHead &head);

/// Whether the connection stays open after the answer: HTTP/1.1 unless
/// "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
bool httpKeepsAlive(const HttpHead &head);

/// True when the head asks for "100 Continue" before its body.
bool httpExpectsContinue(const HttpHead &head);

/// `text` with %XX sequences decoded; a '%' not followed by two hex digits
/// stays as it is.
std::string httpPercentDecode(std::string_view text);
