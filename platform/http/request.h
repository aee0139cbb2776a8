// The request and response records that pass between the endpoints and the
// request handler installed on the service. The endpoints speak HTTP; the
// handler (the framework's, or a test's) only sees these plain records.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rux/strings.h"

struct HttpHost;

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
    std::map<std::string, std::string> query;  // decoded query arguments (first of repeated names)
    std::map<std::string, std::string> headers;  // names in lower case; repeats joined by ", "
    std::map<std::string, std::string> form;     // decoded fields of a POST form
    std::string body;                            // the request body as received
    std::string peer;                            // client address
    HttpHost *host = nullptr;                    // the host that serves the request
    std::optional<HttpLogin> login;              // set when valid credentials came with it
};

/// The handler's answer: a status, headers, and either a body or a file.
struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Text file;  // when set, this file's contents are sent instead of `body`
};

/// Called on the endpoints' threads, possibly on several at once.
using HttpHandler = std::function<HttpResponse(const HttpRequest &)>;

/// The handler a new service starts with: 404 for every request.
HttpResponse httpNotFound(const HttpRequest &request);

/// Installs the request handler of the service (before the endpoints start).
/// A null handler restores httpNotFound.
void httpSetRequestHandler(HttpHandler handler);

/// Value of a request header by its name in any case; null when absent.
Text httpGetHeader(const HttpRequest &request, std::string_view name);
