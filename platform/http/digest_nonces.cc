// The shared nonce table: buckets of a few entries, each entry a nonce id
// and its highest nonce-count, each bucket behind a spin lock held for a few
// loads and stores (lock-free atomics work across processes).
#include "http/digest_nonces.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <atomic>
#include <new>

#include "rux/shared_memory.h"

namespace {

constexpr size_t kBuckets = 4096;
constexpr size_t kWays = 4;

struct NonceEntry {
    uint64_t id;       // 0: free
    uint32_t highest;  // the highest nonce-count taken; 0 before the first
    uint32_t issued;   // when the nonce was handed out (seconds)
};

struct NonceBucket {
    std::atomic<uint32_t> lock;
    NonceEntry entries[kWays];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Spins before a lock is taken over: a worker killed inside the few
// instructions it holds a bucket must not block the bucket for good.
constexpr long kSpinsBeforeTakeover = 1L << 22;

class BucketLock {
  public:
    explicit BucketLock(NonceBucket &bucket) : bucket_(bucket) {
        long spins = 0;
        while (bucket_.lock.exchange(1, std::memory_order_acquire) != 0) {
            while (bucket_.lock.load(std::memory_order_relaxed) != 0) {
                if (++spins >= kSpinsBeforeTakeover) return;
            }
        }
    }
    ~BucketLock() { bucket_.lock.store(0, std::memory_order_release); }

  private:
    NonceBucket &bucket_;
};

}  // namespace

struct HttpNonceRegion {
    uint8_t key[HttpDigestNonces::kKeyBytes];
    NonceBucket buckets[kBuckets];
};

std::unique_ptr<HttpDigestNonces> HttpDigestNonces::create(std::string *error) {
    void *memory = ruxSharedAlloc(sizeof(HttpNonceRegion), error);
    if (!memory) return nullptr;
    auto *region = new (memory) HttpNonceRegion{};
    if (getrandom(region->key, kKeyBytes, 0) != static_cast<ssize_t>(kKeyBytes)) {
        munmap(memory, sizeof(HttpNonceRegion));
        if (error) *error = "Cannot draw random bytes for login nonces";
        return nullptr;
    }
    return std::unique_ptr<HttpDigestNonces>(new HttpDigestNonces(region));
}

HttpDigestNonces::~HttpDigestNonces() {
    munmap(region_, sizeof(HttpNonceRegion));
}

const uint8_t *HttpDigestNonces::key() const {
    return region_->key;
}

void HttpDigestNonces::remember(uint64_t id, uint32_t issued) {
    if (id == 0) id = 1;
    NonceBucket &bucket = region_->buckets[id % kBuckets];
    BucketLock hold(bucket);
    NonceEntry *oldest = &bucket.entries[0];
    for (NonceEntry &entry : bucket.entries) {
        if (entry.id == 0) {
            oldest = &entry;
            break;
        }
        if (entry.issued < oldest->issued) oldest = &entry;
    }
    *oldest = NonceEntry{id, 0, issued};
}

HttpDigestNonces::Count HttpDigestNonces::take(uint64_t id, uint32_t nc) {
    if (id == 0) id = 1;
    NonceBucket &bucket = region_->buckets[id % kBuckets];
    BucketLock hold(bucket);
    for (NonceEntry &entry : bucket.entries) {
        if (entry.id != id) continue;
        if (nc <= entry.highest) return Count::Replayed;
        entry.highest = nc;
        return Count::Accepted;
    }
    return Count::Unknown;
}
