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

/// A request from its request line to completion.
struct HttpPendingRequest {
    HttpRequest request;
    std::string target;       // the request target as sent
    bool logged = false;      // the request log shows it (as its level was at the request line)
    int64_t startedUs = 0;    // steady clock at the request line, when logged
    time_t startedAt = 0;     // wall clock at the request line, when logged
    int refusal = 0;          // status decided before the handler runs; 0 for none
    bool urlEncoded = false;  // the body is decoded as an url-encoded form
    std::string boundary;     // of a multipart form body; "" for none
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
