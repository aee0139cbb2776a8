// Endpoints on libmicrohttpd: one daemon per endpoint, with an internal epoll
// thread pool, explicit limits, and the response queued on the second call of
// the access handler so that keep-alive connections stay open.
#include "http/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstring>
#include <memory>

#include "http/access_log.h"
#include "http/auth_check.h"
#include "http/form.h"
#include "http/listen_sockets.h"
#include "http/service.h"
#include "http/trace.h"
#include "rux/log.h"

namespace {

// Strict parsing of what clients send; the option was renamed in 0.9.77.
#if MHD_VERSION >= 0x00097701
constexpr MHD_OPTION kClientDisciplineOption = MHD_OPTION_CLIENT_DISCIPLINE_LVL;
#else
constexpr MHD_OPTION kClientDisciplineOption = MHD_OPTION_STRICT_FOR_CLIENT;
#endif
// Lenient: the request line is checked here (onRequestLine), so that what
// the strict server would drop without a word gets a 400.
constexpr int kClientDiscipline = 0;
constexpr int kListenBacklog = 511;
constexpr size_t kPostBufferSize = 8192;
// The methods the service answers (TRACE and CONNECT get 405 with this list).
constexpr const char *kAllowedMethods = "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS";

struct PostProcessorDeleter {
    void operator()(MHD_PostProcessor *post) const { MHD_destroy_post_processor(post); }
};

// A request from its request line to completion.
struct PendingRequest {
    HttpRequest request;
    std::unique_ptr<MHD_PostProcessor, PostProcessorDeleter> post;
    std::string target;       // the request target as sent, for the log (when logged)
    bool logged = false;      // the request log shows it (as its level was at the request line)
    int64_t startedUs = 0;    // steady clock at the request line, when logged
    time_t startedAt = 0;     // wall clock at the request line, when logged
    int refusal = 0;          // status decided before the handler runs; 0 for none
    bool started = false;     // the access handler has seen the headers
    bool answered = false;    // a response is queued
    bool tooLarge = false;    // the body grew past the limit while it was read
    bool formFailed = false;  // the multipart form could not be decoded
    bool urlEncoded = false;  // the body is decoded as an url-encoded form
    std::string repeated;     // a repeated multipart field being skipped
    size_t maxFields = 0;     // form fields accepted
    int status = 0;           // of the response sent
    uint64_t bytes = 0;       // body bytes of the response sent
    HttpAuthState auth;       // what the login check found (auth_check.h)
};

std::string displayAddress(const HttpEndpoint &endpoint) {
    return sfmt("%s:%d", endpoint.ip.empty() ? "*" : endpoint.ip.c_str(), endpoint.port);
}

void onServerLog(void *, const char *fmt, va_list args) {
    std::string message = strim(sfmtv(fmt, args), "\r\n", STRIM_END);
    ruxLogProc("http", 2, "%s", message.c_str());
}

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize,
                         const char *value, size_t valueSize) {
    auto &headers = *static_cast<HttpFields *>(cls);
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

// Multipart fields, as the post processor hands them over in pieces. The
// first of repeated names wins, as for the query.
MHD_Result collectFormField(void *cls, MHD_ValueKind, const char *key, const char *, const char *,
                            const char *, const char *data, uint64_t offset, size_t size) {
    auto *pending = static_cast<PendingRequest *>(cls);
    auto &form = pending->request.form;
    std::string name = key ? key : "";
    if (offset == 0) {
        pending->repeated.clear();
        if (form.count(name)) {
            pending->repeated = name;
        } else if (form.size() >= pending->maxFields) {
            pending->tooLarge = true;
            return MHD_NO;
        }
    }
    if (!pending->repeated.empty() && pending->repeated == name) return MHD_YES;
    form[name].append(data ? data : "", data ? size : 0);
    return MHD_YES;
}

// The dotted form of an IPv4 address, without inet_ntop's locale-free
// but slower general path: this runs for every request.
std::string ipv4Text(const in_addr &address) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&address.s_addr);
    char text[16];
    char *out = text;
    for (int i = 0; i < 4; i++) {
        unsigned value = bytes[i];
        if (value >= 100) *out++ = static_cast<char>('0' + value / 100);
        if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
        *out++ = static_cast<char>('0' + value % 10);
        if (i < 3) *out++ = '.';
    }
    return std::string(text, static_cast<size_t>(out - text));
}

// The last IPv4 peer a thread wrote out: the requests of a keep-alive
// connection, and those that come through a proxy, share their address.
struct PeerMemo {
    in_addr_t address = 0;
    std::string text;  // empty until the first
};

std::string peerAddress(MHD_Connection *connection, PeerMemo &memo) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "";
    const sockaddr *address = info->client_addr;
    if (address->sa_family == AF_INET) {
        const in_addr &ip = reinterpret_cast<const sockaddr_in *>(address)->sin_addr;
        if (memo.text.empty() || memo.address != ip.s_addr) {
            memo.address = ip.s_addr;
            memo.text = ipv4Text(ip);
        }
        return memo.text;
    }
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
                  sizeof(text));
    }
    return text;
}

/// The request headers the endpoint itself reads before the handler runs,
/// found in one pass over the request's headers (valid while those stay as
/// they are).
struct KnownHeaders {
    const std::string *host = nullptr;
    const std::string *transferEncoding = nullptr;
    const std::string *contentLength = nullptr;
    const std::string *contentType = nullptr;
};

KnownHeaders knownHeaders(const HttpFields &headers) {
    static constexpr std::pair<std::string_view, const std::string *KnownHeaders::*> kNames[] = {
        {"host", &KnownHeaders::host},
        {"transfer-encoding", &KnownHeaders::transferEncoding},
        {"content-length", &KnownHeaders::contentLength},
        {"content-type", &KnownHeaders::contentType},
    };
    KnownHeaders known;
    for (const auto &[name, value] : headers) {
        for (const auto &[knownName, field] : kNames) {
            if (name == knownName) known.*field = &value;
        }
    }
    return known;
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

void traceRequest(const HttpTrace &trace, const HttpRequest &request) {
    if (!httpTracing(trace, 1)) return;
    httpTrace(1, "%s %s %s", request.method.c_str(), request.path.c_str(), request.version.c_str());
    if (!httpTracing(trace, 3)) return;
    for (const auto &[name, value] : request.headers) {
        httpTrace(3, "  %s: %s", name.c_str(), httpIsSecretHeader(name) ? "(hidden)" : value.c_str());
    }
    for (const auto &[name, value] : request.query) {
        httpTrace(3, "  ?%s=%s", name.c_str(), value.c_str());
    }
}

void traceResponse(const HttpTrace &trace, const HttpRequest &request,
                   const HttpResponse &response, int status, uint64_t size) {
    if (!httpTracing(trace, 1)) return;
    httpTrace(1, "%d %s %llu bytes", status, request.path.c_str(),
              static_cast<unsigned long long>(size));
    if (!httpTracing(trace, 4)) return;
    for (const auto &[name, value] : response.headers) {
        httpTrace(4, "  %s: %s", name.c_str(), value.c_str());
    }
}

HttpResponse plainResponse(int status, const char *text) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = text;
    return response;
}

// An answer given before the body is read: the connection closes after it,
// since whatever body follows is not read.
HttpResponse refusalResponse(int status) {
    const char *text = "Bad Request\n";
    switch (status) {
        case 405:
            text = "Method Not Allowed\n";
            break;
        case 413:
            text = "Content Too Large\n";
            break;
        case 414:
            text = "URI Too Long\n";
            break;
        case 501:
            text = "Not Implemented\n";
            break;
    }
    HttpResponse response = plainResponse(status, text);
    if (status == 405) response.headers.emplace_back("Allow", kAllowedMethods);
    response.headers.emplace_back("Connection", "close");
    return response;
}

// Bodies up to this size are copied into the server's response; larger ones
// are handed over without a copy.
constexpr size_t kCopiedBody = 16 * 1024;

void freeBody(void *body) {
    delete static_cast<std::string *>(body);
}

void addHeaders(MHD_Response *reply, const HttpHeaderList &headers) {
    for (const auto &[name, value] : headers) {
        if (MHD_add_response_header(reply, name.c_str(), value.c_str()) != MHD_YES) {
            ruxLogProc("http", 2, "Cannot set response header %s", name.c_str());
        }
    }
}

// The server's form of a prepared reply, built on its first sending. The
// server counts the references of a response, so this one may be queued on
// any number of connections, from any thread, without being copied.
MHD_Response *preparedReply(const HttpPreparedReply &prepared) {
    // Once built, the reply is read without the once-flag's bookkeeping.
    if (MHD_Response *built = prepared.reply.load(std::memory_order_acquire)) return built;
    std::call_once(prepared.built, [&] {
        const HttpResponse &content = prepared.content;
        // Copied once: a connection may still be sending the reply after the
        // record is gone (the server keeps the response until then).
        MHD_Response *reply = MHD_create_response_from_buffer(
            content.body.size(), const_cast<char *>(content.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!reply) return;
        addHeaders(reply, content.headers);
        prepared.release = MHD_destroy_response;
        prepared.reply.store(reply, std::memory_order_release);
    });
    return prepared.reply.load(std::memory_order_acquire);
}

// A server response for the handler's record: the prepared reply when there
// is one (another reference to it), the file when one is named and can be
// opened, else the body.
MHD_Response *makeResponse(HttpResponse &response, const HttpPreparedReply *prepared,
                           uint64_t *size, bool *shared) {
    *shared = false;
    if (prepared) {
        if (MHD_Response *reply = preparedReply(*prepared)) {
            *shared = true;
            *size = prepared->content.body.size();
            return reply;
        }
        response = plainResponse(500, "Internal Server Error\n");
    }
    if (response.file) {
        int fd = open(response.file->c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            *size = static_cast<uint64_t>(info.st_size);
            MHD_Response *result = MHD_create_response_from_fd64(*size, fd);
            if (result) return result;
        }
        if (fd >= 0) close(fd);
        response = plainResponse(404, "Not Found\n");
    }
    *size = response.body.size();
    if (response.body.size() <= kCopiedBody) {
        return MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                               MHD_RESPMEM_MUST_COPY);
    }
    auto body = std::make_unique<std::string>(std::move(response.body));
    MHD_Response *result = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), freeBody, body.get());
    if (result) body.release();
    return result;
}

// Bodies up to this size are remembered by the thread's last reply.
constexpr size_t kMemoBody = 4 * 1024;

// Request records kept by a thread for its next requests.
constexpr size_t kSpareRecords = 64;

// What a server thread keeps between its requests. One per thread: nothing
// is shared, nothing is locked.
struct ThreadState {
    // The last small answer the thread sent, prepared. The same answer again
    // (an action whose output does not change, such as a health check or a
    // fixed JSON document) is then sent as another reference to it, rather
    // than building, copying and freeing the server's response each time.
    std::shared_ptr<const HttpPreparedReply> lastReply;
    // Records of finished requests, made new again but with the room their
    // header and query lists had: the next request then costs no allocation
    // for its record or those lists.
    std::vector<std::unique_ptr<PendingRequest>> spareRecords;
    PeerMemo peer;
};
// The thread's state, reached through a plain pointer: a thread-local with
// a destructor costs a guarded lookup on every use. The owner frees the
// state when the thread ends.
thread_local ThreadState *threadState = nullptr;

ThreadState &thisThread() {
    if (ThreadState *state = threadState) return *state;
    thread_local std::unique_ptr<ThreadState> owner;
    owner = std::make_unique<ThreadState>();
    threadState = owner.get();
    return *owner;
}

std::unique_ptr<PendingRequest> takeRecord() {
    auto &spare = thisThread().spareRecords;
    if (spare.empty()) return std::make_unique<PendingRequest>();
    std::unique_ptr<PendingRequest> record = std::move(spare.back());
    spare.pop_back();
    return record;
}

// Makes a finished request's record new again (destroyed and built anew, so
// no field of the last request survives but the lists' room) and keeps it
// for the thread's next request, unless the thread keeps enough already.
void giveBack(std::unique_ptr<PendingRequest> record) {
    auto &spare = thisThread().spareRecords;
    if (spare.size() >= kSpareRecords) return;
    HttpFields headers = std::move(record->request.headers);
    HttpFields query = std::move(record->request.query);
    headers.clear();
    query.clear();
    PendingRequest *kept = record.release();
    kept->~PendingRequest();
    new (kept) PendingRequest;  // every field has its initializer: no zeroing first
    kept->request.headers = std::move(headers);
    kept->request.query = std::move(query);
    spare.push_back(std::unique_ptr<PendingRequest>(kept));
}

// Whether a response may be remembered: a small body of its own, and a
// status whose queueing leaves the server's response as it is (a login
// challenge adds its header to the response it is given).
bool memorable(const HttpResponse &response) {
    return !response.prepared && !response.file && response.body.size() <= kMemoBody &&
           response.status != MHD_HTTP_UNAUTHORIZED;
}

bool sameAnswer(const HttpPreparedReply *reply, const HttpResponse &response) {
    return reply && reply->content.status == response.status &&
           reply->content.body == response.body && reply->content.headers == response.headers;
}

MHD_Result queueResponse(const HttpEndpoint &endpoint, MHD_Connection *connection,
                         PendingRequest &pending, HttpResponse &response) {
    const HttpPreparedReply *prepared = response.prepared.get();
    if (memorable(response)) {
        // The caller's response is given up to the new reply; its status,
        // which is what gets queued, stays. The thread's state holds the
        // reply until it is queued (the server then holds its own).
        std::shared_ptr<const HttpPreparedReply> &last = thisThread().lastReply;
        if (!sameAnswer(last.get(), response)) last = httpPrepareReply(std::move(response));
        prepared = last.get();
    }
    bool closing = httpRetiring();
    if (closing && prepared) {
        // A retiring worker's answer closes its connection: a reply of its own.
        response = prepared->content;
        prepared = nullptr;
    }
    uint64_t size = 0;
    bool shared = false;
    MHD_Response *reply = makeResponse(response, prepared, &size, &shared);
    if (!reply) return MHD_NO;
    if (!shared) addHeaders(reply, response.headers);
    if (closing) MHD_add_response_header(reply, "Connection", "close");
    traceResponse(endpoint.service->trace, pending.request, shared ? prepared->content : response,
                  response.status, size);
    pending.answered = true;
    pending.status = response.status;
    pending.bytes = pending.request.method == std::string_view(MHD_HTTP_METHOD_HEAD) ? 0 : size;
    MHD_Result result =
        httpQueueReply(connection, pending.auth, static_cast<unsigned>(response.status), reply);
    if (!shared) MHD_destroy_response(reply);
    httpRecycleHeaderList(std::move(response.headers));
    return result;
}

// Whether the request log, at the log's present level, shows requests.
bool requestLogged(const HttpService &service) {
    int level = service.requestLogLevel;
    return level >= 0 && ruxGetLogLevel() >= level;
}

int64_t steadyMicros() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Characters of a method name (an HTTP token).
bool isTokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// 0 for a method the handler may see; else the status that refuses it: 400
// for a name that is no token, 501 for one this server does not know (names
// are case-sensitive: "get" is not GET), 405 for TRACE and CONNECT.
int methodRefusal(std::string_view method) {
    if (method.empty()) return 400;
    for (char c : method) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return 400;
    }
    static constexpr std::string_view known[] = {"GET",    "HEAD",  "POST",   "PUT",
                                                 "DELETE", "PATCH", "OPTIONS"};
    for (std::string_view name : known) {
        if (method == name) return 0;
    }
    if (method == "TRACE" || method == "CONNECT") return 405;
    return 501;
}

// The bytes a request target may not hold: controls, space and DEL.
constexpr std::array<bool, 256> kTargetControl = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c <= 0x20; c++) table[c] = true;
    table[0x7f] = true;
    return table;
}();

// Counts the fields of an url-encoded text, stopping past `limit`.
size_t countFields(std::string_view text, size_t limit) {
    size_t count = 0;
    size_t start = 0;
    while (start < text.size() && count <= limit) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) count++;
        start = end + 1;
    }
    return count;
}

// Writes a 400 to a plain connection's socket before the server has sent
// anything for the request, and ends the sending half.
void refuseOnSocket(MHD_Connection *connection, PendingRequest &pending) {
    if (MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION)) return;
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return;
    static const char kReply[] =
        "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\n"
        "Content-Length: 12\r\n\r\nBad Request\n";
    if (send(info->connect_fd, kReply, sizeof(kReply) - 1, MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
        shutdown(info->connect_fd, SHUT_WR);
        pending.answered = true;
        pending.status = 400;
        pending.bytes = 12;
    }
}

// Called by the server with the request target as sent, before it splits
// off and decodes the query; what it returns becomes the request's state.
// The query is decoded here rather than by the server (which keeps each
// parameter in the connection's small buffer and drops the connection when
// they do not fit), and a request line that is not exactly "METHOD SP target
// SP version CRLF" is refused.
void *onRequestLine(void *cls, const char *uri, MHD_Connection *connection) {
    auto *endpoint = static_cast<HttpEndpoint *>(cls);
    std::unique_ptr<PendingRequest> pending = takeRecord();
    // The clocks are read for the request log only.
    pending->logged = requestLogged(*endpoint->service);
    if (pending->logged) {
        pending->startedUs = steadyMicros();
        pending->startedAt = time(nullptr);
    }
    pending->maxFields = static_cast<size_t>(endpoint->service->limits.parameters);
    bool control = false;  // a space or control character in the target
    const char *end = uri;
    for (; *end; end++) control |= kTargetControl[static_cast<unsigned char>(*end)];
    std::string_view target(uri, static_cast<size_t>(end - uri));
    if (control) pending->refusal = 400;
    if (pending->logged) pending->target = target;
    // The server ends the method where the first space was; a second space
    // is left just before the target.
    if (uri[-1] != '\0') pending->refusal = 400;
    // The line end: the server puts a NUL on each byte of a CR LF pair.
    const char *version = uri + target.size() + 1;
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
        if (countFields(query, pending->maxFields) > pending->maxFields) {
            if (!pending->refusal) pending->refusal = 414;
        } else {
            httpParseUrlEncoded(query, &pending->request.query);
        }
        // The server then finds no arguments to parse.
        const_cast<char *>(uri)[question + 1] = '\0';
    }
    return pending.release();
}

// A refusal for what the headers say, before any body is read: 501 for a
// transfer coding other than chunked, 413 for a declared length above the
// limit (also before "100 Continue" is sent), 400 for a form that cannot be
// decoded. Sets up the body's decoding otherwise.
int headerRefusal(const HttpEndpoint &endpoint, MHD_Connection *connection,
                  PendingRequest &pending, const KnownHeaders &known) {
    const std::string *coding = known.transferEncoding;
    if (coding && slower(strim(*coding, " \t", STRIM_BOTH)) != "chunked") return 501;
    const std::string *length = known.contentLength;
    if (length) {
        if (length->empty() || length->find_first_not_of("0123456789") != std::string::npos) {
            return 400;
        }
        if (length->size() > 18 || static_cast<uint64_t>(sinteger(*length)) >
                                       endpoint.service->limits.maxBody) {
            return 413;
        }
    }
    const std::string *type = known.contentType;
    if (type) {
        std::string media = slower(strim(ssplit(*type, ";", nullptr), " \t", STRIM_BOTH));
        if (media == "application/x-www-form-urlencoded") {
            pending.urlEncoded = true;
        } else if (media == "multipart/form-data") {
            pending.post.reset(MHD_create_post_processor(connection, kPostBufferSize,
                                                         collectFormField, &pending));
            if (!pending.post) return 400;
        }
    }
    return 0;
}

// The answer once the whole request is in.
HttpResponse completeRequest(HttpEndpoint &endpoint, PendingRequest &pending) {
    HttpRequest &request = pending.request;
    if (pending.tooLarge) return plainResponse(413, "Content Too Large\n");
    if (pending.formFailed) return plainResponse(400, "Bad Request\n");
    if (pending.urlEncoded) {
        if (countFields(request.body, pending.maxFields) > pending.maxFields) {
            return plainResponse(413, "Content Too Large\n");
        }
        httpParseUrlEncoded(request.body, &request.form);
    }
    if (request.method == std::string_view(MHD_HTTP_METHOD_OPTIONS) && request.path == "*") {
        HttpResponse response;
        response.status = 204;
        response.headers.emplace_back("Allow", kAllowedMethods);
        return response;
    }
    try {
        return endpoint.service->handler(request);
    } catch (const std::exception &error) {
        ruxLogProc("http", 0, "Request handler failed for %s: %s", request.path.c_str(),
                   error.what());
        return plainResponse(500, "Internal Server Error\n");
    }
}

MHD_Result onAccess(void *cls, MHD_Connection *connection, const char *url, const char *method,
                    const char *version, const char *upload, size_t *uploadSize, void **state) {
    auto *endpoint = static_cast<HttpEndpoint *>(cls);
    auto *pending = static_cast<PendingRequest *>(*state);
    if (!pending) return MHD_NO;  // the request line never reached onRequestLine
    if (pending->answered && !pending->started) return MHD_NO;  // refused on the socket
    if (!pending->started) {
        // First call: the headers are in.
        pending->started = true;
        HttpRequest &request = pending->request;
        request.method = method;
        request.path = url;
        request.version = version;
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, &request.headers);
        request.peer = peerAddress(connection, thisThread().peer);
        KnownHeaders known = knownHeaders(request.headers);
        request.host = selectHost(*endpoint, known.host);
        traceRequest(endpoint->service->trace, request);
        int refusal = pending->refusal;
        if (!refusal && request.version.empty()) refusal = 400;
        if (!refusal) refusal = methodRefusal(request.method);
        if (!refusal) refusal = headerRefusal(*endpoint, connection, *pending, known);
        if (refusal) {
            HttpResponse response = refusalResponse(refusal);
            return queueResponse(*endpoint, connection, *pending, response);
        }
        return MHD_YES;
    }
    if (*uploadSize) {
        size_t count = *uploadSize;
        *uploadSize = 0;
        if (pending->answered || pending->tooLarge) return MHD_YES;
        if (pending->request.body.size() + count > endpoint->service->limits.maxBody) {
            pending->tooLarge = true;
            pending->request.body.clear();
            pending->request.form.clear();
            return MHD_YES;
        }
        pending->request.body.append(upload, count);
        if (pending->post && !pending->formFailed &&
            MHD_post_process(pending->post.get(), upload, count) != MHD_YES) {
            pending->formFailed = !pending->tooLarge;
        }
        return MHD_YES;
    }
    if (pending->answered) return MHD_YES;
    HttpResponse refusal;
    if (!pending->tooLarge && !pending->formFailed &&
        !httpAuthorize(connection, *endpoint, pending->request, &pending->auth, &refusal)) {
        return queueResponse(*endpoint, connection, *pending, refusal);
    }
    HttpResponse response = completeRequest(*endpoint, *pending);
    return queueResponse(*endpoint, connection, *pending, response);
}

// The request's line in the request log, when the log level shows it.
void logRequest(const HttpService &service, const PendingRequest &pending) {
    if (!pending.logged || !requestLogged(service)) return;
    const HttpRequest &request = pending.request;
    HttpLogEntry entry;
    entry.peer = request.peer;
    entry.started = pending.startedAt;
    entry.method = request.method;
    entry.target = pending.target;
    entry.version = request.version;
    entry.status = pending.status;
    entry.bytes = pending.bytes;
    if (const std::string *referer = request.headers.get("referer")) entry.referer = *referer;
    if (const std::string *agent = request.headers.get("user-agent")) entry.userAgent = *agent;
    entry.micros = steadyMicros() - pending.startedUs;
    ruxLogProc("", service.requestLogLevel, "%s", httpFormatLogEntry(entry).c_str());
}

void onCompleted(void *cls, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
    auto *endpoint = static_cast<HttpEndpoint *>(cls);
    std::unique_ptr<PendingRequest> pending(static_cast<PendingRequest *>(*state));
    *state = nullptr;
    if (!pending) return;
    if (endpoint->service) logRequest(*endpoint->service, *pending);
    giveBack(std::move(pending));
}

// A bound, listening, non-blocking socket; negative with the reason logged.
int openListenSocket(HttpEndpoint &endpoint, bool *ipv6) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!httpResolveAddress(endpoint.ip, endpoint.port, &address, &length)) {
        ruxLogProc("", 0, "Cannot resolve address %s", displayAddress(endpoint).c_str());
        return -1;
    }
    *ipv6 = address.ss_family == AF_INET6;
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ruxLogProc("", 0, "Cannot open socket for %s: %s", displayAddress(endpoint).c_str(),
                   strerror(errno));
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) < 0 ||
        listen(fd, kListenBacklog) < 0) {
        ruxLogProc("", 0, "Cannot listen on %s: %s", displayAddress(endpoint).c_str(),
                   strerror(errno));
        close(fd);
        return -1;
    }
    length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        endpoint.port = ntohs(address.ss_family == AF_INET6
                                  ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                  : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    }
    return fd;
}

int startEndpoint(HttpEndpoint &endpoint) {
    const HttpLimits &limits = endpoint.service->limits;
    bool ipv6 = false;
    int fd = httpTakeListenSocket(endpoint, &ipv6);
    if (fd < 0) fd = openListenSocket(endpoint, &ipv6);
    if (fd < 0) return -1;
    // Inter-thread signalling lets the endpoint stop accepting (quiesce).
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG | MHD_USE_ITC;
    std::vector<MHD_OptionItem> loginOptions;
    if (httpEndpointOptions(endpoint, &flags, &loginOptions) < 0) {
        close(fd);
        return -1;
    }
    flags |= MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES ? MHD_USE_EPOLL : MHD_USE_POLL;
    if (ipv6) flags |= MHD_USE_IPv6;
    endpoint.daemon = MHD_start_daemon(
        flags, static_cast<uint16_t>(endpoint.port), nullptr, nullptr, onAccess, &endpoint,
        MHD_OPTION_EXTERNAL_LOGGER, onServerLog, nullptr, MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(std::max(1, limits.threads)),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.connectionTimeout),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits.connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(limits.connectionsPerIp),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory, kClientDisciplineOption,
        kClientDiscipline, MHD_OPTION_URI_LOG_CALLBACK, onRequestLine, &endpoint,
        MHD_OPTION_NOTIFY_COMPLETED, onCompleted, &endpoint, MHD_OPTION_ARRAY, loginOptions.data(),
        MHD_OPTION_END);
    if (!endpoint.daemon) {
        close(fd);
        ruxLogProc("", 0, "Cannot start HTTP service on %s", displayAddress(endpoint).c_str());
        return -1;
    }
    ruxLogProc("", endpoint.service->infoLevel, "Started HTTP service on %s",
               displayAddress(endpoint).c_str());
    return 0;
}

void stopEndpoint(HttpEndpoint &endpoint) {
    if (!endpoint.daemon) return;
    MHD_stop_daemon(endpoint.daemon);  // also closes the listening socket
    endpoint.daemon = nullptr;
    int level = endpoint.service ? endpoint.service->infoLevel : 2;
    ruxLogProc("", level, "Stopped HTTP service on %s", displayAddress(endpoint).c_str());
}

}  // namespace

void httpCloseEndpoint(HttpEndpoint &endpoint) {
    stopEndpoint(endpoint);
}

// Connection buffers freed when a connection closes stay with the allocator
// for the next connection, rather than going back to the kernel (each return
// is an madvise that flushes the TLB on every core the server runs on).
void keepConnectionMemory(const HttpService &http) {
    size_t buffers = http.endpoints.size() *
                     static_cast<size_t>(std::max(0, http.limits.connections)) *
                     http.limits.connectionMemory;
    size_t threshold = std::max<size_t>(buffers, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<size_t>(threshold, INT_MAX)));
}

int httpStartEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return -1;
    std::vector<HttpEndpoint *> started;
    httpWarnLoginSetup(*http);
    keepConnectionMemory(*http);
    for (auto &endpoint : http->endpoints) {
        if (endpoint->daemon) continue;
        if (startEndpoint(*endpoint) < 0) {
            for (HttpEndpoint *opened : started) stopEndpoint(*opened);
            return -1;
        }
        started.push_back(endpoint.get());
    }
    return 0;
}

void httpQuiesceEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return;
    for (auto &endpoint : http->endpoints) {
        if (!endpoint->daemon) continue;
        MHD_socket fd = MHD_quiesce_daemon(endpoint->daemon);
        if (fd != MHD_INVALID_SOCKET) close(fd);
    }
}

int httpOpenConnections() {
    HttpService *http = httpGetHttp();
    int open = 0;
    for (size_t i = 0; http && i < http->endpoints.size(); i++) {
        if (!http->endpoints[i]->daemon) continue;
        const MHD_DaemonInfo *info =
            MHD_get_daemon_info(http->endpoints[i]->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        if (info) open += static_cast<int>(info->num_connections);
    }
    return open;
}

void httpStopEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return;
    for (auto &endpoint : http->endpoints) stopEndpoint(*endpoint);
}
