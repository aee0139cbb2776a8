// Closing replaced modules away from the request that replaced them: the
// request that loads a module's new version answers as soon as that version
// is in place, and the old one is closed on a thread of its own. Closing a
// module unmaps its pages, which can stall for milliseconds while every core
// the server runs on drops its stale translations.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/// The closing thread and the modules waiting for it. The thread starts with
/// the first module handed over (a server that never reloads has none); the
/// destructor closes whatever is still waiting and joins it.
class QuorModuleCloser {
  public:
    QuorModuleCloser() = default;
    ~QuorModuleCloser();
    QuorModuleCloser(const QuorModuleCloser &) = delete;
    QuorModuleCloser &operator=(const QuorModuleCloser &) = delete;

    /// Drops the caller's reference on the closing thread; the module closes
    /// there unless a request still runs it (then the last one closes it).
    void retire(std::shared_ptr<void> module);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<void>> waiting_;  // guarded by mutex_
    bool stopping_ = false;                       // guarded by mutex_
    std::thread thread_;                          // started under mutex_
};
