// Closing replaced modules away from the request that replaced them. Closing
// a module unmaps its pages, and while the kernel does that (it can take
// milliseconds, as every core the server ran on must drop its stale
// translations) the process's page faults wait. So the old module is closed
// on a thread of its own, a moment after it was replaced, once the request
// that loaded its successor has answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

/// The closing thread and the modules waiting for it. The thread starts with
/// the first module handed over (a server that never reloads has none), or
/// earlier through start(); the destructor closes whatever is still waiting
/// at once and joins it.
class QuorModuleCloser {
  public:
    using Clock = std::chrono::steady_clock;

    explicit QuorModuleCloser(Clock::duration delay = std::chrono::milliseconds(100))
        : delay_(delay) {}
    ~QuorModuleCloser();
    QuorModuleCloser(const QuorModuleCloser &) = delete;
    QuorModuleCloser &operator=(const QuorModuleCloser &) = delete;

    /// Drops the caller's reference on the closing thread after the delay;
    /// the module closes then unless a request still runs it (the last such
    /// request closes it).
    void retire(std::shared_ptr<void> module);

    /// Starts the thread now, if it is not running yet: a server that may
    /// reload starts it with its first module, so that the first reload,
    /// which a request waits for, does not pay for making a thread.
    void start();

    /// Whether the thread has been started.
    bool started();

  private:
    void startLocked();  // with mutex_ held
    void run();

    const Clock::duration delay_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Clock::time_point, std::shared_ptr<void>>> waiting_;  // by mutex_
    bool stopping_ = false;                                                    // by mutex_
    std::thread thread_;  // started under mutex_
};
