// A request's body as the connection reads it: kept whole (the head's
// checks and the chunked decoder hold it within the size limit), then
// decoded into the request's form fields when it is an url-encoded or
// multipart form.
#pragma once

#include <cstddef>

#include "http/request_checks.h"
#include "http/request_record.h"

/// Sets up the decoding of the body by its Content-Type. 400 for a
/// multipart form without a boundary, else 0.
int httpStartBody(HttpPendingRequest &pending, const HttpKnownHeaders &known);

/// Takes one piece of the body.
void httpReadBody(HttpPendingRequest &pending, const char *data, size_t size);

/// Once the whole body is in: 413 (too many fields) or 400 (a form that
/// could not be decoded); else 0, with the form decoded.
int httpFinishBody(HttpPendingRequest &pending);
