// What a static-file request asks beyond the file: a byte range, a
// validator to compare (If-None-Match), and the content codings it takes.
// Each reads outside input and gives a plain answer; nothing here fails on
// odd text, it only declines.
#pragma once

#include <cstdint>
#include <string_view>

/// What a Range header asks of a file of `size` bytes.
enum class QuorRange {
    Whole,          // no range, one that cannot be read, several, or an If-Range that fails
    Part,           // bytes first..last (inclusive), inside the file
    Unsatisfiable,  // a range that starts at or past the end (416)
};

/// Reads "bytes=first-last", "bytes=first-" or "bytes=-suffix". Several
/// ranges are answered with the whole file, so that no request makes a
/// multipart answer larger than the file.
QuorRange quorParseRange(std::string_view header, uint64_t size, uint64_t *first, uint64_t *last);

/// Whether an If-None-Match list ("*", or entity tags separated by commas,
/// weak or strong) names `etag` (compared weakly, as for GET).
bool quorEtagListMatches(std::string_view list, std::string_view etag);

/// Whether an Accept-Encoding value takes `coding` ("br", "gzip"): named
/// (or "*" without naming it) with a quality above 0.
bool quorAcceptsCoding(std::string_view acceptEncoding, std::string_view coding);
