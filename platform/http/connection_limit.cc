// Open connections of an endpoint, an idle list oldest first, and closing
// the oldest idle one when a new connection needs its room. A connection to
// be closed is shut down under the lock that its own close notice also
// takes, so its descriptor is still the connection's own when it is shut.
#include "http/connection_limit.h"

#include <sys/socket.h>

#include "http/connection_memory.h"
#include "http/endpoint.h"

bool HttpConnectionLimit::opened(HttpTrackedConnection &connection) {
    std::lock_guard hold(lock_);
    if (open_ >= limit_) {
        HttpTrackedConnection *victim = oldest_;
        if (!victim) return false;
        unlink(*victim);
        victim->closing = true;
        open_--;
        // The server sees the end of the stream and closes it on its thread.
        shutdown(victim->fd, SHUT_RDWR);
    }
    open_++;
    if (open_ > peak_) peak_ = open_;
    connection.idle = true;
    connection.older = newest_;
    connection.newer = nullptr;
    if (newest_) newest_->newer = &connection;
    newest_ = &connection;
    if (!oldest_) oldest_ = &connection;
    return true;
}

// Connections closed since the peak before their memory is given back, and
// the share of the peak still open at most.
constexpr int kBurst = 256;

void HttpConnectionLimit::closed(HttpTrackedConnection &connection) {
    bool giveBack = false;
    {
        std::lock_guard hold(lock_);
        if (!connection.closing) {
            unlink(connection);
            open_--;
            connection.closing = true;
        }
        if (peak_ - open_ >= kBurst && open_ * 2 <= peak_) {
            peak_ = open_;
            giveBack = true;
        }
    }
    if (giveBack) httpGiveBackConnectionMemory();
}

void HttpConnectionLimit::busy(HttpTrackedConnection &connection) {
    std::lock_guard hold(lock_);
    unlink(connection);
}

void HttpConnectionLimit::idle(HttpTrackedConnection &connection) {
    std::lock_guard hold(lock_);
    if (connection.closing || connection.idle) return;
    connection.idle = true;
    connection.older = newest_;
    connection.newer = nullptr;
    if (newest_) newest_->newer = &connection;
    newest_ = &connection;
    if (!oldest_) oldest_ = &connection;
}

int HttpConnectionLimit::open() const {
    std::lock_guard hold(lock_);
    return open_;
}

void HttpConnectionLimit::unlink(HttpTrackedConnection &connection) {
    if (!connection.idle) return;
    if (connection.older) connection.older->newer = connection.newer;
    if (connection.newer) connection.newer->older = connection.older;
    if (oldest_ == &connection) oldest_ = connection.newer;
    if (newest_ == &connection) newest_ = connection.older;
    connection.older = connection.newer = nullptr;
    connection.idle = false;
}

namespace {

HttpTrackedConnection *trackedOf(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<HttpTrackedConnection *>(info->socket_context) : nullptr;
}

// Refuses a new connection at once: a 503 when the connection is plain, and
// the end of the stream.
void refuse(int fd, bool secure) {
    static const char kReply[] =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
        "Content-Length: 20\r\n\r\nService Unavailable\n";
    if (!secure) send(fd, kReply, sizeof(kReply) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_RDWR);
}

}  // namespace

void httpOnConnection(void *cls, MHD_Connection *connection, void **socketContext,
                      MHD_ConnectionNotificationCode code) {
    auto *endpoint = static_cast<HttpEndpoint *>(cls);
    if (!endpoint->connectionLimit) return;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) return;
        auto tracked = std::make_unique<HttpTrackedConnection>();
        tracked->fd = info->connect_fd;
        tracked->secure = endpoint->secure;
        if (!endpoint->connectionLimit->opened(*tracked)) {
            refuse(tracked->fd, tracked->secure);
            return;
        }
        *socketContext = tracked.release();
        return;
    }
    auto *tracked = static_cast<HttpTrackedConnection *>(*socketContext);
    if (!tracked) return;
    endpoint->connectionLimit->closed(*tracked);
    delete tracked;
    *socketContext = nullptr;
}

void httpConnectionBusy(const HttpEndpoint &endpoint, MHD_Connection *connection) {
    if (HttpTrackedConnection *tracked = endpoint.connectionLimit ? trackedOf(connection) : nullptr) {
        endpoint.connectionLimit->busy(*tracked);
    }
}

void httpConnectionIdle(const HttpEndpoint &endpoint, MHD_Connection *connection) {
    if (HttpTrackedConnection *tracked = endpoint.connectionLimit ? trackedOf(connection) : nullptr) {
        endpoint.connectionLimit->idle(*tracked);
    }
}
