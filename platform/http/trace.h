// Request tracing of the endpoints. A trace setting is written like a log
// setting: a destination ("stdout", "stderr" or a file path), a colon
// and a level ("stderr:3"). The endpoints write, at
//   level 1: one line per request ("GET /path HTTP/1.1") and per response
//            ("200 /path 13 bytes");
//   level 3: the request headers and query arguments as well;
//   level 4: the response headers as well.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "rux/strings.h"

/// Where and how much the service traces; level -1 traces nothing.
struct HttpTrace {
    std::string destination;
    std::atomic<int> level{-1};  // read without the lock on every request
    std::shared_ptr<FILE> out;   // the open destination; closed when replaced
    std::mutex lock;             // one trace line at a time
};

/// Starts tracing to the destination and level of `setting`; null or empty stops
/// tracing. Negative when there is no service or the destination cannot be
/// opened (tracing is then off).
int httpStartTracing(const Text &setting);

/// True when the service traces lines of `level`.
bool httpTracing(int level);

/// True when `trace` (a service's, read without its lock) takes lines of
/// `level`: for the endpoints, which check it on every request.
inline bool httpTracing(const HttpTrace &trace, int level) {
    return level >= 0 && level <= trace.level.load(std::memory_order_relaxed);
}

/// Writes one trace line when the service traces lines of `level`.
void httpTrace(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
