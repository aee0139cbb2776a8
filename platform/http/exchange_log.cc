// Trace lines and the request log of the server's exchanges.
#include "http/exchange_log.h"

#include <ctime>

#include "http/access_log.h"
#include "http/auth_check.h"
#include "http/service.h"
#include "rux/log.h"
#include "rux/strings.h"

// Writes trace lines for a request and its response, and one request-log line when the request is
// done. Each trace function prints its summary at level 1 and goes on to the fields only at a
// higher level. The log line works in two steps that share the pending record: httpStartRequestLog
// sets the logged mark and reads the clocks, and httpLogRequest later combines them with the
// status and byte count held there.
void httpTraceRequest(const HttpTrace &trace, const HttpRequest &request) {
    if (!httpTracing(trace, 1)) return;
    httpTrace(1, "%s %s %s", request.method.c_str(), request.path.c_str(), request.version.c_str());
    if (!httpTracing(trace, 3)) return;
    for (const auto &[name, value] : request.headers) {
        httpTrace(3, "  %s: %s", name.c_str(), httpIsSecretHeader(name) ? "(hidden)" : value.c_str());
    }
    for (const auto &[name, value] : request.query) {
        httpTrace(3, "  ?%s=%s", name.c_str(), value.c_str());
    }
}

void httpTraceResponse(const HttpTrace &trace, const HttpRequest &request,
                       const HttpResponse &response, int status, uint64_t size) {
    if (!httpTracing(trace, 1)) return;
    httpTrace(1, "%d %s %llu bytes", status, request.path.c_str(),
              static_cast<unsigned long long>(size));
    if (!httpTracing(trace, 4)) return;
    for (const auto &[name, value] : response.headers) {
        // Set-Cookie carries session ids and form tokens.
        bool secret = httpIsSecretHeader(slower(name));
        httpTrace(4, "  %s: %s", name.c_str(), secret ? "(hidden)" : value.c_str());
    }
}

bool httpRequestLogged(const HttpService &service) {
    int level = service.requestLogLevel;
    // A negative level turns the request log off. With requestLogLevel 2, requests show while the
    // log's level is 2 or higher.
    return level >= 0 && ruxGetLogLevel() >= level;
}

int64_t httpSteadyMicros() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole microseconds, the rest cut off: 2 s and 1500999 ns give 2001500.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The clocks are read for the request log only.
void httpStartRequestLog(const HttpService &service, HttpPendingRequest &pending) {
    pending.logged = httpRequestLogged(service);
    if (pending.logged) {
        pending.startedUs = httpSteadyMicros();
        pending.startedAt = time(nullptr);
    }
}

void httpLogRequest(const HttpService &service, const HttpPendingRequest &pending) {
    // The level may have changed since the request began. One that was not marked then has no
    // start times, so it stays out even if the log shows requests now.
    if (!pending.logged || !httpRequestLogged(service)) return;
    const HttpRequest &request = pending.request;
    HttpLogEntry entry;
    entry.peer = request.peer;
    entry.started = pending.startedAt;
    entry.method = request.method;
    entry.target = pending.target;
    entry.version = request.version;
    entry.status = pending.status;
    entry.bytes = pending.bytes;
    // A header the client did not send leaves the entry's field at its default.
    if (const std::string *referer = request.headers.get("referer")) entry.referer = *referer;
    if (const std::string *agent = request.headers.get("user-agent")) entry.userAgent = *agent;
    entry.micros = httpSteadyMicros() - pending.startedUs;
    ruxLogProc("", service.requestLogLevel, "%s", httpFormatLogEntry(entry).c_str());
}
