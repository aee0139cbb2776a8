// The list of a server's upgrades.
#include "http/upgrade_list.h"

// Numbers start at 1 and are not reused, so a late drop() cannot hit a newer upgrade.
uint64_t HttpUpgradeList::add(std::shared_ptr<HttpUpgrade> upgrade) {
    std::lock_guard lock(mutex_);
    uint64_t id = ++last_;
    entries_[id] = Entry{std::move(upgrade), false};
    return id;
}

// Returns a shared reference, so the caller can use the upgrade outside the lock even if drop()
// removes the entry meanwhile.
std::shared_ptr<HttpUpgrade> HttpUpgradeList::start(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return nullptr;
    found->second.started = true;
    return found->second.upgrade;
}

void HttpUpgradeList::drop(uint64_t id) {
    std::shared_ptr<HttpUpgrade> gone;  // let go outside the lock
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    // Dropping an unknown or already dropped number does nothing.
    if (found == entries_.end()) return;
    gone = std::move(found->second.upgrade);
    entries_.erase(found);
}

// Entries stay listed until their own drop(), so a second call asks the remaining owners again.
void HttpUpgradeList::finishAll() {
    std::vector<std::shared_ptr<HttpUpgrade>> all;
    {
        std::lock_guard lock(mutex_);
        for (const auto &[id, entry] : entries_) all.push_back(entry.upgrade);
    }
    // Outside the lock: an owner may drop its socket from here.
    for (const auto &upgrade : all) {
        if (upgrade && upgrade->finish) upgrade->finish();
    }
}

bool HttpUpgradeList::anyStarted() {
    std::lock_guard lock(mutex_);
    for (const auto &[id, entry] : entries_) {
        // Answers still waiting for their handover do not count.
        if (entry.started) return true;
    }
    return false;
}
