// The real file system behind the file clock.
#include "rux/file_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "rux/paths.h"

namespace {

class SystemFileClock : public RuxFileClock {
  public:
    int64_t modified(const std::string &path) override { return ruxGetPathModified(path); }
    int64_t now(const std::string &dir) override { return ruxFileSystemNow(dir); }
};

}  // namespace

RuxFileClock &ruxSystemFileClock() {
    static SystemFileClock clock;
    return clock;
}

// A file made, looked at and touched (so that where the file system hands
// out fine-grained times, this one is later than every stamp given before),
// and gone at once. The coarse clock that files are stamped with when the
// file system cannot make one.
int64_t ruxFileSystemNow(const std::string &dir) {
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    struct stat info {};
    bool stamped = fd >= 0 && fstat(fd, &info) == 0 && futimens(fd, nullptr) == 0 &&
                   fstat(fd, &info) == 0;
    if (fd >= 0) close(fd);
    if (stamped) return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
