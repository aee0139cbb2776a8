// Change notification for the development loop: the directories that hold
// the served modules' sources, inputs and module files are watched with
// inotify, so a request learns whether anything changed from one ioctl
// instead of a stat of every file its module depends on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

/// The watch of the handler: a generation number that moves on whenever a
/// watched directory sees a change.
struct QuorFileWatch {
    QuorFileWatch();
    ~QuorFileWatch();
    QuorFileWatch(const QuorFileWatch &) = delete;
    QuorFileWatch &operator=(const QuorFileWatch &) = delete;

    int fd = -1;  // -1 when inotify is not available: every check then stats
    std::atomic<uint64_t> generation{1};
    std::mutex lock;             // draining the events; the watched directories
    std::set<std::string> dirs;  // guarded by `lock`
};

/// Watches the directory that holds `path`, or its nearest existing
/// ancestor while that directory is missing. False when it cannot (then
/// callers must not rely on the generation for files there).
bool quorWatchParent(QuorFileWatch &watch, const std::string &path);

/// Starts the watch anew, watching nothing: a process forked from the one
/// that made it must not share its queue of events.
void quorReopenWatch(QuorFileWatch &watch);

/// The current generation, after taking in the changes the kernel has queued
/// so far: a change made before this call began is counted in its result.
/// 0 when there is no watch.
uint64_t quorWatchGeneration(QuorFileWatch &watch);
