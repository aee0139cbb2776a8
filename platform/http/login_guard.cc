// Counting failed logins per client address, with a bounded table.
#include "http/login_guard.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

// With a limit of 10, failures 6 to 9 wait 250, 500, 750 and 1000 ms, and the tenth blocks.
constexpr int kDelayStepMs = 250;  // added per failure past half the limit
constexpr int kDelayMaxMs = 1000;

std::atomic<int64_t> clockShift{0};

// Room for one more address: expired entries go first, then the one idle longest.
void makeRoom(HttpLoginGuard &guard, int64_t now, const HttpLoginLimits &limits) {
    // Runs with the guard's lock already held by httpLoginFailed, and scans the table only when it
    // is full.
    if (guard.addresses.size() < HTTP_GUARD_ADDRESSES) return;
    for (auto it = guard.addresses.begin(); it != guard.addresses.end();) {
        const HttpLoginGuard::Entry &entry = it->second;
        // Both tests are needed: a block may outlast the period, and dropping such an entry would
        // lift the block early.
        bool idle = now - entry.periodStart >= limits.period && entry.blockedUntil <= now;
        it = idle ? guard.addresses.erase(it) : std::next(it);
    }
    if (guard.addresses.size() < HTTP_GUARD_ADDRESSES) return;
    // Entries rank by the later of period start and block end, so one started at 100 goes before
    // one blocked until 400.
    auto oldest = std::min_element(guard.addresses.begin(), guard.addresses.end(),
                                   [](const auto &a, const auto &b) {
                                       return std::max(a.second.periodStart, a.second.blockedUntil) <
                                              std::max(b.second.periodStart, b.second.blockedUntil);
                                   });
    guard.addresses.erase(oldest);
}

}  // namespace

int64_t httpGuardNow() {
    using namespace std::chrono;
    // A steady clock keeps blocks from stretching or ending when the system time is changed.
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count() + clockShift;
}

void httpGuardShiftClock(int64_t seconds) {
    clockShift += seconds;
}

int httpLoginBlocked(HttpLoginGuard &guard, const std::string &peer) {
    std::lock_guard hold(guard.lock);
    auto it = guard.addresses.find(peer);
    if (it == guard.addresses.end()) return 0;
    int64_t left = it->second.blockedUntil - httpGuardNow();
    return left > 0 ? static_cast<int>(left) : 0;
}

int httpLoginFailed(HttpLoginGuard &guard, const std::string &peer, const HttpLoginLimits &limits) {
    std::lock_guard hold(guard.lock);
    int64_t now = httpGuardNow();
    auto it = guard.addresses.find(peer);
    if (it == guard.addresses.end()) {
        // Room is made before the insert, so the table never exceeds its bound.
        makeRoom(guard, now, limits);
        it = guard.addresses.emplace(peer, HttpLoginGuard::Entry{now, 0, 0}).first;
    }
    HttpLoginGuard::Entry &entry = it->second;
    // The period is fixed from its first failure; later failures do not extend it.
    if (now - entry.periodStart >= limits.period) {
        entry.periodStart = now;
        entry.failures = 0;
    }
    entry.failures++;
    if (entry.failures >= limits.failures) {
        entry.blockedUntil = now + limits.block;
        // Counting restarts with the block, so after it ends the address does not get blocked
        // again by its next single failure, unless the limit is one.
        entry.failures = 0;
        entry.periodStart = now;
        return 0;
    }
    int past = entry.failures - limits.failures / 2;
    return past > 0 ? std::min(kDelayMaxMs, past * kDelayStepMs) : 0;
}
