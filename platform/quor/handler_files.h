// Static files of a served documents directory: which file a URL path names
// (never one outside the directory, whatever "..", encoded dots or symbolic
// links it holds), its content type, dates in HTTP form, and the responses
// that the request handler sends for files and errors.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "quor/static_watch.h"
#include "rux/read_mostly_mutex.h"
#include "rux/strings.h"

/// The canonical path of what `relative` (a URL path below the directory,
/// "/css/site.css") names inside `realDocuments` (a canonical directory).
/// Null when the path holds a NUL or a ".." segment, names nothing, or
/// resolves (through symbolic links) to a place outside the directory.
/// `info`, when given, gets what the path resolves to.
Text quorContainedPath(const std::string &realDocuments, std::string_view relative,
                       struct stat *info = nullptr);

/// The Content-Type of a file by its extension; "application/octet-stream"
/// for extensions not known here.
std::string quorContentType(std::string_view path);

/// `when` as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string quorHttpDate(time_t when);

/// Reads an HTTP date in the form quorHttpDate writes; false for any other text.
bool quorParseHttpDate(std::string_view text, time_t *when);

/// What the handler knows of static files, so that a request for one makes
/// no system call before the send: where a URL path led (the file and what
/// stat told), and each file's validators, its precompressed siblings
///("style.css.br", "style.css.gz") and, for small files, the whole answer
/// prepared. Everything is trusted while the watch of the directories on
/// the way saw no change; then it is looked up again.
struct QuorFileCache {
    /// A precompressed sibling of a file.
    struct Encoded {
        std::string coding;  // "br" or "gzip"
        std::string file;
        off_t size = 0;
        std::string etag;
        std::shared_ptr<const HttpPreparedReply> reply;  // when small
    };
    /// One file as last read.
    struct Entry {
        struct timespec modified {};
        off_t size = 0;
        ino_t inode = 0;
        uint64_t generation = 0;  // of the watch when read; 0: trusted while stat agrees
        std::string etag;
        std::string lastModified;
        std::shared_ptr<const HttpPreparedReply> reply;  // the whole answer, when small
        std::vector<Encoded> encoded;                    // br before gzip
    };
    /// Where a URL path of a route led.
    struct Found {
        std::string file;
        struct stat info {};
        uint64_t generation = 0;
    };
    RuxReadMostlyMutex lock;  // taken for reading by every static-file request
    std::map<std::string, std::shared_ptr<const Entry>> files;
    std::map<std::pair<const void *, std::string>, Found> paths;
    size_t bytes = 0;  // of all prepared contents
    QuorStaticWatch watch;
    static constexpr off_t kLargest = 64 * 1024;  // larger files are sent from the file
    static constexpr size_t kTotal = 16 * 1024 * 1024;
    static constexpr size_t kMostPaths = 8192;
};

/// The file that `relative` of the route `owner` led to last time, while
/// nothing changed on the way; null otherwise.
Text quorCachedPath(QuorFileCache &cache, const void *owner, const std::string &relative,
                    struct stat *info);

/// Remembers that `relative` of `owner` leads to `file` (a regular file
/// below the canonical documents directory `documents`, reached without a
/// symbolic link), watching each directory on the way.
void quorRememberPath(QuorFileCache &cache, const void *owner, const std::string &relative,
                      const std::string &file, const struct stat &info,
                      const std::string &documents);

/// The answer for a regular file: its contents with Content-Type, ETag,
/// Last-Modified and Accept-Ranges; 304 when If-None-Match names its ETag
/// (or, without If-None-Match, If-Modified-Since is not older than it); a
/// single Range as 206 (416 when it starts past the end; the whole file for
/// several ranges or one that cannot be read); a ".br" or ".gz" sibling not
/// older than the file, with Content-Encoding, to a client that accepts it
/// (every answer of such a file has Vary: Accept-Encoding); 405 for methods
/// other than GET and HEAD (204 with Allow for OPTIONS). (The endpoints
/// leave the body out of a reply to HEAD.) `info` is the file's as
/// quorContainedPath gave it; 404 for anything but a regular file.
/// With a cache, a small file's full answer is the cache's prepared reply:
/// `prepared` is set, headers and body are empty.
HttpResponse quorFileResponse(const HttpRequest &request, const std::string &file,
                              const struct stat &info, QuorFileCache *cache = nullptr);

/// True when `request` gets `response` rather than the resource whose
/// methods `allowed` lists ("GET, HEAD, OPTIONS"): 204 with an Allow header
/// for OPTIONS, 405 with it for a method not in the list.
bool quorRefuseMethod(const HttpRequest &request, std::string_view allowed,
                      HttpResponse *response);

/// A small HTML page for an error status (404, 500, ...).
HttpResponse quorErrorResponse(int status);

/// A redirection to `path` (percent-encoded for the Location header).
HttpResponse quorRedirectResponse(int status, std::string_view path);
