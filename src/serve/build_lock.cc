// The workers' build lock.
#include "serve/build_lock.h"

#include <cerrno>

// Serialises module builds across processes: the mutex is set up in place inside memory the caller
// provides, and the wrapped provider holds it for the whole of each call, so initialisation must
// come first.
void initBuildLock(BuildLock *lock) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&lock->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

QuorModuleProvider oneBuildAtATime(QuorModuleProvider provider, BuildLock *lock) {
    return [provider = std::move(provider), lock](HttpRoute *route, const std::string &source,
                                                  QuorSourceKind kind, QuorModuleRef *module,
                                                  std::string *error) {
        // EOWNERDEAD still means the lock was acquired. Unless the mutex is marked consistent
        // before the unlock, it becomes permanently unusable for every worker.
        if (pthread_mutex_lock(&lock->mutex) == EOWNERDEAD) pthread_mutex_consistent(&lock->mutex);
        bool built = provider(route, source, kind, module, error);
        pthread_mutex_unlock(&lock->mutex);
        return built;
    };
}
