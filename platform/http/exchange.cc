// One request through the service, between its head and its log line.
#include "http/exchange.h"

#include <cstring>
#include <exception>

#include "http/auth_check.h"
#include "http/endpoint.h"
#include "http/exchange_log.h"
#include "http/form.h"
#include "http/reply.h"
#include "http/request_body.h"
#include "http/request_checks.h"
#include "http/service.h"
#include "rux/log.h"
#include "rux/strings.h"

namespace {

// The request's headers by lower-case name, repeats joined by ", ".
void collectHeaders(const HttpWireHead &wire, HttpFields *headers) {
    for (const auto &[key, value] : wire.fields) {
        std::string name(key);
        // Only ASCII letters are folded, so the result doesn't depend on the locale.
        for (char &c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
        // A name seen before is not inserted again; its value grows instead, so "Accept: a"
        // followed by "ACCEPT: b" ends as accept = "a, b", in the order received.
        auto [it, added] = headers->emplace(std::move(name), std::string(value));
        if (!added) {
            it->second += ", ";
            it->second += value;
        }
    }
}

// The host whose name the Host header gives (port dropped), else the first.
HttpHost *selectHost(const HttpEndpoint &endpoint, const std::string *header) {
    if (endpoint.hosts.empty()) return httpDefaultHostOf(*endpoint.service);
    if (header && !header->empty()) {
        std::string_view name = *header;
        // "[::1]:8080" gives "::1" and "example.org:8080" gives "example.org". The brackets must
        // be handled first, since an IPv6 address has colons of its own. Without a closing bracket
        // or a colon, substr stops at the end of the text.
        name = name.front() == '[' ? name.substr(1, name.find(']') - 1)
                                   : name.substr(0, name.find(':'));
        for (HttpHost *host : endpoint.hosts) {
            if (host->name == name) return host;
        }
    }
    return endpoint.hosts.front();
}

// The answer once the whole request is in.
HttpResponse completeRequest(HttpEndpoint &endpoint, HttpPendingRequest &pending) {
    HttpRequest &request = pending.request;
    // Zero means the body is complete. Any other value is the status to send, and the handler is
    // not run.
    if (int status = httpFinishBody(pending)) {
        return httpPlainResponse(status, status == 413 ? "Content Too Large\n" : "Bad Request\n");
    }
    // "*" asks about the server as a whole and names no resource, so it is answered here without
    // the handler.
    if (request.method == "OPTIONS" && request.path == "*") {
        HttpResponse response;
        response.status = 204;
        response.headers.emplace_back("Allow", kHttpAllowedMethods);
        return response;
    }
    try {
        return endpoint.service->handler(request);
    } catch (const std::exception &error) {
        ruxLogProc("http", 0, "Request handler failed for %s: %s", request.path.c_str(),
                   error.what());
        return httpPlainResponse(500, "Internal Server Error\n");
    }
}

// Records the answer in the request's record and traces it.
void noteAnswer(const HttpEndpoint &endpoint, HttpPendingRequest &pending,
                const HttpResponse &response) {
    // The size comes from the response that httpSentResponse picks, but the status from the one
    // passed in. A stream counts as 0, its length being unknown here.
    const HttpResponse &sent = httpSentResponse(response);
    uint64_t size = response.stream ? 0 : sent.body.size();
    httpTraceResponse(endpoint.service->trace, pending.request, sent, response.status, size);
    pending.status = response.status;
    // A reply to HEAD carries no body, so the record counts none, though the trace above was given
    // the full size.
    pending.bytes = pending.request.method == "HEAD" ? 0 : size;
}

// Once the service retires, every reply carries Connection: close; a shared
// reply is copied rather than changed for every other connection.
void closeWhenRetiring(const HttpEndpoint &endpoint, HttpResponse &response) {
    if (!endpoint.service->retiring.load(std::memory_order_relaxed)) return;
    // A retiring server hands no connection over: the client tries again.
    if (response.upgrade) response = httpPlainResponse(503, "Service Unavailable\n");
    if (response.prepared) {
        // The pointer is moved out first because the assignment below overwrites the response,
        // including its own hold on the content being copied.
        std::shared_ptr<const HttpPreparedReply> shared = std::move(response.prepared);
        response = shared->content;
    }
    // Dropping the header in whatever case it was spelled leaves exactly one Connection header
    // after the append.
    std::erase_if(response.headers,
                  [](const auto &header) { return slower(header.first) == "connection"; });
    response.headers.emplace_back("Connection", "close");
}

}  // namespace

// Returns 0 to go on or the status to refuse with. The framing is filled in either way, and
// refused requests are traced too.
int httpBeginRequest(HttpEndpoint &endpoint, const HttpWireHead &wire, const std::string &peer,
                     HttpPendingRequest &pending, HttpRequestFraming *framing) {
    HttpService &service = *endpoint.service;
    httpStartRequestLog(service, pending);
    pending.maxFields = static_cast<size_t>(service.limits.parameters);
    pending.target = wire.target;
    HttpRequest &request = pending.request;
    request.method = wire.method;
    request.version = wire.version;
    std::string_view target = wire.target;
    size_t question = target.find('?');
    // The split comes before the decoding, so an encoded "?" (%3F) stays in the path: "/a%3Fb?x=1"
    // has the path "/a?b" and the query "x=1".
    request.path = httpPercentDecode(target.substr(0, question));
    int refusal = 0;
    if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        // Counted before parsing, so an oversized query is never stored. Exactly maxFields fields
        // still pass.
        if (httpCountFields(query, pending.maxFields) > pending.maxFields) {
            refusal = 414;
        } else {
            httpParseUrlEncoded(query, &request.query);
        }
    }
    collectHeaders(wire, &request.headers);
    request.peer = peer;
    request.secure = endpoint.secure;
    HttpKnownHeaders known = httpKnownHeaders(request.headers);
    request.host = selectHost(endpoint, known.host);
    httpTraceRequest(service.trace, request);
    HttpHead head{wire.method, wire.version, wire.fields};
    // A refusal of the head replaces a 414 from the query, and the body is started only when
    // neither check refused.
    if (int checked = httpHeadRefusal(head, service.limits.maxBody)) refusal = checked;
    if (!refusal) refusal = httpStartBody(pending, known);
    framing->body = httpBodyFraming(head);
    framing->keepAlive = httpKeepsAlive(head);
    // With "Content-Length: 0" and no chunking there is no body to wait for, so no interim reply
    // is called for.
    framing->expectContinue = httpExpectsContinue(head) &&
                              (framing->body.chunked || framing->body.length > 0);
    framing->head = request.method == "HEAD";
    // HTTP/1.0 clients don't know chunked transfer coding.
    framing->chunkedReplies = request.version != "HTTP/1.0";
    return refusal;
}

// The order matters: authorization precedes the body's completion and the handler, so neither
// happens for a refused login. The retiring step may replace the response, so the answer is noted
// last, as it will be sent.
HttpResponse httpAnswerRequest(HttpEndpoint &endpoint, HttpPendingRequest &pending) {
    HttpResponse response;
    if (!httpAuthorize(endpoint, pending.request, pending.target, &pending.auth, &response)) {
        // The refusal as chosen by the login check.
    } else {
        response = completeRequest(endpoint, pending);
    }
    if (!httpAddChallenge(pending.auth, response)) {
        response = httpPlainResponse(500, "Internal Server Error\n");
    }
    closeWhenRetiring(endpoint, response);
    noteAnswer(endpoint, pending, response);
    return response;
}

HttpResponse httpRefuseRequest(HttpEndpoint &endpoint, HttpPendingRequest &pending, int status) {
    HttpResponse response = httpRefusalResponse(status);
    noteAnswer(endpoint, pending, response);
    return response;
}

// Takes over the record, which must be logged before it is given back. A null record is ignored.
void httpEndRequest(HttpEndpoint &endpoint, std::unique_ptr<HttpPendingRequest> pending) {
    if (!pending) return;
    if (endpoint.service) httpLogRequest(*endpoint.service, *pending);
    httpGiveBackRecord(std::move(pending));
}
