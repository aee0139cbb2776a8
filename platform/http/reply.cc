// The server's form of a response, and the thread's reply cache.
#include "http/reply.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "http/endpoint.h"
#include "http/exchange_log.h"
#include "http/service.h"
#include "http/stream_reply.h"
#include "http/upgrade_reply.h"
#include "rux/log.h"
#include "rux/strings.h"

const char *const kHttpAllowedMethods = "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS";

namespace {

// Bodies up to this size are copied into the server's response; larger ones
// are handed over without a copy.
constexpr size_t kCopiedBody = 16 * 1024;

// Bodies up to this size are remembered by the thread's last reply.
constexpr size_t kMemoBody = 4 * 1024;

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
        response = httpPlainResponse(500, "Internal Server Error\n");
    }
    if (response.file) {
        int fd = open(response.file->c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            uint64_t total = static_cast<uint64_t>(info.st_size);
            MHD_Response *result = nullptr;
            if (response.fileLength < 0) {
                *size = total;
                result = MHD_create_response_from_fd64(*size, fd);
            } else if (response.fileOffset <= total &&
                       static_cast<uint64_t>(response.fileLength) <= total - response.fileOffset) {
                // A part (a Range answer); a file that shrank since is not found.
                *size = static_cast<uint64_t>(response.fileLength);
                result = MHD_create_response_from_fd_at_offset64(*size, fd, response.fileOffset);
            }
            if (result) return result;
        }
        if (fd >= 0) close(fd);
        response = httpPlainResponse(404, "Not Found\n");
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

// The last small answer the thread sent, prepared. The same answer again (an
// action whose output does not change, such as a health check or a fixed
// JSON document) is then sent as another reference to it, rather than
// building, copying and freeing the server's response each time. Reached
// through a plain pointer: a thread-local with a destructor costs a guarded
// lookup on every use; the owner frees it when the thread ends.
using LastReply = std::shared_ptr<const HttpPreparedReply>;
thread_local LastReply *threadLastReply = nullptr;

LastReply &lastReply() {
    if (LastReply *last = threadLastReply) return *last;
    thread_local std::unique_ptr<LastReply> owner;
    owner = std::make_unique<LastReply>();
    threadLastReply = owner.get();
    return *owner;
}

// Whether a response may be remembered: a small body of its own, and a
// status whose queueing leaves the server's response as it is (a login
// challenge adds its header to the response it is given).
bool memorable(const HttpResponse &response) {
    return !response.prepared && !response.file && !response.stream && !response.upgrade &&
           response.body.size() <= kMemoBody &&
           response.status != MHD_HTTP_UNAUTHORIZED;
}

bool sameAnswer(const HttpPreparedReply *reply, const HttpResponse &response) {
    return reply && reply->content.status == response.status &&
           reply->content.body == response.body && reply->content.headers == response.headers;
}

}  // namespace

HttpResponse httpPlainResponse(int status, const char *text) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = text;
    return response;
}

HttpResponse httpRefusalResponse(int status) {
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
    HttpResponse response = httpPlainResponse(status, text);
    if (status == 405) response.headers.emplace_back("Allow", kHttpAllowedMethods);
    response.headers.emplace_back("Connection", "close");
    return response;
}

bool httpWriteRefusal(int fd, int status) {
    HttpResponse response = httpRefusalResponse(status);
    std::string bytes = sfmt("HTTP/1.1 %d %s\r\n", status,
                             MHD_get_reason_phrase_for(static_cast<unsigned>(status)));
    for (const auto &[name, value] : response.headers) bytes += name + ": " + value + "\r\n";
    bytes += sfmt("Content-Length: %zu\r\n\r\n", response.body.size()) + response.body;
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) return false;
    shutdown(fd, SHUT_WR);
    return true;
}

MHD_Result httpQueueResponse(const HttpEndpoint &endpoint, MHD_Connection *connection,
                             HttpPendingRequest &pending, HttpResponse &response) {
    if (endpoint.service->retiring.load(std::memory_order_relaxed)) {
        // A retiring server hands no connection over: the client tries again.
        if (response.upgrade) response = httpPlainResponse(503, "Service Unavailable\n");
        // A reply of its own, which the server closes the connection after;
        // a shared reply stays as every other connection gets it.
        if (response.prepared) {
            std::shared_ptr<const HttpPreparedReply> shared = std::move(response.prepared);
            response = shared->content;
        }
        std::erase_if(response.headers,
                      [](const auto &header) { return slower(header.first) == "connection"; });
        response.headers.emplace_back("Connection", "close");
    }
    const HttpPreparedReply *prepared = response.prepared.get();
    if (memorable(response) && !endpoint.service->retiring.load(std::memory_order_relaxed)) {
        // The caller's response is given up to the new reply; its status,
        // which is what gets queued, stays. The thread's cache holds the
        // reply until it is queued (the server then holds its own).
        LastReply &last = lastReply();
        if (!sameAnswer(last.get(), response)) last = httpPrepareReply(std::move(response));
        prepared = last.get();
    }
    uint64_t size = 0;
    bool shared = false;
    MHD_Response *reply = nullptr;
    bool upgrade = response.upgrade != nullptr;  // its reply comes with its headers
    if (upgrade) {
        reply = httpUpgradeReply(endpoint.daemon, std::move(response.upgrade), response.headers);
    } else if (response.stream) {
        reply = httpStreamReply(endpoint.daemon, connection, response.stream);
    } else {
        reply = makeResponse(response, prepared, &size, &shared);
    }
    if (!reply) return MHD_NO;
    if (!shared && !upgrade) addHeaders(reply, response.headers);
    httpTraceResponse(endpoint.service->trace, pending.request,
                      shared ? prepared->content : response, response.status, size);
    pending.answered = true;
    pending.status = response.status;
    pending.bytes = pending.request.method == std::string_view(MHD_HTTP_METHOD_HEAD) ? 0 : size;
    MHD_Result result =
        httpQueueReply(connection, pending.auth, static_cast<unsigned>(response.status), reply);
    if (!shared) MHD_destroy_response(reply);
    httpRecycleHeaderList(std::move(response.headers));
    return result;
}
