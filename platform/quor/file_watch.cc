// The inotify watch of the development loop. The kernel queues an event
// before the call that changed the file returns, so a request that asks
// afterwards finds it queued. The generation is raised before the queue is
// drained: a request that finds the queue empty because another one drained
// it sees the raised generation.
#include "quor/file_watch.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "rux/paths.h"

namespace {

constexpr uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

QuorFileWatch::QuorFileWatch() {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

QuorFileWatch::~QuorFileWatch() {
    if (fd >= 0) close(fd);
}

void quorReopenWatch(QuorFileWatch &watch) {
    std::lock_guard guard(watch.lock);
    if (watch.fd >= 0) close(watch.fd);
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch.dirs.clear();
    watch.generation++;
}

bool quorWatchParent(QuorFileWatch &watch, const std::string &path) {
    if (watch.fd < 0) return false;
    // A file whose directory does not exist yet (a layout not written) is
    // watched through the nearest directory that does: making the missing
    // one is a change there.
    std::string dir = ruxGetPathParent(path);
    while (!ruxPathExists(dir, RUX_PATH_EXISTS)) {
        std::string up = ruxGetPathParent(dir);
        if (up == dir || up.empty()) return false;
        dir = up;
    }
    std::lock_guard guard(watch.lock);
    if (watch.dirs.count(dir)) return true;
    if (inotify_add_watch(watch.fd, dir.c_str(), kEvents) < 0) return false;
    watch.dirs.insert(dir);
    return true;
}

uint64_t quorWatchGeneration(QuorFileWatch &watch) {
    if (watch.fd < 0) return 0;
    int queued = 0;
    if (ioctl(watch.fd, FIONREAD, &queued) == 0 && queued > 0) {
        std::lock_guard guard(watch.lock);
        watch.generation++;
        char events[4096];
        while (read(watch.fd, events, sizeof(events)) > 0) {
        }
    }
    return watch.generation.load();
}
