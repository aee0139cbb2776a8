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

#include "http/request.h"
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

/// Small static files kept in memory as prepared replies, so that one is
/// answered without opening it, without building its head again, and in one
/// write with its head. An entry is used only while
/// the file's size, modification time and inode are those it was read with.
struct QuorFileCache {
    /// One cached file.
    struct Entry {
        struct timespec modified {};
        off_t size = 0;
        ino_t inode = 0;
        std::shared_ptr<const HttpPreparedReply> reply;  // the whole answer, head and contents
    };
    RuxReadMostlyMutex lock;  // taken for reading by every static-file request
    std::map<std::string, Entry> files;
    size_t bytes = 0;                           // of all contents
    static constexpr off_t kLargest = 64 * 1024;  // larger files are sent from the file
    static constexpr size_t kTotal = 16 * 1024 * 1024;
};

/// The answer for a regular file: its contents with Content-Type and
/// Last-Modified, 304 when If-Modified-Since is not older than the file, 405
/// for methods other than GET and HEAD (204 with Allow for OPTIONS). (The endpoints leave the body out of
/// a reply to HEAD.) `info` is the file's as quorContainedPath gave it; 404
/// for anything but a regular file.
/// With a cache, a small file's answer is the cache's prepared reply (read
/// into it when absent or changed): `prepared` is set, headers and body are
/// empty.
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
