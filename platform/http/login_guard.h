// Failed logins counted by client address: after half the allowed failures
// within the period each further failure is answered more slowly; past the
// limit the address is blocked (answered 429) for the block time. The table
// holds at most HTTP_GUARD_ADDRESSES addresses and lives in shared memory
// behind a process-shared lock, so that every worker process forked after
// the guard was made counts into the same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/auth.h"

/// Most client addresses the guard remembers (about 80 bytes each).
constexpr size_t HTTP_GUARD_ADDRESSES = 10000;

struct HttpGuardTable;

/// The service's record of recent failed logins, shared by every request
/// thread and every process forked after it was made.
struct HttpLoginGuard {
    HttpLoginGuard();
    ~HttpLoginGuard();
    HttpLoginGuard(const HttpLoginGuard &) = delete;
    HttpLoginGuard &operator=(const HttpLoginGuard &) = delete;

    HttpGuardTable *table = nullptr;  // in shared memory
};

/// Seconds the address stays blocked; 0 when it may try to log in.
int httpLoginBlocked(HttpLoginGuard &guard, const std::string &peer);

/// Records a failed login; gives the milliseconds its answer is held back.
int httpLoginFailed(HttpLoginGuard &guard, const std::string &peer, const HttpLoginLimits &limits);

/// How many addresses the guard remembers now.
size_t httpGuardAddressCount(HttpLoginGuard &guard);

/// The clock the guard counts in (steady seconds, the same in every
/// process); tests may move it.
int64_t httpGuardNow();
void httpGuardShiftClock(int64_t seconds);
