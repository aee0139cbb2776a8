// The static-file cache's watch: one inotify descriptor, one thread that
// waits on it and raises the generation when anything changed.
#include "quor/static_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

QuorStaticWatch::~QuorStaticWatch() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        if (write(wake_, &one, sizeof(one)) != sizeof(one)) {
            // The thread also ends when the descriptor goes; nothing to do.
        }
        thread_.join();
    }
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
}

bool QuorStaticWatch::watch(const std::string &dir) {
    std::lock_guard guard(lock_);
    if (failed_) return false;
    if (fd_ < 0) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd_ < 0 || wake_ < 0) {
            failed_ = true;
            return false;
        }
        generation_.store(1, std::memory_order_release);
        thread_ = std::thread([this] { run(); });
    }
    // Added again every time (only when a path is looked up, never per
    // request): a directory renamed away keeps its watch, and the one made
    // in its place needs its own.
    return inotify_add_watch(fd_, dir.c_str(), kEvents) >= 0;
}

void QuorStaticWatch::run() {
    pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    char events[8192];
    for (;;) {
        if (poll(waits, 2, -1) < 0) continue;
        if (waits[1].revents) return;
        if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        // Raised before the queue is drained: a request after the change
        // sees the new number.
        generation_.fetch_add(1, std::memory_order_acq_rel);
        while (read(fd_, events, sizeof(events)) > 0) {
        }
    }
}
