// The queue in front of SQLite's write lock. SQLite lets one connection
// write at a time and makes the others poll: a writer that finds the file
// locked sleeps and tries again, so several processes writing one file (the
// server's workers, a migration in another terminal) lose most of their
// time asleep, and under load a write can wait past the busy timeout and
// fail. A process-shared mutex in a small file beside the database makes
// them wait in line instead, each woken the moment the previous one ends.
// The mutex is robust: a process that dies holding it (an application
// fault, a kill) hands it on rather than blocking the others. SQLite's own
// lock still decides; this only orders the waiting. Each process that has
// the lock mapped holds a shared flock on its file, and the last one to let
// go removes the file, so nothing stays beside a database no one has open.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class SdbWriteLock {
  public:
    /// What the lock file holds. `boot` is the system's boot id when it was
    /// set up: a file left from before a restart is set up again, since a
    /// holder recorded then can never release it.
    struct Shared {
        uint32_t magic;
        char boot[40];
        pthread_mutex_t mutex;
    };
    static constexpr uint32_t kMagic = 0x71656c31;  // "qel1"

    /// The lock file of a database file.
    static std::string pathOf(const std::string &databaseFile);
    /// Maps the lock of `databaseFile`, setting the file up when it is new
    /// or stale; null when it cannot be made (a folder that cannot be
    /// written): writers then rely on SQLite's lock alone.
    static std::unique_ptr<SdbWriteLock> open(const std::string &databaseFile);
    ~SdbWriteLock();
    SdbWriteLock(const SdbWriteLock &) = delete;
    SdbWriteLock &operator=(const SdbWriteLock &) = delete;

    enum class Taken { Yes, TimedOut, Bypass };
    /// Waits up to `timeout` for the lock. Bypass: it cannot be had and
    /// waiting would not help (this thread holds it already, through
    /// another handle on the same file); the writer goes on without it.
    Taken take(std::chrono::milliseconds timeout);
    /// Releases it; only the thread that took it may.
    void give();
    /// False in a process forked after the lock was opened: the file's
    /// hold is the parent's, and the child opens the lock anew.
    bool ours() const;

  private:
    SdbWriteLock(std::string path, int fd, Shared *shared, uint64_t generation)
        : path_(std::move(path)), fd_(fd), shared_(shared), generation_(generation) {}
    std::string path_;
    int fd_;  // holds the shared flock while the lock is mapped
    Shared *shared_;
    uint64_t generation_;
};
