// One build at a time across the server's worker processes: two workers
// that find the same page stale must not run the compiler into the same
// module file at once. The lock lives in shared memory, is process-shared
// and robust (a worker that dies while it builds leaves it free).
#pragma once

#include <pthread.h>

#include "quor/handler.h"

/// The lock, placed in memory shared by the workers.
struct BuildLock {
    pthread_mutex_t mutex;
};

void initBuildLock(BuildLock *lock);

/// The provider, called with the lock held.
QuorModuleProvider oneBuildAtATime(QuorModuleProvider provider, BuildLock *lock);
