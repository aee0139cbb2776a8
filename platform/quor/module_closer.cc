// The closing thread of replaced modules.
#include "quor/module_closer.h"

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
        waiting_.push_back(std::move(module));
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void QuorModuleCloser::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        std::vector<std::shared_ptr<void>> closing;
        closing.swap(waiting_);
        bool stop = stopping_;
        lock.unlock();
        closing.clear();  // the modules close here, with no lock held
        lock.lock();
        if (stop && waiting_.empty()) return;
    }
}
