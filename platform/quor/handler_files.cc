// Static files: containment through realpath, content types, HTTP dates and
// the file and error responses.
#include "quor/handler_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rux/files.h"
#include "rux/paths.h"

namespace {

// The order is that of struct tm: tm_wday 0 is Sunday and tm_mon 0 is January. quorHttpDate
// indexes both tables directly, and quorParseHttpDate turns a month's position back into tm_mon.
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// One extension and the type its files are sent as.
struct ContentType {
    // Written in lower case, because quorContentType lowers the file's extension before it
    // compares.
    const char *extension;
    const char *type;
};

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
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
    }
    return "Error";
}

// Compares whole segments, so "/a/../b" and "a/.." are caught while "a..b" and "..." pass.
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

Text quorContainedPath(const std::string &realDocuments, std::string_view relative,
                       struct stat *info) {
    // A NUL is refused because the C calls below would stop at it and look at a shorter path than
    // the one returned.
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
    // Starting as a directory lets the first component pass the S_ISDIR test below without a look
    // at the documents directory itself.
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
        // Empty parts and "." add nothing, so "/css//./site.css" is built as the directory
        // followed by "/css/site.css".
        if (part.empty() || part == ".") continue;
        if (!S_ISDIR(found.st_mode)) return std::nullopt;
        path += '/';
        path += part;
        looked = true;
        // lstat describes a link itself rather than its target, which is how a link is noticed
        // before anything below it is visited.
        if (lstat(path.c_str(), &found) != 0) return std::nullopt;
        if (S_ISLNK(found.st_mode)) {
            // The whole path is resolved, not just the part up to the link, so links further down
            // are followed in the same call. The walk therefore ends here, either with a contained
            // result or with null.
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
    // Reached without a look only for paths such as "/" or "": `found` then holds just the mode
    // set above, and the caller needs the real values.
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

std::string quorHttpDate(time_t when) {
    struct tm parts {};
    // gmtime_r fails when the year does not fit its field; the result is then an empty string.
    if (!gmtime_r(&when, &parts)) return std::string();
    return sfmt("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                parts.tm_sec);
}

bool quorParseHttpDate(std::string_view text, time_t *when) {
    // "Sun, 06 Nov 1994 08:49:37 GMT" is 29 characters.
    if (text.size() != 29) return false;
    std::string copy(text);
    char day[4] = "", month[4] = "";
    struct tm parts {};
    int consumed = 0;
    // %n is not counted in the result, so seven conversions are a full match. `consumed` stays 0
    // unless the literal "GMT" matched too, so comparing it with 29 also proves that nothing
    // follows.
    if (sscanf(copy.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", day,
               &parts.tm_mday, month, &parts.tm_year, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
               &consumed) != 7 ||
        consumed != 29) {
        return false;
    }
    parts.tm_mon = indexOf(kMonths, 12, month);
    // The weekday only has to be a known name; it is not compared with the date. A second of 60 is
    // let through for leap seconds.
    if (indexOf(kDays, 7, day) < 0 || parts.tm_mon < 0 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
        parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60) {
        return false;
    }
    // struct tm counts years from 1900, so 1994 becomes 94; timegm then reads the parts as UTC,
    // whatever the local time zone.
    parts.tm_year -= 1900;
    *when = timegm(&parts);
    return true;
}

namespace {

// The nanoseconds tell apart two writes within one second, and the inode notices another file
// moved into place under the same name.
bool sameFile(const QuorFileCache::Entry &entry, const struct stat &info) {
    return entry.size == info.st_size && entry.inode == info.st_ino &&
           entry.modified.tv_sec == info.st_mtim.tv_sec &&
           entry.modified.tv_nsec == info.st_mtim.tv_nsec;
}

// The head every answer with the file's contents carries.
void addFileHeaders(HttpResponse &response, const std::string &file, const struct stat &info) {
    response.headers.emplace_back("Last-Modified", quorHttpDate(info.st_mtim.tv_sec));
    response.headers.emplace_back("Content-Type", quorContentType(file));
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

// The file's whole answer from the cache, read and prepared when absent or
// changed; null when the file cannot be read as it was described.
std::shared_ptr<const HttpPreparedReply> cachedReply(QuorFileCache &cache, const std::string &file,
                                                     const struct stat &info) {
    {
        // Readers share the lock. The returned pointer keeps the reply alive even if another
        // thread drops the entry straight afterwards.
        std::shared_lock lock(cache.lock);
        auto it = cache.files.find(file);
        if (it != cache.files.end() && sameFile(it->second, info)) return it->second.reply;
    }
    // Read with no lock held, so that other requests are not kept waiting on the disk. Two threads
    // may read the same file at once; the later one replaces the earlier one's entry.
    Text text = ruxReadPathContents(file);
    // A size other than the one in `info` means the file changed after it was looked at; such
    // contents are not cached, and null makes quorFileResponse send from the file.
    if (!text || static_cast<off_t>(text->size()) != info.st_size) return nullptr;
    HttpResponse response;
    addFileHeaders(response, file, info);
    response.body = std::move(*text);
    std::shared_ptr<const HttpPreparedReply> reply = httpPrepareReply(std::move(response));
    size_t size = reply->content.body.size();
    std::unique_lock lock(cache.lock);
    // Looked up again because the entry may be stale, or another thread may have stored one since
    // the shared lock was released. Its size must leave `bytes` before it is erased, or the total
    // would drift upwards.
    auto it = cache.files.find(file);
    if (it != cache.files.end()) {
        cache.bytes -= it->second.reply->content.body.size();
        cache.files.erase(it);
    }
    // With files of 64 KiB, 256 of them fill the 16 MiB exactly and the next one empties the
    // cache. Replies still being sent live on through their shared pointers.
    if (cache.bytes + size > QuorFileCache::kTotal) {
        cache.files.clear();  // rare: start over rather than track use
        cache.bytes = 0;
    }
    QuorFileCache::Entry &fresh = cache.files[file];
    fresh.modified = info.st_mtim;
    fresh.size = info.st_size;
    fresh.inode = info.st_ino;
    fresh.reply = reply;
    cache.bytes += size;
    return reply;
}

}  // namespace

HttpResponse quorFileResponse(const HttpRequest &request, const std::string &file,
                              const struct stat &info, QuorFileCache *cache) {
    // Comes before the method check, so a directory gives 404 even to POST or OPTIONS.
    if (!S_ISREG(info.st_mode)) return quorErrorResponse(404);
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse refused;
        quorRefuseMethod(request, "GET, HEAD, OPTIONS", &refused);
        return refused;
    }
    HttpResponse response;
    time_t since = 0;
    const std::string *header = request.headers.get("if-modified-since");
    // HTTP dates have no fractions, so only whole seconds are compared: a file written at
    // 08:49:37.6 counts as unchanged since 08:49:37. A header that does not parse is ignored and
    // the file is sent in full.
    if (header && quorParseHttpDate(*header, &since) && info.st_mtim.tv_sec <= since) {
        response.status = 304;
        response.headers.emplace_back("Last-Modified", quorHttpDate(info.st_mtim.tv_sec));
        return response;
    }
    if (cache && info.st_size <= QuorFileCache::kLargest) {
        // A null reply is not an error: the answer falls through to the one below, which names the
        // file instead of holding its contents.
        response.prepared = cachedReply(*cache, file, info);
        if (response.prepared) return response;
    }
    addFileHeaders(response, file, info);
    response.file = file;
    return response;
}

bool quorRefuseMethod(const HttpRequest &request, std::string_view allowed,
                      HttpResponse *response) {
    // Answered before the list is searched, so OPTIONS gets its 204 whether or not `allowed` names
    // it.
    if (request.method == "OPTIONS") {
        *response = HttpResponse();
        response->status = 204;
        response->headers.emplace_back("Allow", std::string(allowed));
        return true;
    }
    // Whole names are compared, so "GE" does not match "GET". The separator must be exactly a
    // comma and a space: in "GET, HEAD, OPTIONS" the names start at 0, 5 and 11. On a match
    // `response` is left untouched.
    size_t start = 0;
    while (start < allowed.size()) {
        size_t end = allowed.find(", ", start);
        if (end == std::string_view::npos) end = allowed.size();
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
    response.body = sfmt(
        "<!DOCTYPE html>\n<html><head><title>%d %s</title></head>"
        "<body><h1>%s</h1></body></html>\n",
        status, text, text);
    return response;
}

HttpResponse quorRedirectResponse(int status, std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string location;
    for (char c : path) {
        // Unsigned, so that bytes from 0x80 up give a valid index into `hex`: 0xC3 becomes "%C3".
        unsigned char byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') || strchr("-._~/", byte);
        // strchr also finds the terminating NUL of its list, so a zero byte would count as plain
        // without the second test. A "%" is itself encoded, as "%25", so `path` must come in
        // decoded form.
        if (plain && byte) {
            location += c;
        } else {
            location += '%';
            location += hex[byte >> 4];
            location += hex[byte & 0xf];
        }
    }
    // Only the status is kept; the error page's body and Content-Type are dropped, leaving
    // Location as the one header.
    HttpResponse response = quorErrorResponse(status);
    response.body.clear();
    response.headers.clear();
    response.headers.emplace_back("Location", location);
    return response;
}
