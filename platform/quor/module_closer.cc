// The closing thread of replaced modules.
#include "quor/module_closer.h"

#include <vector>

// Modules handed to retire() queue up with a due time, and one thread in run() releases them in
// turn. The mutex guards the queue, the stopping flag and the starting of the thread. The
// destructor sets the flag under that lock, wakes the thread and joins it, and run() returns only
// once the queue is empty.
QuorModuleCloser::~QuorModuleCloser() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void QuorModuleCloser::retire(std::shared_ptr<void> module) {
    if (!module) return;
    {
        std::lock_guard lock(mutex_);
        waiting_.emplace_back(Clock::now() + delay_, std::move(module));
        startLocked();
    }
    wake_.notify_one();
}

void QuorModuleCloser::start() {
    std::lock_guard lock(mutex_);
    startLocked();
}

bool QuorModuleCloser::started() {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

void QuorModuleCloser::startLocked() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void QuorModuleCloser::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (waiting_.empty()) {
            if (stopping_) return;
            wake_.wait(lock);
            continue;
        }
        // Modules are handed over in order, so the first is the first due.
        Clock::time_point due = waiting_.front().first;
        // After either wait the loop looks at the queue again, so a spurious wakeup closes nothing
        // early.
        if (!stopping_ && Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        std::vector<std::shared_ptr<void>> closing;
        while (!waiting_.empty() && (stopping_ || waiting_.front().first <= Clock::now())) {
            closing.push_back(std::move(waiting_.front().second));
            waiting_.pop_front();
        }
        // Unlocked, retire() need not wait for a slow close; what it adds meanwhile is seen on the
        // next pass.
        lock.unlock();
        closing.clear();  // the modules close here, with no lock held
        lock.lock();
    }
}
