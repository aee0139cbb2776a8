// Decoding of a multipart/form-data body, once the whole body is in: each
// part's name from its Content-Disposition and its bytes as they were sent.
#pragma once

#include <cstddef>
#include <string_view>

#include "http/fields.h"

/// The boundary of a multipart Content-Type ("" when it names none).
std::string_view httpMultipartBoundary(std::string_view contentType);

/// Adds the parts of `body` to `form` (the first of repeated names wins).
/// 0 when it decodes, 400 when it is malformed, 413 for more than
/// `maxFields` distinct names.
int httpDecodeMultipart(std::string_view body, std::string_view boundary, size_t maxFields,
                        HttpFields *form);
