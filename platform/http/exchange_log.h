// What the server writes about each exchange: the trace lines of a request
// and its response (trace.h), and the request's line in the request log
// (access_log.h).
#pragma once

#include <cstdint>

#include "http/request.h"
#include "http/request_record.h"
#include "http/trace.h"

struct HttpService;

/// The request line, and at level 3 its headers (credentials hidden) and
/// query arguments.
void httpTraceRequest(const HttpTrace &trace, const HttpRequest &request);

/// The status and size of the response, and at level 4 its headers.
void httpTraceResponse(const HttpTrace &trace, const HttpRequest &request,
                       const HttpResponse &response, int status, uint64_t size);

/// Whether the request log, at the log's present level, shows requests.
bool httpRequestLogged(const HttpService &service);

/// The steady clock in microseconds.
int64_t httpSteadyMicros();

/// Marks a new request for the request log when the log shows requests,
/// with the clocks its line needs.
void httpStartRequestLog(const HttpService &service, HttpPendingRequest &pending);

/// The finished request's line in the request log, when it is shown.
void httpLogRequest(const HttpService &service, const HttpPendingRequest &pending);
