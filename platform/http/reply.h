// Building the server's replies from the handler's records: prepared replies
// shared between connections, files sent from their descriptor, small bodies
// copied, and a per-thread cache of the last small answer so that the same
// answer again costs no new server response.
#pragma once

#include <microhttpd.h>

#include "http/request.h"
#include "http/request_record.h"

struct HttpEndpoint;

/// The methods the service answers (the Allow list of a 405 and of OPTIONS *).
extern const char *const kHttpAllowedMethods;

/// A text/plain response with `text` as its body.
HttpResponse httpPlainResponse(int status, const char *text);

/// An answer given before the body is read, with the status's own text and
/// Connection: close, since whatever body follows is not read.
HttpResponse httpRefusalResponse(int status);

/// Writes the refusal for `status` (httpRefusalResponse's) to a plain
/// connection's socket past the server, and ends the sending half: for a
/// request the server would never answer. False when nothing could be
/// written.
bool httpWriteRefusal(int fd, int status);

/// Queues `response` for the request on its connection (through the login
/// check's httpQueueReply, which adds a challenge to a 401), traces it and
/// records its status and size in `pending`. Gives up `response`'s headers
/// and body.
MHD_Result httpQueueResponse(const HttpEndpoint &endpoint, MHD_Connection *connection,
                             HttpPendingRequest &pending, HttpResponse &response);
