// Endpoints on libmicrohttpd: one daemon per endpoint, with an internal epoll
// thread pool, explicit limits, and the response queued on the second call of
// the access handler so that keep-alive connections stay open.
#include "http/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "http/auth_check.h"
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
constexpr int kClientDiscipline = 1;
constexpr int kListenBacklog = 511;
constexpr size_t kPostBufferSize = 8192;

// A request between the first call of the access handler and completion.
struct PendingRequest {
    HttpRequest request;
    MHD_PostProcessor *post = nullptr;
    bool tooLarge = false;
    HttpAuthState auth;
    ~PendingRequest() {
        if (post) MHD_destroy_post_processor(post);
    }
};

std::string displayAddress(const HttpEndpoint &endpoint) {
    return sfmt("%s:%d", endpoint.ip.empty() ? "*" : endpoint.ip.c_str(), endpoint.port);
}

// The socket address to listen on; false when `ip` does not resolve.
bool resolveAddress(const std::string &ip, int port, sockaddr_storage *address, socklen_t *length) {
    addrinfo hints{};
    hints.ai_family = ip.empty() ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(ip.empty() ? nullptr : ip.c_str(), service.c_str(), &hints, &found) != 0) {
        return false;
    }
    memcpy(address, found->ai_addr, found->ai_addrlen);
    *length = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

void onServerLog(void *, const char *fmt, va_list args) {
    std::string message = strim(sfmtv(fmt, args), "\r\n", STRIM_END);
    ruxLogProc("http", 2, "%s", message.c_str());
}

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value) {
    auto &headers = *static_cast<std::map<std::string, std::string> *>(cls);
    std::string name = slower(key);
    auto [it, added] = headers.emplace(name, value ? value : "");
    if (!added) it->second += std::string(", ") + (value ? value : "");
    return MHD_YES;
}

MHD_Result collectArgument(void *cls, MHD_ValueKind, const char *key, const char *value) {
    auto &query = *static_cast<std::map<std::string, std::string> *>(cls);
    query.emplace(key, value ? value : "");
    return MHD_YES;
}

MHD_Result collectFormField(void *cls, MHD_ValueKind, const char *key, const char *, const char *,
                            const char *, const char *data, uint64_t, size_t size) {
    auto &form = *static_cast<std::map<std::string, std::string> *>(cls);
    form[key].append(data ? data : "", data ? size : 0);
    return MHD_YES;
}

std::string peerAddress(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "";
    char text[INET6_ADDRSTRLEN] = "";
    const sockaddr *address = info->client_addr;
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
                  sizeof(text));
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
                  sizeof(text));
    }
    return text;
}

// The host whose name the Host header gives (port dropped), else the first.
HttpHost *selectHost(const HttpEndpoint &endpoint, const HttpRequest &request) {
    if (endpoint.hosts.empty()) return httpGetDefaultHost();
    Text header = httpGetHeader(request, "host");
    if (header) {
        std::string name = header->front() == '[' ? ssplit(header->substr(1), "]", nullptr)
                                                  : ssplit(*header, ":", nullptr);
        for (HttpHost *host : endpoint.hosts) {
            if (host->name == name) return host;
        }
    }
    return endpoint.hosts.front();
}

void traceRequest(const HttpRequest &request) {
    if (!httpTracing(1)) return;
    httpTrace(1, "%s %s %s", request.method.c_str(), request.path.c_str(), request.version.c_str());
    if (!httpTracing(3)) return;
    for (const auto &[name, value] : request.headers) {
        httpTrace(3, "  %s: %s", name.c_str(), httpIsSecretHeader(name) ? "(hidden)" : value.c_str());
    }
    for (const auto &[name, value] : request.query) {
        httpTrace(3, "  ?%s=%s", name.c_str(), value.c_str());
    }
}

void traceResponse(const HttpRequest &request, const HttpResponse &response, uint64_t size) {
    if (!httpTracing(1)) return;
    httpTrace(1, "%d %s %llu bytes", response.status, request.path.c_str(),
              static_cast<unsigned long long>(size));
    if (!httpTracing(4)) return;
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

// A server response for the handler's record: the file when one is named and
// can be opened, else the body.
MHD_Response *makeResponse(HttpResponse &response, uint64_t *size) {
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
    return MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                           MHD_RESPMEM_MUST_COPY);
}

MHD_Result queueResponse(MHD_Connection *connection, const HttpRequest &request,
                         const HttpAuthState &auth, HttpResponse &response) {
    uint64_t size = 0;
    MHD_Response *reply = makeResponse(response, &size);
    if (!reply) return MHD_NO;
    for (const auto &[name, value] : response.headers) {
        if (MHD_add_response_header(reply, name.c_str(), value.c_str()) != MHD_YES) {
            ruxLogProc("http", 2, "Cannot set response header %s", name.c_str());
        }
    }
    traceResponse(request, response, size);
    MHD_Result result =
        httpQueueReply(connection, auth, static_cast<unsigned>(response.status), reply);
    MHD_destroy_response(reply);
    return result;
}

MHD_Result onAccess(void *cls, MHD_Connection *connection, const char *url, const char *method,
                    const char *version, const char *upload, size_t *uploadSize, void **state) {
    auto *endpoint = static_cast<HttpEndpoint *>(cls);
    if (!*state) {
        // First call: headers are in; set the request up and answer later.
        auto pending = std::make_unique<PendingRequest>();
        HttpRequest &request = pending->request;
        request.method = method;
        request.path = url;
        request.version = version;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &request.headers);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectArgument,
                                  &request.query);
        request.peer = peerAddress(connection);
        request.host = selectHost(*endpoint, request);
        if (request.method == MHD_HTTP_METHOD_POST) {
            pending->post = MHD_create_post_processor(connection, kPostBufferSize, collectFormField,
                                                      &request.form);
        }
        traceRequest(request);
        *state = pending.release();
        return MHD_YES;
    }
    auto *pending = static_cast<PendingRequest *>(*state);
    if (*uploadSize) {
        size_t count = *uploadSize;
        *uploadSize = 0;
        if (pending->tooLarge) return MHD_YES;
        if (pending->request.body.size() + count > endpoint->service->limits.maxBody) {
            pending->tooLarge = true;
            pending->request.body.clear();
            pending->request.form.clear();
            return MHD_YES;
        }
        pending->request.body.append(upload, count);
        if (pending->post) MHD_post_process(pending->post, upload, count);
        return MHD_YES;
    }
    HttpResponse response;
    if (pending->tooLarge) {
        response = plainResponse(413, "Request Entity Too Large\n");
    } else if (!httpAuthorize(connection, *endpoint, pending->request, &pending->auth, &response)) {
        // Refused before the handler: 400, 401, 403 or 429.
    } else {
        try {
            response = endpoint->service->handler(pending->request);
        } catch (const std::exception &error) {
            ruxLogProc("http", 0, "Request handler failed for %s: %s",
                       pending->request.path.c_str(), error.what());
            response = plainResponse(500, "Internal Server Error\n");
        }
    }
    return queueResponse(connection, pending->request, pending->auth, response);
}

void onCompleted(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
    delete static_cast<PendingRequest *>(*state);
    *state = nullptr;
}

// A bound, listening, non-blocking socket; negative with the reason logged.
int openListenSocket(HttpEndpoint &endpoint, bool *ipv6) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!resolveAddress(endpoint.ip, endpoint.port, &address, &length)) {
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
    int fd = openListenSocket(endpoint, &ipv6);
    if (fd < 0) return -1;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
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
        kClientDiscipline, MHD_OPTION_NOTIFY_COMPLETED, onCompleted, nullptr, MHD_OPTION_ARRAY,
        loginOptions.data(), MHD_OPTION_END);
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

HttpEndpoint::~HttpEndpoint() {
    stopEndpoint(*this);
}

HttpEndpoint *httpCreateEndpoint(const Text &ip, int port, void *) {
    HttpService *http = httpGetHttp();
    if (!http || port < 0 || port > 65535) return nullptr;
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string name = ip.value_or("");
    if (!resolveAddress(name, port, &address, &length)) return nullptr;
    auto endpoint = std::make_unique<HttpEndpoint>();
    endpoint->ip = name;
    endpoint->port = port;
    endpoint->service = http;
    http->endpoints.push_back(std::move(endpoint));
    return http->endpoints.back().get();
}

int httpAddHostToEndpoint(HttpEndpoint *endpoint, HttpHost *host) {
    if (!endpoint || !host) return -1;
    for (HttpHost *existing : endpoint->hosts) {
        if (existing == host) return 0;
    }
    endpoint->hosts.push_back(host);
    return 0;
}

void httpSetInfoLevel(int level) {
    if (HttpService *http = httpGetHttp()) http->infoLevel = level;
}

int httpStartEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return -1;
    std::vector<HttpEndpoint *> started;
    httpWarnLoginSetup(*http);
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

void httpStopEndpoints() {
    HttpService *http = httpGetHttp();
    if (!http) return;
    for (auto &endpoint : http->endpoints) stopEndpoint(*endpoint);
}
