// The request log: one line per answered request in the Combined Log Format,
// followed by the time the request took in microseconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

/// What the request log records of one request.
struct HttpLogEntry {
    std::string_view peer;       // client address
    time_t started = 0;          // wall-clock second the request came in
    std::string_view method;     // as sent
    std::string_view target;     // request target as sent, with the query
    std::string_view version;    // "HTTP/1.1"
    int status = 0;              // 0 when no answer was sent
    uint64_t bytes = 0;          // body bytes of the answer
    std::string_view referer;    // "" when absent
    std::string_view userAgent;  // "" when absent
    int64_t micros = 0;          // time from the request line to the end of the answer
};

/// The log line for `entry`, without a line end: quotes, backslashes and
/// control characters in what the client sent are escaped as \xHH.
std::string httpFormatLogEntry(const HttpLogEntry &entry);
