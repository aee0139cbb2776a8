// Failed logins counted by client address: after half the allowed failures
// within the period each further failure is answered more slowly; past the
// limit the address is blocked (answered 429) for the block time. The table
// holds at most HTTP_GUARD_ADDRESSES addresses.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "http/auth.h"

/// Most client addresses the guard remembers (about 100 bytes each).
constexpr size_t HTTP_GUARD_ADDRESSES = 10000;

/// The service's record of recent failed logins, shared by every request thread.
struct HttpLoginGuard {
    /// Failures of one address in its current period.
    struct Entry {
        int64_t periodStart = 0;   // steady-clock seconds
        int failures = 0;
        int64_t blockedUntil = 0;  // steady-clock seconds; 0 when not blocked
    };
    std::mutex lock;
    std::map<std::string, Entry> addresses;
};

/// Seconds the address stays blocked; 0 when it may try to log in.
int httpLoginBlocked(HttpLoginGuard &guard, const std::string &peer);

/// Records a failed login; gives the milliseconds its answer is held back.
int httpLoginFailed(HttpLoginGuard &guard, const std::string &peer, const HttpLoginLimits &limits);

/// The clock the guard counts in (steady seconds); tests may move it.
int64_t httpGuardNow();
void httpGuardShiftClock(int64_t seconds);
