// The 404 page in development: what the application serves, so that a
// mistyped path shows the paths that do answer.
#pragma once

#include <string_view>

#include "http/request.h"

struct QuorHandler;

/// A 404 HTML page naming `path` and listing the handler's routes (name and
/// prefix) and the action and page paths known so far,
/// all escaped. Takes the handler's table lock to read them.
HttpResponse quorNotFoundPage(QuorHandler &handler, std::string_view path);
