// The writer's side of the read-mostly mutex, and the threads' slots.
#include "rux/read_mostly_mutex.h"

#include <thread>

void RuxReadMostlyMutex::lock() {
    writer_.lock();
    writes_.fetch_add(1);  // before anything changes: kept findings are stale from here
    writing_.store(true);
    for (Slot &slot : slots_) {
        while (slot.readers.load() != 0) std::this_thread::yield();
    }
}

size_t RuxReadMostlyMutex::threadSlot() {
    static std::atomic<size_t> next{0};
    thread_local size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slot;
}
