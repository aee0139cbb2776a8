// Turning the handler's records into what goes on the wire: the status line
// and header lines, and where the body comes from (its own bytes, a
// prepared reply shared by many requests, a file sent from its descriptor,
// or a stream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/stream.h"
#include "http/upgrade.h"

/// The methods the service answers (the Allow list of a 405 and of OPTIONS *).
extern const char *const kHttpAllowedMethods;

/// The reason phrase of a status ("Not Found"); "Unknown" for one without.
const char *httpReasonPhrase(int status);

/// A text/plain response with `text` as its body.
HttpResponse httpPlainResponse(int status, const char *text);

/// An answer given before the body is read, with the status's own text and
/// Connection: close, since whatever body follows is not read.
HttpResponse httpRefusalResponse(int status);

/// A response on its way out.
struct HttpOutgoing {
    std::string head;        // status line, header lines and the empty line
    std::string body;        // the body when it is the response's own
    std::shared_ptr<const HttpPreparedReply> shared;  // holds `bodyView`'s bytes when set
    std::string_view bodyView;                        // the bytes after the head
    int fileFd = -1;          // a file sent after the head (owned)
    uint64_t fileOffset = 0;  // where the rest of it starts
    uint64_t fileLeft = 0;    // bytes of it still to send
    std::shared_ptr<HttpStream> stream;  // an open response sent in chunks after the head
    std::shared_ptr<HttpUpgrade> upgrade;  // the connection's owner once the head is out
    bool close = false;       // the connection ends once it is out
    uint64_t size = 0;        // body bytes, for the log

    /// Drops what it holds (closing the file), keeping the head's room.
    void clear();
    ~HttpOutgoing() { clear(); }
};

/// What a reply's head says about the connection and the request.
struct HttpReplyContext {
    bool head = false;       // a HEAD request: the head only
    bool close = false;      // the connection ends after it
    bool chunked = true;     // a stream may be sent in chunks (an HTTP/1.1 client)
    std::string_view date;   // the Date header's value
};

/// Builds `*out` for `response` (which it may take apart). A file that
/// cannot be opened becomes a 404. `out->close` is set when the connection
/// must end after it: asked by the context, by the response's own
/// "Connection: close", or for a stream to an HTTP/1.0 client.
void httpBuildOutgoing(HttpResponse &response, const HttpReplyContext &context, HttpOutgoing *out);

/// The Date header's value for the present second.
std::string httpDateNow();
