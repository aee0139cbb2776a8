// Checks of a request's head before any of its body is read: pure functions
// over what the server parsed, each giving 0 for a head that may go on or the
// status that refuses it. A refused request is answered with Connection:
// close, since where its body ends is in doubt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/fields.h"

/// A request head as the server parsed it: the fields as sent, in order,
/// repeats kept apart, names in the case sent.
struct HttpHead {
    std::string_view method;
    std::string_view version;  // "HTTP/1.1"
    std::vector<std::pair<std::string_view, std::string_view>> fields;
};

/// The request headers the endpoint itself reads before the handler runs,
/// found in one pass over the request's headers (valid while those stay as
/// they are).
struct HttpKnownHeaders {
    const std::string *host = nullptr;
    const std::string *transferEncoding = nullptr;
    const std::string *contentLength = nullptr;
    const std::string *contentType = nullptr;
};

/// The known headers of `headers` (names in lower case).
HttpKnownHeaders httpKnownHeaders(const HttpFields &headers);

/// 400 for a method name that is no token, 501 for one this server does not
/// know (names are case-sensitive: "get" is not GET), 405 for TRACE and
/// CONNECT.
int httpMethodRefusal(std::string_view method);

/// True when the request target holds a control character, a space or DEL.
bool httpTargetHasControl(std::string_view target);

/// Counts the fields of an url-encoded text, stopping past `limit`.
size_t httpCountFields(std::string_view text, size_t limit);

/// The head's method and framing: the method's refusal; 400 for a field
/// name that is no token (a space before the colon, a folded line), for an
/// HTTP/1.1 request without exactly one Host, for Transfer-Encoding with
/// Content-Length, in HTTP/1.0, repeated or not ending in a plain
/// "chunked", and for a Content-Length that is repeated or not a decimal
/// number; 501 for a single transfer coding other than chunked; 413 for a
/// declared length above `maxBody`.
int httpHeadRefusal(const HttpHead &head, uint64_t maxBody);
