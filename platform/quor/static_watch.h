// The watch behind the static-file cache: an inotify instance read by a
// thread of its own, which raises a generation number on every change in
// a watched directory. A request compares numbers and makes no system call;
// a save is seen as soon as that thread has woken (well under a
// millisecond), not by a request that races with the save itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct QuorStaticWatch {
    QuorStaticWatch() = default;
    ~QuorStaticWatch();
    QuorStaticWatch(const QuorStaticWatch &) = delete;
    QuorStaticWatch &operator=(const QuorStaticWatch &) = delete;

    /// Watches `dir` (started with the first one). False when it cannot:
    /// then nothing below it may be cached.
    bool watch(const std::string &dir);

    /// The current generation; 0 while nothing is watched.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  private:
    void run();

    std::mutex lock_;  // guards what follows, and starting
    int fd_ = -1;
    int wake_ = -1;    // an eventfd that stops the thread
    bool failed_ = false;
    std::thread thread_;
    std::atomic<uint64_t> generation_{0};
};
