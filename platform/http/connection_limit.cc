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
        shut(*victim);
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
    if (retiring_) {
        // Its answer went out before the server retired, without
        // Connection: close; the connection ends here rather than waiting.
        shut(connection);
        return;
    }
    connection.idle = true;
    connection.older = newest_;
    connection.newer = nullptr;
    if (newest_) newest_->newer = &connection;
    newest_ = &connection;
    if (!oldest_) oldest_ = &connection;
}

void HttpConnectionLimit::retire() {
    std::lock_guard hold(lock_);
    retiring_ = true;
    while (HttpTrackedConnection *victim = oldest_) shut(*victim);
}

int HttpConnectionLimit::open() const {
    std::lock_guard hold(lock_);
    return open_;
}

void HttpConnectionLimit::shut(HttpTrackedConnection &connection) {
    unlink(connection);
    connection.closing = true;
    open_--;
    // The server sees the end of the stream and closes it on its thread.
    shutdown(connection.fd, SHUT_RDWR);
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

