// Reading a request's body as the server hands it over in pieces: the body
// kept up to the size limit, and url-encoded and multipart forms decoded
// into the request's form fields.
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <cstdint>

#include "http/request_checks.h"
#include "http/request_record.h"

/// Sets up the decoding of the body by its Content-Type. 400 when a
/// multipart form cannot be decoded, else 0.
int httpStartBody(MHD_Connection *connection, HttpPendingRequest &pending,
                  const HttpKnownHeaders &known);

/// Takes one piece of the body; past `maxBody` the body is dropped and the
/// request marked too large.
void httpReadBody(HttpPendingRequest &pending, const char *data, size_t size, uint64_t maxBody);

/// Once the whole body is in: 413 (too large, or too many fields) or 400 (a
/// form that could not be decoded); else 0, with an url-encoded form decoded.
int httpFinishBody(HttpPendingRequest &pending);
