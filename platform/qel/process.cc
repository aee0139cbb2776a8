// The process generation behind qelProcessGeneration: a counter that a fork
// handler moves on in the child.
#include "qel/process.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<uint64_t> generation{1};

}  // namespace

uint64_t qelProcessGeneration() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork(nullptr, nullptr, [] { generation.fetch_add(1); });
    });
    return generation.load(std::memory_order_relaxed);
}
