// Checks of a request's head before any of its body is read: pure functions
// over what the server parsed, each giving 0 for a head that may go on or the
// status that refuses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/fields.h"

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

/// What the framing headers say: 501 for a transfer coding other than
/// chunked, 400 for a Content-Length that is not a plain decimal number,
/// 413 for a declared length above `maxBody`.
int httpHeaderRefusal(const HttpKnownHeaders &known, uint64_t maxBody);
