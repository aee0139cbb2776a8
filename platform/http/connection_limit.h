// The open-connection limit of one endpoint, kept so that idle connections
// never lock anyone out: when the limit is reached, the connection that has
// been idle longest (keep-alive between requests, or never sent a request)
// is closed to make room for the new one; a new connection that still finds
// no room is refused at once (a 503 on plain HTTP) rather than left waiting.
// Once a burst of connections has closed, the memory they held goes back to
// the system. Idle connections also close at the keep-alive timeout, unless
// their next request already waits to be read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

/// One open connection as the limit sees it.
struct HttpTrackedConnection {
    int fd = -1;
    bool secure = false;
    bool idle = false;  // on the idle list
    bool closing = false;  // shut by the limit; no longer counted
    int64_t idleSinceMs = 0;  // steady clock; while on the idle list
    HttpTrackedConnection *older = nullptr, *newer = nullptr;  // the idle list
};

/// The connections of one endpoint.
class HttpConnectionLimit {
  public:
    explicit HttpConnectionLimit(int limit) : limit_(limit) {}
    ~HttpConnectionLimit();

    /// A new connection: counted, and idle until its first request. False
    /// when it must be refused (no idle connection left to close).
    bool opened(HttpTrackedConnection &connection);
    /// The connection is gone.
    void closed(HttpTrackedConnection &connection);
    /// A request started on the connection.
    void busy(HttpTrackedConnection &connection);
    /// The connection's request is done; it waits for the next. False when
    /// it was closed instead (the server retires) or is closing.
    bool idle(HttpTrackedConnection &connection);

    /// From now on a thread closes the connections idle for longer than
    /// `idleMs` (none for 0). A connection whose next request is already
    /// in its socket is not idle: its server thread was busy elsewhere.
    void closeIdleAfter(int64_t idleMs);
    /// One such round, at `nowMs` on the steady clock.
    void closeIdle(int64_t nowMs);

    /// The server retires: every idle connection is closed now, and every
    /// other once its answer is out.
    void retire();

    /// Connections counted against the limit.
    int open() const;

  private:
    // Takes an open connection off the count and shuts its socket.
    void shut(HttpTrackedConnection &connection);
    void unlink(HttpTrackedConnection &connection);
    void link(HttpTrackedConnection &connection);

    const int limit_;
    mutable std::mutex lock_;
    int open_ = 0;
    int peak_ = 0;  // the most open since memory was last given back
    bool retiring_ = false;  // connections close once their answer is out
    HttpTrackedConnection *oldest_ = nullptr, *newest_ = nullptr;
    int64_t idleMs_ = 0;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread closer_;
};

/// The steady clock in milliseconds, as the idle list keeps it.
int64_t httpSteadyMs();
