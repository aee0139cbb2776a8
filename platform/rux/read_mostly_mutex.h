// A shared mutex for data that every request reads and that changes rarely
// (a module loaded or replaced). A reader counts itself in a slot of its own
// thread's, so two server threads that take the mutex for reading do not
// pass one cache line back and forth, as the common counter of a shared
// mutex makes them do on every request. A writer shuts out other writers,
// raises its flag and waits until every slot is empty; readers that come
// meanwhile wait for it to finish.
//
// Usable with std::shared_lock and std::unique_lock. Not recursive: a thread
// must not take it for reading while it holds it in either way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class RuxReadMostlyMutex {
  public:
    RuxReadMostlyMutex() = default;
    RuxReadMostlyMutex(const RuxReadMostlyMutex &) = delete;
    RuxReadMostlyMutex &operator=(const RuxReadMostlyMutex &) = delete;

    void lock_shared() {
        std::atomic<int> &readers = slots_[threadSlot()].readers;
        for (;;) {
            // Both orders are sequentially consistent: a writer either sees
            // this count or this reader sees its flag.
            readers.fetch_add(1);
            if (!writing_.load()) return;
            readers.fetch_sub(1);
            std::lock_guard wait(writer_);  // until the writer is done
        }
    }
    void unlock_shared() { slots_[threadSlot()].readers.fetch_sub(1, std::memory_order_release); }

    void lock();
    void unlock() {
        writing_.store(false, std::memory_order_release);
        writer_.unlock();
    }

    /// How many times the mutex was taken for writing so far: a reader that
    /// kept what it found can tell whether it may still hold.
    uint64_t writes() const { return writes_.load(std::memory_order_acquire); }

  private:
    static constexpr size_t kSlots = 16;
    struct alignas(64) Slot {
        std::atomic<int> readers{0};
    };
    /// The calling thread's slot, dealt out in turn to threads as they first ask.
    static size_t threadSlot();

    Slot slots_[kSlots];
    alignas(64) std::atomic<bool> writing_{false};
    std::atomic<uint64_t> writes_{0};
    std::mutex writer_;
};
