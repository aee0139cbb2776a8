// One request through the server: the response is queued on the second call
// of the access handler (the first only sees the headers), so that
// keep-alive connections stay open. A request that the head's checks refuse
// is answered before a byte of its body is read.
#include "http/exchange.h"

#include <sys/socket.h>

#include <cstring>
#include <exception>
#include <memory>

#include "http/auth_check.h"
#include "http/connection_tracking.h"
#include "http/endpoint.h"
#include "http/exchange_log.h"
#include "http/form.h"
#include "http/peer_address.h"
#include "http/reply.h"
#include "http/request_body.h"
#include "http/request_checks.h"
#include "http/request_record.h"
#include "http/service.h"
#include "rux/log.h"

namespace {

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize,
                         const char *value, size_t valueSize) {
    auto &pending = *static_cast<HttpPendingRequest *>(cls);
    auto &headers = pending.request.headers;
    pending.fields.emplace_back(std::string_view(key, keySize),
                                std::string_view(value ? value : "", value ? valueSize : 0));
    std::string name(key, keySize);
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    std::string_view text(value ? value : "", value ? valueSize : 0);
    auto [it, added] = headers.emplace(std::move(name), std::string(text));
    if (!added) {
        it->second += ", ";
        it->second += text;
    }
    return MHD_YES;
}

// The host whose name the Host header gives (port dropped), else the first.
HttpHost *selectHost(const HttpEndpoint &endpoint, const std::string *header) {
    if (endpoint.hosts.empty()) return httpDefaultHostOf(*endpoint.service);
    if (header && !header->empty()) {
        std::string_view name = *header;
        name = name.front() == '[' ? name.substr(1, name.find(']') - 1)
                                   : name.substr(0, name.find(':'));
        for (HttpHost *host : endpoint.hosts) {
            if (host->name == name) return host;
        }
    }
    return endpoint.hosts.front();
}

std::string peerOf(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return httpPeerAddress(info ? info->client_addr : nullptr);
}

// Writes a 400 to a plain connection's socket before the server has sent
// anything for the request, and ends the sending half.
void refuseOnSocket(MHD_Connection *connection, HttpPendingRequest &pending) {
    if (MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION)) return;
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info && httpWriteRefusal(info->connect_fd, 400)) {
        pending.answered = true;
        pending.status = 400;
        pending.bytes = 12;
    }
}

// Whether the fields lie in the server's buffer as lines of their own, one
// after the other: "name:" OWS value OWS CR LF, with the server's NULs on
// the colon and the line end. A folded line, which the server joins into a
// neighbour in place, leaves other bytes between them, and so does a NUL
// inside a value. Only bytes between the request line's end and the empty
// line that ends the head are read.
bool fieldsAreLines(const HttpPendingRequest &pending, const char *version) {
    auto blank = [](const char *from, const char *to) {
        for (const char *c = from; c < to; c++) {
            if (*c != ' ' && *c != '\t' && *c != '\0') return false;
        }
        return true;
    };
    const char *end = version + strlen(version);
    for (const auto &[name, value] : pending.fields) {
        // The line end before the name: CR LF, both NULs.
        if (name.data() < end + 2 || !blank(end, name.data()) || name.data()[-1] != '\0' ||
            name.data()[-2] != '\0') {
            return false;
        }
        const char *nameEnd = name.data() + name.size();
        if (value.data() < nameEnd + 1 || !blank(nameEnd, value.data())) return false;
        end = value.data() + value.size();
    }
    // After the last value (which a NUL may have cut short): blanks, then
    // the NULs of its line end and of the empty line that ends the head.
    if (pending.fields.empty()) return true;
    int nuls = 0;
    for (const char *c = end; nuls < 4; c++) {
        if (*c != ' ' && *c != '\t' && *c != '\0') return false;
        nuls = *c == '\0' ? nuls + 1 : 0;
    }
    return true;
}

// The answer once the whole request is in.
HttpResponse completeRequest(HttpEndpoint &endpoint, HttpPendingRequest &pending) {
    HttpRequest &request = pending.request;
    if (int status = httpFinishBody(pending)) {
        return httpPlainResponse(status, status == 413 ? "Content Too Large\n" : "Bad Request\n");
    }
    if (request.method == std::string_view(MHD_HTTP_METHOD_OPTIONS) && request.path == "*") {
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

}  // namespace

// Called with the request target as sent, before the server splits off and
// decodes the query. The query is decoded here rather than by the server
// (which keeps each parameter in the connection's small buffer and drops the
// connection when they do not fit), and a request line that is not exactly
// "METHOD SP target SP version CRLF" is refused.
void *httpOnRequestLine(void *cls, const char *uri, MHD_Connection *connection) {
    auto *endpoint = static_cast<HttpEndpoint *>(cls);
    httpConnectionBusy(*endpoint, connection);
    std::unique_ptr<HttpPendingRequest> pending = httpTakeRecord();
    httpStartRequestLog(*endpoint->service, *pending);
    pending->maxFields = static_cast<size_t>(endpoint->service->limits.parameters);
    std::string_view target(uri);
    if (httpTargetHasControl(target)) pending->refusal = 400;
    pending->target = target;  // for the log and the Digest check
    // The server ends the method where the first space was; a second space
    // is left just before the target.
    if (uri[-1] != '\0') pending->refusal = 400;
    // The line end: the server puts a NUL on each byte of a CR LF pair.
    const char *version = uri + target.size() + 1;
    pending->versionAt = version;
    const char *lineEnd = version + strlen(version);
    if (*version && lineEnd[1] != '\0') {
        pending->refusal = 400;
        // A request with bare CR line ends never looks complete to the
        // server, which would wait for the connection to time out: the
        // answer goes straight to the socket, and the connection closes.
        refuseOnSocket(connection, *pending);
    }
    size_t question = target.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        if (httpCountFields(query, pending->maxFields) > pending->maxFields) {
            if (!pending->refusal) pending->refusal = 414;
        } else {
            httpParseUrlEncoded(query, &pending->request.query);
        }
        // The server then finds no arguments to parse.
        const_cast<char *>(uri)[question + 1] = '\0';
    }
    return pending.release();
}

MHD_Result httpOnAccess(void *cls, MHD_Connection *connection, const char *url,
                        const char *method, const char *version, const char *upload,
                        size_t *uploadSize, void **state) {
    auto *endpoint = static_cast<HttpEndpoint *>(cls);
    auto *pending = static_cast<HttpPendingRequest *>(*state);
    if (!pending) return MHD_NO;  // the request line never reached httpOnRequestLine
    if (pending->answered && !pending->started) return MHD_NO;  // refused on the socket
    if (!pending->started) {
        // First call: the headers are in.
        pending->started = true;
        HttpRequest &request = pending->request;
        request.method = method;
        request.path = url;
        request.version = version;
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, pending);
        request.peer = peerOf(connection);
        request.secure = endpoint->secure;
        HttpKnownHeaders known = httpKnownHeaders(request.headers);
        request.host = selectHost(*endpoint, known.host);
        httpTraceRequest(endpoint->service->trace, request);
        int refusal = pending->refusal;
        if (!refusal && request.version.empty()) refusal = 400;
        // A NUL in the target ends it early for the server, which then takes
        // what follows for the version.
        if (!refusal && version != pending->versionAt) refusal = 400;
        if (!refusal && !fieldsAreLines(*pending, version)) refusal = 400;
        if (!refusal) {
            HttpHead head{request.method, request.version, std::move(pending->fields)};
            refusal = httpHeadRefusal(head, endpoint->service->limits.maxBody);
            pending->fields = std::move(head.fields);
        }
        if (!refusal) refusal = httpStartBody(connection, *pending, known);
        if (refusal) {
            HttpResponse response = httpRefusalResponse(refusal);
            return httpQueueResponse(*endpoint, connection, *pending, response);
        }
        return MHD_YES;
    }
    if (*uploadSize) {
        httpReadBody(*pending, upload, *uploadSize, endpoint->service->limits.maxBody);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (pending->answered) return MHD_YES;
    HttpResponse refusal;
    if (!pending->tooLarge && !pending->formFailed &&
        !httpAuthorize(connection, *endpoint, pending->request, pending->target, &pending->auth,
                       &refusal)) {
        return httpQueueResponse(*endpoint, connection, *pending, refusal);
    }
    HttpResponse response = completeRequest(*endpoint, *pending);
    return httpQueueResponse(*endpoint, connection, *pending, response);
}

void httpOnCompleted(void *cls, MHD_Connection *connection, void **state,
                     MHD_RequestTerminationCode code) {
    auto *endpoint = static_cast<HttpEndpoint *>(cls);
    std::unique_ptr<HttpPendingRequest> pending(static_cast<HttpPendingRequest *>(*state));
    // An upgraded connection belongs to its owner now and waits for no
    // request (the server tells of its end with its lock held).
    bool upgraded = pending && pending->status == 101;
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && !upgraded) {
        httpConnectionIdle(*endpoint, connection);
    }
    *state = nullptr;
    if (!pending) return;
    if (endpoint->service) httpLogRequest(*endpoint->service, *pending);
    httpGiveBackRecord(std::move(pending));
}
