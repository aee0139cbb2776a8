// The course of one request between the connection that reads it and the
// service: the head's checks once the head is in, the body, the login check
// and the request handler once the body is in, and the request log at the
// end. A request that the head's checks refuse is answered before a byte of
// its body is read.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>

#include "http/request.h"
#include "http/request_record.h"
#include "http/wire_head.h"

struct HttpEndpoint;

/// What the connection needs to know of a request whose head was let in.
struct HttpRequestFraming {
    HttpBodyFraming body;
    bool keepAlive = true;       // the client lets the connection stay open
    bool expectContinue = false; // it waits for 100 Continue before the body
    bool head = false;           // a HEAD request
    bool chunkedReplies = true;  // an HTTP/1.1 client (open responses in chunks)
};

/// Makes the record of the request whose head `wire` is, from the client
/// `peer`. 0 lets the body be read (`*framing` says how); else the status
/// that refuses the request, which then gets httpRefusalResponse.
int httpBeginRequest(HttpEndpoint &endpoint, const HttpWireHead &wire, const std::string &peer,
                     HttpPendingRequest &pending, HttpRequestFraming *framing);

/// The answer once the whole body is in: the login check, then the handler,
/// with the login challenge on a 401 and Connection: close once the service
/// retires.
HttpResponse httpAnswerRequest(HttpEndpoint &endpoint, HttpPendingRequest &pending);

/// A refusal's answer, with the request's record marked answered.
HttpResponse httpRefuseRequest(HttpEndpoint &endpoint, HttpPendingRequest &pending, int status);

/// The request is done (answered or not): its log line, and its record kept
/// for reuse.
void httpEndRequest(HttpEndpoint &endpoint, std::unique_ptr<HttpPendingRequest> pending);
