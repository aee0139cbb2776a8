// The page a request gets when the module that should answer it cannot be
// built or loaded: in development, the compiler's message with the file,
// the line and the source lines around it.
#pragma once

#include <string>

#include "http/request.h"

/// Where a compiler message points: the first "file:line:" of an error.
struct QuorErrorPlace {
    std::string file;
    int line = 0;  // 0 when the message names no place
};

/// The first error's place in a compiler's output ("a.quor:2:10: error: ...").
QuorErrorPlace quorFindErrorPlace(const std::string &message);

/// A 500 HTML page for a failed build or load of `source`: the message, the
/// file and line it names and up to three lines of that file on either side,
/// all escaped.
HttpResponse quorBuildErrorPage(const std::string &source, const std::string &message);
