// The process runner: one watching thread per running command, outcomes
// handed back through a queue that the build's thread waits on.
#include "compile/command_runner.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

/// Commands as processes; the mutex guards the queue of ended commands.
class ProcessRunner : public CommandRunner {
  public:
    ~ProcessRunner() override {
        for (auto &[id, thread] : threads_) thread.join();
    }

    void start(int id, const BuildCommand &command) override {
        threads_[id] = std::thread([this, id, command] {
            CommandOutcome outcome = runFormedCommand(command);
            std::lock_guard<std::mutex> lock(mutex_);
            ended_.emplace_back(id, std::move(outcome));
            endedChanged_.notify_one();
        });
    }

    std::pair<int, CommandOutcome> waitForCommand() override {
        std::unique_lock<std::mutex> lock(mutex_);
        endedChanged_.wait(lock, [this] { return !ended_.empty(); });
        auto next = std::move(ended_.front());
        ended_.pop_front();
        lock.unlock();
        auto thread = threads_.find(next.first);
        thread->second.join();
        threads_.erase(thread);
        return next;
    }

  private:
    std::map<int, std::thread> threads_;  // only the build's thread uses it
    std::mutex mutex_;
    std::condition_variable endedChanged_;
    std::deque<std::pair<int, CommandOutcome>> ended_;
};

}  // namespace

std::unique_ptr<CommandRunner> createProcessRunner() {
    return std::make_unique<ProcessRunner>();
}
