// Response heads, bodies and files.
#include "http/reply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "rux/strings.h"

// Turns a response record into an HttpOutgoing: the head as text in one string, the body as bytes,
// a shared view, an open file or a stream. httpBuildOutgoing takes the first of prepared, upgrade,
// stream and file that is set, else the plain body. The small helpers append to the head in wire
// order, so finishHead comes last: it writes the empty line after which no field can follow.
const char *const kHttpAllowedMethods = "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS";

namespace {

// HTTP gives these statuses no body. appendLength and the body steps for prepared, file and plain
// responses ask here, so that the head announces no length where no bytes follow.
bool hasNoBody(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Fields the server writes itself, whatever the handler set.
bool serverField(std::string_view name) {
    return sequalLower(name, "content-length") || sequalLower(name, "transfer-encoding") ||
           sequalLower(name, "date");
}

void appendStatusLine(std::string &head, int status) {
    head += "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += httpReasonPhrase(status);
    head += "\r\n";
}

// The handler's fields; true when one of them is Connection: close.
bool appendFields(std::string &head, const HttpHeaderList &headers) {
    bool close = false;
    for (const auto &[name, value] : headers) {
        // A handler's own copy is dropped, since it could repeat or contradict the line the server
        // adds.
        if (serverField(name)) continue;
        // The line still goes into the head; the result tells finishHead not to add a second one.
        if (sequalLower(name, "connection") && sequalLower(value, "close")) close = true;
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    return close;
}

// The size is the body's even when a HEAD request gets no bytes: a 10-byte body still gives
// "Content-Length: 10".
void appendLength(std::string &head, int status, uint64_t size) {
    if (hasNoBody(status)) return;
    head += "Content-Length: ";
    head += std::to_string(size);
    head += "\r\n";
}

void finishHead(std::string &head, const HttpReplyContext &context, bool close, bool handlerClose) {
    if (!context.date.empty()) {
        head += "Date: ";
        head += context.date;
        head += "\r\n";
    }
    if (close && !handlerClose) head += "Connection: close\r\n";
    head += "\r\n";
}

// The prepared reply's header lines, written once.
const std::string &preparedFields(const HttpPreparedReply &prepared, bool *handlerClose) {
    // Several threads may send the same reply at once: the first writes the lines, the others wait
    // for it, and afterwards the string is only read.
    std::call_once(prepared.built, [&] {
        std::string head;
        appendFields(head, prepared.content.headers);
        prepared.head = std::move(head);
    });
    *handlerClose = false;
    // The stored lines don't record whether they hold a close, so the fields are searched on each
    // call.
    for (const auto &[name, value] : prepared.content.headers) {
        if (sequalLower(name, "connection") && sequalLower(value, "close")) *handlerClose = true;
    }
    return prepared.head;
}

}  // namespace

const char *httpReasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

HttpResponse httpPlainResponse(int status, const char *text) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = text;
    return response;
}

HttpResponse httpRefusalResponse(int status) {
    std::string text = std::string(httpReasonPhrase(status)) + "\n";
    HttpResponse response = httpPlainResponse(status, text.c_str());
    // HTTP requires a 405 to name the allowed methods.
    if (status == 405) response.headers.emplace_back("Allow", kHttpAllowedMethods);
    response.headers.emplace_back("Connection", "close");
    return response;
}

void HttpOutgoing::clear() {
    head.clear();
    body.clear();
    shared.reset();
    // The view may point into `body` or `shared`, both just emptied, so it must not outlive them.
    bodyView = {};
    // The `::` is needed because the member `close` hides the system call here.
    if (fileFd >= 0) ::close(fileFd);
    // Reset so that a later clear, such as the destructor's, does not close the same descriptor
    // number twice.
    fileFd = -1;
    fileOffset = fileLeft = 0;
    stream.reset();
    upgrade.reset();
    close = false;
    size = 0;
}

void httpBuildOutgoing(HttpResponse &response, const HttpReplyContext &context, HttpOutgoing *out) {
    // `*out` may still hold an earlier response; this closes its file and empties the head before
    // anything is appended.
    out->clear();
    out->close = context.close;
    if (response.prepared) {
        bool handlerClose = false;
        const HttpPreparedReply &prepared = *response.prepared;
        // The status is the response's own; the fields and body are shared.
        appendStatusLine(out->head, response.status);
        out->head += preparedFields(prepared, &handlerClose);
        out->size = prepared.content.body.size();
        appendLength(out->head, response.status, out->size);
        out->close = out->close || handlerClose;
        finishHead(out->head, context, out->close, handlerClose);
        if (!context.head && !hasNoBody(response.status)) {
            // Sharing ownership keeps the viewed bytes alive until the sending is over, without
            // copying them.
            out->shared = response.prepared;
            out->bodyView = prepared.content.body;
        }
        return;
    }
    if (response.upgrade) {
        // The handler's fields, and the server's Connection: Upgrade.
        appendStatusLine(out->head, 101);
        HttpHeaderList fields = std::move(response.headers);
        // Any Connection field of the handler's goes, so that the one added below is the only one.
        std::erase_if(fields, [](const auto &field) { return sequalLower(field.first, "connection"); });
        appendFields(out->head, fields);
        // finishHead is not used here, so the empty line that ends the head is part of this text.
        out->head += "Connection: Upgrade\r\n\r\n";
        out->upgrade = std::move(response.upgrade);
        return;
    }
    if (response.stream) {
        appendStatusLine(out->head, response.status);
        bool handlerClose = appendFields(out->head, response.headers);
        // Without chunks and without a length, only the end of the connection can tell the client
        // that the stream is over.
        out->close = out->close || handlerClose || !context.chunked;
        if (context.chunked && !context.head) out->head += "Transfer-Encoding: chunked\r\n";
        finishHead(out->head, context, out->close, handlerClose);
        if (!context.head) out->stream = std::move(response.stream);
        return;
    }
    if (response.file) {
        int fd = open(response.file->c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        bool found = false;
        // A directory can be opened for reading too; the regular-file test turns it into a 404.
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            uint64_t total = static_cast<uint64_t>(info.st_size);
            // A length of zero or more has to fit in the file as it is now. With 1000 bytes and
            // offset 900, length 100 passes and 101 does not. Testing the offset first keeps the
            // subtraction from wrapping below zero.
            if (response.fileLength < 0) {
                out->fileOffset = 0;
                out->fileLeft = total;
                found = true;
            } else if (response.fileOffset <= total &&
                       static_cast<uint64_t>(response.fileLength) <= total - response.fileOffset) {
                // A part (a Range answer); a file that shrank since is not found.
                out->fileOffset = response.fileOffset;
                out->fileLeft = static_cast<uint64_t>(response.fileLength);
                found = true;
            }
        }
        if (found) {
            // From here `*out` owns the descriptor, and clear closes it.
            out->fileFd = fd;
            out->size = out->fileLeft;
        } else {
            if (fd >= 0) close(fd);
            out->fileLeft = 0;
            // Replaces the whole record, so the handler's status and headers are gone too; the
            // steps below then send the 404 as a plain response.
            response = httpPlainResponse(404, "Not Found\n");
        }
    }
    appendStatusLine(out->head, response.status);
    bool handlerClose = appendFields(out->head, response.headers);
    out->close = out->close || handlerClose;
    // A file's size was set above; this covers plain bodies and the 404 that stands in for a file.
    if (out->fileFd < 0) out->size = response.body.size();
    appendLength(out->head, response.status, out->size);
    finishHead(out->head, context, out->close, handlerClose);
    // The length is already in the head, so a file opened only to learn its size can be closed
    // unsent.
    if (context.head || hasNoBody(response.status)) {
        if (out->fileFd >= 0) close(out->fileFd);
        out->fileFd = -1;
        out->fileLeft = 0;
        return;
    }
    if (out->fileFd < 0) {
        out->body = std::move(response.body);
        // Taken after the move, because the view must point at the bytes where they now live, in
        // `out->body`.
        out->bodyView = out->body;
    }
}

// gmtime_r fills a local record, so threads calling this at once share no buffer; it gives UTC,
// which the fixed "GMT" states.
std::string httpDateNow() {
    time_t now = time(nullptr);
    struct tm parts {};
    gmtime_r(&now, &parts);
    char text[64];
    strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}
