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

#include "qel/process.h"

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

namespace {

/// True while `path` still names the file open at `fd`: a last user may
/// have removed it in between.
bool stillNamed(const std::string &path, int fd) {
    struct stat named {}, opened {};
    return stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

/// Maps the lock of an open lock file, setting it up when it is new or
/// stale; the caller keeps others from setting it up meanwhile. Null when
/// it cannot.
SdbWriteLock::Shared *mapLock(int fd) {
    constexpr size_t size = sizeof(SdbWriteLock::Shared);
    struct stat info {};
    bool sized = fstat(fd, &info) == 0 &&
                 (info.st_size >= static_cast<off_t>(size) || ftruncate(fd, size) == 0);
    if (!sized) return nullptr;
    void *at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return nullptr;
    auto *shared = static_cast<SdbWriteLock::Shared *>(at);
    if (current(shared) || setUp(shared)) return shared;
    munmap(at, size);
    return nullptr;
}

}  // namespace

std::unique_ptr<SdbWriteLock> SdbWriteLock::open(const std::string &databaseFile) {
    std::string path = pathOf(databaseFile);
    // Made with the database's own permissions, so that whoever may write
    // the database may also wait in line for it.
    struct stat info {};
    mode_t mode = stat(databaseFile.c_str(), &info) == 0 ? (info.st_mode & 0666) : 0644;
    uint64_t generation = qelProcessGeneration();
    // A file removed by its last user between our open and our hold is
    // opened again.
    for (int attempt = 0; attempt < 8; attempt++) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) return nullptr;
        // Every user holds the file shared, which keeps it from removal.
        if (flock(fd, LOCK_SH) != 0 || !stillNamed(path, fd)) {
            close(fd);
            continue;
        }
        // One process sets a new or stale file up while the others wait,
        // under a record lock of its own (flock's would wait for every user).
        struct flock record {};
        record.l_type = F_WRLCK;
        record.l_whence = SEEK_SET;
        record.l_len = 1;
        Shared *shared = nullptr;
        if (fcntl(fd, F_OFD_SETLKW, &record) == 0) {
            shared = mapLock(fd);
            record.l_type = F_UNLCK;
            fcntl(fd, F_OFD_SETLK, &record);
        }
        if (shared) return std::unique_ptr<SdbWriteLock>(new SdbWriteLock(path, fd, shared, generation));
        close(fd);
        break;  // a file that cannot hold the lock
    }
    return nullptr;
}

SdbWriteLock::~SdbWriteLock() {
    munmap(shared_, sizeof(Shared));
    // The last user removes the file. A child's descriptor shares its
    // parent's hold, so a child only closes its copy.
    if (ours() && flock(fd_, LOCK_EX | LOCK_NB) == 0 && stillNamed(path_, fd_)) unlink(path_.c_str());
    close(fd_);
}

bool SdbWriteLock::ours() const {
    return generation_ == qelProcessGeneration();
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
