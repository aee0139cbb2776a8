// The record of one request on its way through the server, from the request
// line to the end of its reply, and the reuse of these records: each server
// thread keeps the records of finished requests, with the room their lists
// had, for its next ones.
#pragma once

#include <ctime>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/auth_check.h"
#include "http/request.h"

struct MHD_PostProcessor;

/// Frees a multipart decoder of the server.
struct HttpPostProcessorDeleter {
    void operator()(MHD_PostProcessor *post) const;
};

/// A request from its request line to completion.
struct HttpPendingRequest {
    HttpRequest request;
    std::unique_ptr<MHD_PostProcessor, HttpPostProcessorDeleter> post;
    std::string target;       // the request target as sent
    // The head's fields as the server parsed them (request_checks.h); they
    // point into the server's buffer and hold only until the first access.
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    // Where the version starts when the target is all the request line holds
    // before it: only compared, never read.
    const char *versionAt = nullptr;
    bool logged = false;      // the request log shows it (as its level was at the request line)
    int64_t startedUs = 0;    // steady clock at the request line, when logged
    time_t startedAt = 0;     // wall clock at the request line, when logged
    int refusal = 0;          // status decided before the handler runs; 0 for none
    bool started = false;     // the access handler has seen the headers
    bool answered = false;    // a response is queued
    bool tooLarge = false;    // the body grew past the limit while it was read
    bool formFailed = false;  // the multipart form could not be decoded
    bool urlEncoded = false;  // the body is decoded as an url-encoded form
    std::string repeated;     // a repeated multipart field being skipped
    size_t maxFields = 0;     // form fields accepted
    int status = 0;           // of the response sent
    uint64_t bytes = 0;       // body bytes of the response sent
    HttpAuthState auth;       // what the login check found (auth_check.h)
};

/// A fresh record: one this thread kept, or a new one.
std::unique_ptr<HttpPendingRequest> httpTakeRecord();

/// Keeps a finished request's record, made new again, for this thread's next
/// request (unless the thread keeps enough already).
void httpGiveBackRecord(std::unique_ptr<HttpPendingRequest> record);
