// Counting failed logins per client address, in a bounded hash table with
// open addressing that lives in shared memory.
#include "http/login_guard.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "rux/shared_memory.h"

namespace {

constexpr int kDelayStepMs = 250;  // added per failure past half the limit
constexpr int kDelayMaxMs = 1000;
constexpr size_t kSlots = 16384;   // a power of two, well above the addresses kept
constexpr size_t kPeerSize = 48;   // room for the longest IPv6 text

std::atomic<int64_t> clockShift{0};

}  // namespace

/// Failures of one address in its current period.
struct HttpGuardEntry {
    bool used = false;
    uint64_t hash = 0;
    char peer[kPeerSize] = {};
    int64_t periodStart = 0;   // steady-clock seconds
    int failures = 0;
    int64_t blockedUntil = 0;  // steady-clock seconds; 0 when not blocked
};

struct HttpGuardTable {
    pthread_mutex_t lock;  // process-shared and robust: a worker that dies holding it frees it
    size_t count;
    HttpGuardEntry slots[kSlots];
};

namespace {

uint64_t peerHash(std::string_view peer) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : peer) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Holds the table's lock; a lock left by a process that died is taken over.
struct TableLock {
    explicit TableLock(HttpGuardTable &table) : table(table) {
        if (pthread_mutex_lock(&table.lock) == EOWNERDEAD) pthread_mutex_consistent(&table.lock);
    }
    ~TableLock() { pthread_mutex_unlock(&table.lock); }
    HttpGuardTable &table;
};

// The slot that holds `peer`, or the free slot where it would go.
HttpGuardEntry &slotFor(HttpGuardTable &table, std::string_view peer, uint64_t hash) {
    peer = peer.substr(0, kPeerSize - 1);
    for (size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
        HttpGuardEntry &entry = table.slots[i];
        if (!entry.used || (entry.hash == hash && peer == entry.peer)) return entry;
    }
}

void insert(HttpGuardTable &table, const HttpGuardEntry &entry) {
    HttpGuardEntry &slot = slotFor(table, entry.peer, entry.hash);
    if (!slot.used) table.count++;
    slot = entry;
}

// Room for one more address: expired entries go first, then the one idle
// longest. The table is built anew from what stays.
void makeRoom(HttpGuardTable &table, int64_t now, const HttpLoginLimits &limits) {
    if (table.count < HTTP_GUARD_ADDRESSES) return;
    std::vector<HttpGuardEntry> kept;
    kept.reserve(table.count);
    for (const HttpGuardEntry &entry : table.slots) {
        bool idle = now - entry.periodStart >= limits.period && entry.blockedUntil <= now;
        if (entry.used && !idle) kept.push_back(entry);
    }
    if (kept.size() >= HTTP_GUARD_ADDRESSES) {
        auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
            return std::max(a.periodStart, a.blockedUntil) < std::max(b.periodStart, b.blockedUntil);
        });
        kept.erase(oldest);
    }
    for (HttpGuardEntry &entry : table.slots) entry.used = false;
    table.count = 0;
    for (const HttpGuardEntry &entry : kept) insert(table, entry);
}

}  // namespace

HttpLoginGuard::HttpLoginGuard() {
    std::string error;
    table = static_cast<HttpGuardTable *>(ruxSharedAlloc(sizeof(HttpGuardTable), &error));
    if (!table) throw std::runtime_error(error);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&table->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

HttpLoginGuard::~HttpLoginGuard() {
    pthread_mutex_destroy(&table->lock);
    ruxSharedFree(table, sizeof(HttpGuardTable));
}

int64_t httpGuardNow() {
    using namespace std::chrono;
    // A steady clock keeps blocks from stretching or ending when the system time is changed.
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count() + clockShift;
}

void httpGuardShiftClock(int64_t seconds) {
    clockShift += seconds;
}

int httpLoginBlocked(HttpLoginGuard &guard, const std::string &peer) {
    TableLock hold(*guard.table);
    HttpGuardEntry &entry = slotFor(*guard.table, peer, peerHash(peer));
    if (!entry.used) return 0;
    int64_t left = entry.blockedUntil - httpGuardNow();
    return left > 0 ? static_cast<int>(left) : 0;
}

int httpLoginFailed(HttpLoginGuard &guard, const std::string &peer, const HttpLoginLimits &limits) {
    HttpGuardTable &table = *guard.table;
    TableLock hold(table);
    int64_t now = httpGuardNow();
    uint64_t hash = peerHash(peer);
    HttpGuardEntry *entry = &slotFor(table, peer, hash);
    if (!entry->used) {
        makeRoom(table, now, limits);
        HttpGuardEntry fresh;
        fresh.used = true;
        fresh.hash = hash;
        memcpy(fresh.peer, peer.data(), std::min(peer.size(), kPeerSize - 1));
        fresh.periodStart = now;
        insert(table, fresh);
        entry = &slotFor(table, peer, hash);
    }
    if (now - entry->periodStart >= limits.period) {
        entry->periodStart = now;
        entry->failures = 0;
    }
    entry->failures++;
    if (entry->failures >= limits.failures) {
        entry->blockedUntil = now + limits.block;
        entry->failures = 0;
        entry->periodStart = now;
        return 0;
    }
    int past = entry->failures - limits.failures / 2;
    return past > 0 ? std::min(kDelayMaxMs, past * kDelayStepMs) : 0;
}

size_t httpGuardAddressCount(HttpLoginGuard &guard) {
    TableLock hold(*guard.table);
    return guard.table->count;
}
