// Static files: containment through realpath, content types, HTTP dates and
// the file and error responses.
#include "quor/handler_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "quor/static_request.h"
#include "rux/files.h"
#include "rux/paths.h"

namespace {

// Turns URL paths and file metadata into the handler's static answers. quorContainedPath finds the
// file, and quorFileResponse takes that path with its stat data, gets an Entry (from the cache, or
// read for this one request), picks a coding, then decides between 304, 416, 206 and the whole
// file. Small files are answered from a prepared reply held in the Entry, others name a file to
// send. The cache's maps and byte count are shared between requests under cache.lock, and the
// watch generation decides whether what they hold still counts.
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, which counts from 0. quorParseHttpDate uses the position of a name as the
// month, so the order matters as much as the spelling.
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// One extension and the type its files are sent as.
struct ContentType {
    const char *extension;
    const char *type;
};

// The extension has to equal the result of slower(ruxGetPathExt(path)) exactly, so a new entry is
// written without its dot, like these.
const ContentType kContentTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"txt", "text/plain; charset=utf-8"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
};

// A status without a case here gets the plain word "Error", so quorErrorResponse can be called
// with any number, as quorRedirectResponse does before it drops the page.
const char *statusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
    }
    return "Error";
}

// Compares whole segments: "a/../b" is caught, while "a..b" is an ordinary name. The loop also
// runs with start equal to the size, where the last segment is empty; start then passes the size
// and ends it.
bool holdsParentSegment(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

int indexOf(const char *const *names, int count, const char *name) {
    for (int i = 0; i < count; i++) {
        if (strcmp(names[i], name) == 0) return i;
    }
    return -1;
}

}  // namespace

// Walks the path one component at a time and returns as soon as it meets a symbolic link, because
// realpath then settles the whole rest. `info` is written only on success.
Text quorContainedPath(const std::string &realDocuments, std::string_view relative,
                       struct stat *info) {
    // A NUL would end the string early for lstat and realpath, so the file looked at would differ
    // from the path returned. An empty documents directory would make the walk start at the root
    // of the file system.
    if (realDocuments.empty() || relative.find('\0') != std::string_view::npos ||
        holdsParentSegment(relative)) {
        return std::nullopt;
    }
    // Below a canonical directory, a path without "..", "." or symbolic links
    // is canonical already: one lstat per component proves it. A link hands
    // the whole path to realpath, and what it resolves to must lie inside.
    // The directory itself was a directory when it was made canonical; it is
    // looked at again only when the path names nothing below it.
    struct stat found {};
    // Preset to a directory so that the first component passes the S_ISDIR test below without a
    // system call for the documents directory.
    found.st_mode = S_IFDIR;
    bool looked = false;
    std::string path;
    path.reserve(realDocuments.size() + relative.size() + 1);
    path = realDocuments;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view part = relative.substr(start, end - start);
        start = end + 1;
        // Empty and "." segments are dropped, which keeps the result canonical: "/css//./site.css"
        // adds just "/css/site.css".
        if (part.empty() || part == ".") continue;
        // `found` still describes the previous component here. Something below a regular file,
        // such as "site.css/x", names nothing.
        if (!S_ISDIR(found.st_mode)) return std::nullopt;
        path += '/';
        path += part;
        looked = true;
        if (lstat(path.c_str(), &found) != 0) return std::nullopt;
        if (S_ISLNK(found.st_mode)) {
            // Built from the full relative path, not from the part walked so far, so that
            // components after the link are resolved and checked for containment as well.
            std::string lexical = realDocuments + "/" + std::string(relative);
            char resolved[PATH_MAX];
            if (!realpath(lexical.c_str(), resolved) ||
                !ruxIsPathContained(resolved, realDocuments) || stat(resolved, &found) != 0) {
                return std::nullopt;
            }
            if (info) *info = found;
            return std::string(resolved);
        }
    }
    if (!looked && lstat(path.c_str(), &found) != 0) return std::nullopt;
    if (info) *info = found;
    return path;
}

std::string quorContentType(std::string_view path) {
    std::string extension = slower(ruxGetPathExt(path));
    for (const ContentType &entry : kContentTypes) {
        if (extension == entry.extension) return entry.type;
    }
    return "application/octet-stream";
}

// Gives an empty string when the time cannot be broken down. The names come from the fixed tables,
// so the text does not depend on the process's locale.
std::string quorHttpDate(time_t when) {
    struct tm parts {};
    if (!gmtime_r(&when, &parts)) return std::string();
    return sfmt("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                parts.tm_sec);
}

bool quorParseHttpDate(std::string_view text, time_t *when) {
    // "Sun, 06 Nov 1994 08:49:37 GMT" is 29 characters.
    if (text.size() != 29) return false;
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    char day[4] = "", month[4] = "";
    struct tm parts {};
    int consumed = 0;
    // The seven conversions can succeed even when "GMT" does not follow, but then %n is not
    // reached and `consumed` stays 0. Requiring 29 therefore checks the ending, and also turns
    // down text that a NUL cuts short.
    if (sscanf(copy.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", day,
               &parts.tm_mday, month, &parts.tm_year, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
               &consumed) != 7 ||
        consumed != 29) {
        return false;
    }
    parts.tm_mon = indexOf(kMonths, 12, month);
    // The weekday only has to be a known name; it is not compared with the date. A seconds value
    // of 60 is let through for leap seconds.
    if (indexOf(kDays, 7, day) < 0 || parts.tm_mon < 0 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
        parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60) {
        return false;
    }
    parts.tm_year -= 1900;
    *when = timegm(&parts);
    return true;
}

namespace {

using Entry = QuorFileCache::Entry;
using Encoded = QuorFileCache::Encoded;

bool sameFile(const Entry &entry, const struct stat &info) {
    // The inode tells apart a file that was replaced by another of the same size and modification
    // time, for example by a rename.
    return entry.size == info.st_size && entry.inode == info.st_ino &&
           entry.modified.tv_sec == info.st_mtim.tv_sec &&
           entry.modified.tv_nsec == info.st_mtim.tv_nsec;
}

// A strong validator from what stat tells: size, modification time, inode.
std::string etagOf(const struct stat &info, const char *coding) {
    // All numbers are hexadecimal. A size of 4096, a time of 255 s and 16 ns and inode 26 give
    // "1000-ff.10-1a", quotes included; the gzip sibling's tag ends in "-gzip", so two codings
    // never share a tag.
    return sfmt("\"%llx-%llx.%lx-%llx%s%s\"", static_cast<unsigned long long>(info.st_size),
                static_cast<unsigned long long>(info.st_mtim.tv_sec),
                static_cast<long>(info.st_mtim.tv_nsec),
                static_cast<unsigned long long>(info.st_ino), coding ? "-" : "",
                coding ? coding : "");
}

// The head every answer with the file's contents (or a part) carries.
void addFileHeaders(HttpResponse &response, const std::string &file, const Entry &entry,
                    const std::string &etag) {
    response.headers.emplace_back("Last-Modified", entry.lastModified);
    response.headers.emplace_back("ETag", etag);
    response.headers.emplace_back("Content-Type", quorContentType(file));
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (!entry.encoded.empty()) response.headers.emplace_back("Vary", "Accept-Encoding");
}

// The whole answer of a small file (or sibling), prepared; null when it
// cannot be read as stat described it.
std::shared_ptr<const HttpPreparedReply> prepare(const std::string &read, off_t size,
                                                 HttpResponse head) {
    Text text = ruxReadPathContents(read);
    // A different length means the file changed between stat and this read, and the headers
    // already made from stat would describe other contents. With null, quorFileResponse names the
    // file to send instead.
    if (!text || static_cast<off_t>(text->size()) != size) return nullptr;
    head.body = std::move(*text);
    return httpPrepareReply(std::move(head));
}

// Reads what the cache keeps of a file: validators, siblings, and for
// small files the prepared answers.
std::shared_ptr<Entry> readEntry(const std::string &file, const struct stat &info,
                                 uint64_t generation, bool keepContents) {
    auto entry = std::make_shared<Entry>();
    entry->modified = info.st_mtim;
    entry->size = info.st_size;
    entry->inode = info.st_ino;
    entry->generation = generation;
    entry->etag = etagOf(info, nullptr);
    entry->lastModified = quorHttpDate(info.st_mtim.tv_sec);
    // The order is the preference: chooseCoding takes the first coding the client accepts, so br
    // wins over gzip when both are accepted.
    for (const auto &[coding, ext] : {std::pair{"br", ".br"}, std::pair{"gzip", ".gz"}}) {
        struct stat sibling {};
        std::string path = file + ext;
        // An older sibling is a leftover of an earlier version: not sent.
        if (stat(path.c_str(), &sibling) != 0 || !S_ISREG(sibling.st_mode) ||
            sibling.st_mtim.tv_sec < info.st_mtim.tv_sec ||
            (sibling.st_mtim.tv_sec == info.st_mtim.tv_sec &&
             sibling.st_mtim.tv_nsec < info.st_mtim.tv_nsec)) {
            continue;
        }
        Encoded encoded;
        encoded.coding = coding;
        encoded.file = path;
        encoded.size = sibling.st_size;
        encoded.etag = etagOf(sibling, coding);
        entry->encoded.push_back(std::move(encoded));
    }
    // Must come after the sibling loop, since addFileHeaders adds Vary only when entry->encoded is
    // filled.
    if (keepContents && info.st_size <= QuorFileCache::kLargest) {
        HttpResponse head;
        addFileHeaders(head, file, *entry, entry->etag);
        head.headers.emplace_back("Accept-Ranges", "bytes");
        entry->reply = prepare(file, info.st_size, std::move(head));
    }
    for (Encoded &encoded : entry->encoded) {
        // The limit applies to each sibling by its own size. A file of 200 KiB gets no prepared
        // reply, but its gzip sibling of 40 KiB does.
        if (!keepContents || encoded.size > QuorFileCache::kLargest) continue;
        HttpResponse head;
        // Passes the original file's name, so the Content-Type is that of "style.css" and not of
        // "style.css.br"; only the tag is the sibling's.
        addFileHeaders(head, file, *entry, encoded.etag);
        head.headers.emplace_back("Content-Encoding", encoded.coding);
        encoded.reply = prepare(encoded.file, encoded.size, std::move(head));
    }
    return entry;
}

size_t preparedBytes(const Entry &entry) {
    size_t bytes = entry.reply ? entry.reply->content.body.size() : 0;
    for (const Encoded &encoded : entry.encoded) {
        if (encoded.reply) bytes += encoded.reply->content.body.size();
    }
    return bytes;
}

// The cache's entry for a file, read again when the file or the watch
// changed since.
std::shared_ptr<const Entry> cachedEntry(QuorFileCache &cache, const std::string &file,
                                         const struct stat &info) {
    // Read before the file is. If the watch counts a change while readEntry runs, the entry
    // carries the older generation and the next request reads it again.
    uint64_t generation = cache.watch.generation();
    {
        std::shared_lock lock(cache.lock);
        auto it = cache.files.find(file);
        if (it != cache.files.end() && sameFile(*it->second, info) &&
            it->second->generation == generation) {
            return it->second;
        }
    }
    std::shared_ptr<Entry> entry = readEntry(file, info, generation, true);
    size_t size = preparedBytes(*entry);
    std::unique_lock lock(cache.lock);
    auto it = cache.files.find(file);
    // The lock was let go while reading, so another request may have stored this file meanwhile.
    // Its bytes are taken off before the new ones are added, or the total would drift upwards.
    if (it != cache.files.end()) {
        cache.bytes -= preparedBytes(*it->second);
        cache.files.erase(it);
    }
    // One entry prepares at most three bodies of 64 KiB (the file and two siblings), so it fits
    // after the clear. Requests still using a dropped entry keep it alive through their
    // shared_ptr.
    if (cache.bytes + size > QuorFileCache::kTotal) {
        cache.files.clear();  // rare: start over rather than track use
        cache.bytes = 0;
    }
    cache.files[file] = entry;
    cache.bytes += size;
    return entry;
}

// The sibling a request gets: none for a range (parts are of the file as
// it is), else the first the client accepts.
const Encoded *chooseCoding(const HttpRequest &request, const Entry &entry) {
    // The pointer returned points into `entry`, so the caller has to hold the entry for as long as
    // it uses the coding.
    if (entry.encoded.empty() || request.headers.get("range")) return nullptr;
    const std::string *accepted = request.headers.get("accept-encoding");
    if (!accepted) return nullptr;
    for (const Encoded &encoded : entry.encoded) {
        if (quorAcceptsCoding(*accepted, encoded.coding)) return &encoded;
    }
    return nullptr;
}

bool notModified(const HttpRequest &request, const Entry &entry, const std::string &etag) {
    // When If-None-Match is present its result is final, and If-Modified-Since is not looked at
    // even if no tag matched.
    if (const std::string *list = request.headers.get("if-none-match")) {
        return quorEtagListMatches(*list, etag);
    }
    time_t since = 0;
    const std::string *header = request.headers.get("if-modified-since");
    // Compares whole seconds, since an HTTP date has no fraction: a file modified at 10.7 s counts
    // as unmodified for a date of 10 s.
    return header && quorParseHttpDate(*header, &since) && entry.modified.tv_sec <= since;
}

// Whether a Range applies: without If-Range, or with the file's ETag or
// date in it.
bool rangeApplies(const HttpRequest &request, const Entry &entry) {
    const std::string *condition = request.headers.get("if-range");
    return !condition || *condition == entry.etag || *condition == entry.lastModified;
}

}  // namespace

Text quorCachedPath(QuorFileCache &cache, const void *owner, const std::string &relative,
                    struct stat *info) {
    uint64_t generation = cache.watch.generation();
    // Generation 0 means there is no watch to vouch for the path, so nothing remembered is used.
    if (generation == 0) return std::nullopt;
    std::shared_lock lock(cache.lock);
    auto it = cache.paths.find(std::pair(owner, relative));
    if (it == cache.paths.end() || it->second.generation != generation) return std::nullopt;
    *info = it->second.info;
    return it->second.file;
}

void quorRememberPath(QuorFileCache &cache, const void *owner, const std::string &relative,
                      const std::string &file, const struct stat &info,
                      const std::string &documents) {
    // The documents directory itself is not remembered, only what lies below it.
    if (!sstarts(file, documents + "/")) return;
    // Every directory from the documents down to the file's: a rename or a
    // new page of the same name on the way changes what the path names.
    std::string dir = documents;
    if (!cache.watch.watch(dir)) return;
    size_t at = documents.size() + 1;
    // For documents "/srv/www" and file "/srv/www/css/a/x.css" this watches "/srv/www/css" and
    // then "/srv/www/css/a". If one directory cannot be watched, the path is not remembered,
    // because a change there would go unnoticed.
    for (size_t slash; (slash = file.find('/', at)) != std::string::npos; at = slash + 1) {
        dir = file.substr(0, slash);
        if (!cache.watch.watch(dir)) return;
    }
    // Looked at again now that it is watched: a change since is counted.
    uint64_t generation = cache.watch.generation();
    struct stat now {};
    // Catches a change made between the caller's stat and the start of the watch. lstat is used so
    // that a file since replaced by a symbolic link is turned down too.
    if (lstat(file.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != info.st_ino ||
        now.st_size != info.st_size || now.st_mtim.tv_sec != info.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != info.st_mtim.tv_nsec) {
        return;
    }
    std::unique_lock lock(cache.lock);
    if (cache.paths.size() >= QuorFileCache::kMostPaths) cache.paths.clear();
    cache.paths[std::pair(owner, relative)] = {file, info, generation};
}

HttpResponse quorFileResponse(const HttpRequest &request, const std::string &file,
                              const struct stat &info, QuorFileCache *cache) {
    if (!S_ISREG(info.st_mode)) return quorErrorResponse(404);
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse refused;
        quorRefuseMethod(request, "GET, HEAD, OPTIONS", &refused);
        return refused;
    }
    // Without a cache no contents are kept, so `reply` stays null and the answer is sent from the
    // file. This shared_ptr also keeps `coding` and `etag` valid until the return.
    std::shared_ptr<const Entry> entry =
        cache ? cachedEntry(*cache, file, info) : readEntry(file, info, 0, false);
    const Encoded *coding = chooseCoding(request, *entry);
    const std::string &etag = coding ? coding->etag : entry->etag;
    HttpResponse response;
    // Decided before the range, so a client whose copy is current gets 304 even if it asked for a
    // part. The tag compared is that of the coding this client would be sent.
    if (notModified(request, *entry, etag)) {
        response.status = 304;
        response.headers.emplace_back("ETag", etag);
        response.headers.emplace_back("Last-Modified", entry->lastModified);
        if (!entry->encoded.empty()) response.headers.emplace_back("Vary", "Accept-Encoding");
        return response;
    }
    uint64_t size = static_cast<uint64_t>(info.st_size), first = 0, last = 0;
    const std::string *range = request.method == "GET" ? request.headers.get("range") : nullptr;
    QuorRange asked = range && rangeApplies(request, *entry)
                          ? quorParseRange(*range, size, &first, &last)
                          : QuorRange::Whole;
    if (asked == QuorRange::Unsatisfiable) {
        response = quorErrorResponse(416);
        response.headers.emplace_back("Content-Range", sfmt("bytes */%llu",
                                                            static_cast<unsigned long long>(size)));
        return response;
    }
    // `last` is inclusive. For a file of 100 bytes, 0 to 99 is the whole file and goes on to the
    // full answer below, while 10 to 19 is a part of 10 bytes.
    if (asked == QuorRange::Part && (first > 0 || last + 1 < size)) {
        response.status = 206;
        addFileHeaders(response, file, *entry, entry->etag);
        response.headers.emplace_back(
            "Content-Range", sfmt("bytes %llu-%llu/%llu", static_cast<unsigned long long>(first),
                                  static_cast<unsigned long long>(last),
                                  static_cast<unsigned long long>(size)));
        if (entry->reply) {
            response.body = entry->reply->content.body.substr(first, last - first + 1);
        } else {
            response.file = file;
            response.fileOffset = first;
            response.fileLength = static_cast<int64_t>(last - first + 1);
        }
        return response;
    }
    const std::shared_ptr<const HttpPreparedReply> &prepared = coding ? coding->reply : entry->reply;
    if (prepared) {
        // The prepared reply already holds the headers that are added by hand further down, so
        // nothing else is set here.
        response.prepared = prepared;
        return response;
    }
    addFileHeaders(response, file, *entry, etag);
    response.headers.emplace_back("Accept-Ranges", "bytes");
    if (coding) response.headers.emplace_back("Content-Encoding", coding->coding);
    response.file = coding ? coding->file : file;
    return response;
}

bool quorRefuseMethod(const HttpRequest &request, std::string_view allowed,
                      HttpResponse *response) {
    // Tested before the list, so OPTIONS is answered here even when `allowed` names it.
    if (request.method == "OPTIONS") {
        *response = HttpResponse();
        response->status = 204;
        response->headers.emplace_back("Allow", std::string(allowed));
        return true;
    }
    size_t start = 0;
    while (start < allowed.size()) {
        size_t end = allowed.find(", ", start);
        if (end == std::string_view::npos) end = allowed.size();
        // Methods are matched whole and with case, and the list must be separated by exactly a
        // comma and one space. `response` is left untouched when the method is allowed.
        if (allowed.substr(start, end - start) == request.method) return false;
        start = end + 2;
    }
    *response = quorErrorResponse(405);
    response->headers.emplace_back("Allow", std::string(allowed));
    return true;
}

HttpResponse quorErrorResponse(int status) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    const char *text = statusText(status);
    // What is inserted comes from the status number and the fixed texts, not from the request, so
    // it needs no HTML escaping.
    response.body = sfmt(
        "<!DOCTYPE html>\n<html><head><title>%d %s</title></head>"
        "<body><h1>%s</h1></body></html>\n",
        status, text, text);
    return response;
}

// Expects a decoded path without a query: "%" becomes "%25" and "?" becomes "%3F", while "/"
// stays. "/a b" gives "/a%20b".
HttpResponse quorRedirectResponse(int status, std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string location;
    for (char c : path) {
        // Unsigned, because a negative char would give a negative index into `hex`. Byte 0xC3
        // gives "%C3".
        unsigned char byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') || strchr("-._~/", byte);
        // strchr also finds the terminating NUL of its list, so a zero byte would count as plain
        // without the second test.
        if (plain && byte) {
            location += c;
        } else {
            location += '%';
            location += hex[byte >> 4];
            location += hex[byte & 0xf];
        }
    }
    HttpResponse response = quorErrorResponse(status);
    // Only the status is kept of the error response; the page goes, and with it the Content-Type
    // that described it.
    response.body.clear();
    response.headers.clear();
    response.headers.emplace_back("Location", location);
    return response;
}
