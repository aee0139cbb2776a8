// The request and response records that pass between the endpoints and the
// request handler installed on the service. The endpoints speak HTTP; the
// handler (the framework's, or a test's) only sees these plain records.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/fields.h"
#include "rux/strings.h"

struct HttpHost;
struct HttpStream;
struct HttpUpgrade;

/// Who logged in for a request, and what their roles let them do.
struct HttpLogin {
    std::string user;
    std::vector<std::string> abilities;
};

/// One request as the handler sees it: parsed, decoded and complete.
struct HttpRequest {
    std::string method;                        // "GET", "POST", ...
    std::string path;                          // URL path, percent-decoded, without the query
    std::string version;                       // "HTTP/1.1"
    HttpFields query;    // decoded query arguments (first of repeated names)
    HttpFields headers;  // names in lower case; repeats joined by ", "
    HttpFields form;     // decoded fields of a POST form
    std::string body;                            // the request body as received
    std::string peer;                            // client address
    HttpHost *host = nullptr;                    // the host that serves the request
    std::optional<HttpLogin> login;              // set when valid credentials came with it
    bool secure = false;                         // came over TLS
    std::shared_ptr<void> session;  // the framework's session record, when its login check read it
};

struct HttpPreparedReply;

/// The header list of a response, in the order set.
using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

/// The handler's answer: a status, headers, and either a body or a file.
struct HttpResponse {
    int status = 200;
    HttpHeaderList headers;
    std::string body;
    Text file;  // when set, this file's contents are sent instead of `body`
    uint64_t fileOffset = 0;   // of the part of `file` sent
    int64_t fileLength = -1;   // of that part; -1 for the rest of the file
    // When set, what is sent instead of the headers and body: a reply built
    // once (httpPrepareReply) and shared by every request that gets it.
    std::shared_ptr<const HttpPreparedReply> prepared;
    // When set, the response stays open and sends what the stream produces
    // (http/stream.h) instead of `body`.
    std::shared_ptr<HttpStream> stream;
    // When set (with status 101), the connection leaves HTTP once this
    // answer is out and goes to the upgrade's owner (http/upgrade.h).
    std::shared_ptr<HttpUpgrade> upgrade;
};

/// A response that many requests get unchanged (a cached static file). The
/// endpoint that first sends it writes its header lines out once, so that
/// sending it again costs no formatting or allocation of them. Immutable
/// otherwise, and safe to send from several threads at once.
struct HttpPreparedReply {
    explicit HttpPreparedReply(HttpResponse content) : content(std::move(content)) {}
    HttpPreparedReply(const HttpPreparedReply &) = delete;
    HttpPreparedReply &operator=(const HttpPreparedReply &) = delete;

    const HttpResponse content;  // headers and body (no file); the status is each response's
    // The header lines as sent, written once by the
    // endpoint (the server lives in a part that the tool loads to serve).
    mutable std::once_flag built;
    mutable std::string head;
};

/// `response` (without a file) prepared for sending many times.
std::shared_ptr<const HttpPreparedReply> httpPrepareReply(HttpResponse response);

/// An empty header list with the room of one this thread's endpoint sent
/// before: filling it for the next response costs no allocation.
HttpHeaderList httpTakeHeaderList();

/// Keeps a sent response's header list, emptied, for this thread's next
/// httpTakeHeaderList.
void httpRecycleHeaderList(HttpHeaderList list);

/// The response as the client gets it: the prepared content when there is
/// one, else the response itself.
const HttpResponse &httpSentResponse(const HttpResponse &response);

/// Called on the endpoints' threads, possibly on several at once.
using HttpHandler = std::function<HttpResponse(const HttpRequest &)>;

/// The handler a new service starts with: 404 for every request.
HttpResponse httpNotFound(const HttpRequest &request);

/// Installs the request handler of the service (before the endpoints start).
/// A null handler restores httpNotFound.
void httpSetRequestHandler(HttpHandler handler);

/// Value of a request header by its name in any case; null when absent.
Text httpGetHeader(const HttpRequest &request, std::string_view name);
