// Shared anonymous mappings for state that the server's worker processes keep
// in common (login failure counts, Digest nonces).
#include "rux/shared_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

void *ruxSharedAlloc(size_t size, std::string *error) {
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        if (error) *error = std::string("Cannot map shared memory: ") + strerror(errno);
        return nullptr;
    }
    return memory;
}

void ruxSharedFree(void *memory, size_t size) {
    if (memory) munmap(memory, size);
}
