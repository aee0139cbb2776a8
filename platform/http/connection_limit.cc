// Open connections of an endpoint, an idle list oldest first, and closing
// the oldest idle one when a new connection needs its room. A connection to
// be closed is shut down under the lock that its own close notice also
// takes, so its descriptor is still the connection's own when it is shut.
// The keep-alive timeout is kept here rather than by the server's own clock,
// which counts a connection whose thread was busy with another request as
// idle and closes it with its next request unread.
#include "http/connection_limit.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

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
    link(connection);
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

bool HttpConnectionLimit::idle(HttpTrackedConnection &connection) {
    std::lock_guard hold(lock_);
    if (connection.closing) return false;
    if (connection.idle) return true;
    if (retiring_) {
        // Its answer went out before the server retired, without
        // Connection: close; the connection ends here rather than waiting.
        shut(connection);
        return false;
    }
    link(connection);
    return true;
}

HttpConnectionLimit::~HttpConnectionLimit() {
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (closer_.joinable()) closer_.join();
}

void HttpConnectionLimit::closeIdleAfter(int64_t idleMs) {
    if (idleMs <= 0 || closer_.joinable()) return;
    idleMs_ = idleMs;
    // Ten looks within the timeout, at most a second apart.
    auto every = std::chrono::milliseconds(std::clamp<int64_t>(idleMs / 10, 10, 1000));
    closer_ = std::thread([this, every] {
        std::unique_lock hold(lock_);
        while (!stopping_) {
            wake_.wait_for(hold, every);
            if (stopping_) break;
            hold.unlock();
            closeIdle(httpSteadyMs());
            hold.lock();
        }
    });
}

void HttpConnectionLimit::closeIdle(int64_t nowMs) {
    std::lock_guard hold(lock_);
    HttpTrackedConnection *next = oldest_;
    while (next && nowMs - next->idleSinceMs > idleMs_) {
        HttpTrackedConnection &connection = *next;
        next = connection.newer;
        int waiting = 0;
        if (ioctl(connection.fd, FIONREAD, &waiting) == 0 && waiting > 0) continue;
        shut(connection);
    }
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

void HttpConnectionLimit::link(HttpTrackedConnection &connection) {
    connection.idle = true;
    connection.idleSinceMs = httpSteadyMs();
    connection.older = newest_;
    connection.newer = nullptr;
    if (newest_) newest_->newer = &connection;
    newest_ = &connection;
    if (!oldest_) oldest_ = &connection;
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


int64_t httpSteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
