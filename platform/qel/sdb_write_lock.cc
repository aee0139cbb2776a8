// The process-shared write lock of an sdb database file.
#include "qel/sdb_write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

/// This boot of the system, as the kernel names it; "" when it does not say.
const std::string &bootId() {
    static const std::string id = [] {
        char text[64] = {};
        int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::string();
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        std::string out(text, n > 0 ? static_cast<size_t>(n) : 0);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out.substr(0, sizeof(SdbWriteLock::Shared::boot) - 1);
    }();
    return id;
}

bool setUp(SdbWriteLock::Shared *shared) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool made = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
                pthread_mutex_init(&shared->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!made) return false;
    std::memset(shared->boot, 0, sizeof shared->boot);
    std::memcpy(shared->boot, bootId().data(), bootId().size());
    __atomic_store_n(&shared->magic, SdbWriteLock::kMagic, __ATOMIC_RELEASE);
    return true;
}

bool current(const SdbWriteLock::Shared *shared) {
    return __atomic_load_n(&shared->magic, __ATOMIC_ACQUIRE) == SdbWriteLock::kMagic &&
           strncmp(shared->boot, bootId().c_str(), sizeof shared->boot) == 0;
}

}  // namespace

std::string SdbWriteLock::pathOf(const std::string &databaseFile) {
    return databaseFile + "-lock";
}

std::unique_ptr<SdbWriteLock> SdbWriteLock::open(const std::string &databaseFile) {
    // Made with the database's own permissions, so that whoever may write
    // the database may also wait in line for it.
    struct stat info {};
    mode_t mode = stat(databaseFile.c_str(), &info) == 0 ? (info.st_mode & 0666) : 0644;
    int fd = ::open(pathOf(databaseFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return nullptr;
    // One process sets a new or stale file up while the others wait.
    Shared *shared = nullptr;
    if (flock(fd, LOCK_EX) == 0) {
        struct stat lockInfo {};
        bool sized = fstat(fd, &lockInfo) == 0 &&
                     (lockInfo.st_size >= static_cast<off_t>(sizeof(Shared)) ||
                      ftruncate(fd, sizeof(Shared)) == 0);
        void *at = sized ? mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                         : MAP_FAILED;
        if (at != MAP_FAILED) {
            shared = static_cast<Shared *>(at);
            if (!current(shared) && !setUp(shared)) {
                munmap(at, sizeof(Shared));
                shared = nullptr;
            }
        }
        flock(fd, LOCK_UN);
    }
    close(fd);  // the mapping stays
    if (!shared) return nullptr;
    return std::unique_ptr<SdbWriteLock>(new SdbWriteLock(shared));
}

SdbWriteLock::~SdbWriteLock() {
    munmap(shared_, sizeof(Shared));
}

SdbWriteLock::Taken SdbWriteLock::take(std::chrono::milliseconds timeout) {
    int rc = pthread_mutex_trylock(&shared_->mutex);
    if (rc == EBUSY) {
        timespec until {};
        clock_gettime(CLOCK_REALTIME, &until);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
        until.tv_sec += static_cast<time_t>(ns / 1000000000);
        until.tv_nsec += static_cast<long>(ns % 1000000000);
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        rc = pthread_mutex_timedlock(&shared_->mutex, &until);
    }
    if (rc == EOWNERDEAD) {
        // Its holder died. What it was writing is SQLite's to undo (the
        // transaction never committed); the lock itself is whole again.
        pthread_mutex_consistent(&shared_->mutex);
        rc = 0;
    }
    if (rc == 0) return Taken::Yes;
    return rc == ETIMEDOUT ? Taken::TimedOut : Taken::Bypass;
}

void SdbWriteLock::give() {
    pthread_mutex_unlock(&shared_->mutex);
}
