// Malloc tuning for the server: freed connection buffers stay with the
// allocator rather than going back to the kernel on each close, since each
// return is an madvise that flushes the TLB on every core the server runs
// on; they go back in one trim once many connections have closed.
#include "http/connection_memory.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "http/service.h"

void httpKeepConnectionMemory(const HttpService &http) {
    size_t buffers = http.endpoints.size() *
                     static_cast<size_t>(std::max(0, http.limits.connections)) *
                     http.limits.connectionMemory;
    size_t threshold = std::max<size_t>(buffers, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<size_t>(threshold, INT_MAX)));
}

void httpGiveBackConnectionMemory() {
    malloc_trim(0);
}
