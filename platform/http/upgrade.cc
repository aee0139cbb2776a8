// Upgraded connections on libmicrohttpd: the 101 answer is the server's
// upgrade response, and its callback hands the socket over. The server
// must not stop while it still has upgraded sockets, so every one is kept
// in a list of the process until its owner drops it.
#include "http/upgrade.h"

#include <fcntl.h>
#include <microhttpd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "http/upgrade_reply.h"
#include "rux/strings.h"

namespace {

using Clock = std::chrono::steady_clock;

/// One upgrade answer from its queueing until its socket is dropped.
struct UpgradeEntry {
    std::shared_ptr<HttpUpgrade> upgrade;
    MHD_Daemon *daemon = nullptr;
    bool started = false;  // the socket was handed over
};

/// The upgrades of the process by number (the server's callback gets the
/// number, which stays unique after the entry is gone): queued ones, whose
/// callback may still come, and handed-over ones, whose sockets are open.
class UpgradeList {
  public:
    uintptr_t add(std::shared_ptr<HttpUpgrade> upgrade, MHD_Daemon *daemon) {
        std::lock_guard lock(mutex_);
        uintptr_t id = ++last_;
        entries_[id] = UpgradeEntry{std::move(upgrade), daemon, false};
        return id;
    }

    // The entry's upgrade once its socket is handed over; null when the
    // entry is gone (its server stopped).
    std::shared_ptr<HttpUpgrade> start(uintptr_t id) {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end()) return nullptr;
        found->second.started = true;
        return found->second.upgrade;
    }

    void drop(uintptr_t id) {
        std::shared_ptr<HttpUpgrade> gone;  // let go outside the lock
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end()) return;
        gone = std::move(found->second.upgrade);
        entries_.erase(found);
    }

    // The upgrades of one server (null: of every server), those handed over
    // or every one.
    std::vector<std::shared_ptr<HttpUpgrade>> of(MHD_Daemon *daemon, bool startedOnly) {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<HttpUpgrade>> found;
        for (const auto &[id, entry] : entries_) {
            if ((entry.started || !startedOnly) && (!daemon || entry.daemon == daemon)) {
                found.push_back(entry.upgrade);
            }
        }
        return found;
    }

    // Forgets the queued upgrades of a stopped server, whose callbacks
    // will not come.
    void forgetQueued(MHD_Daemon *daemon) {
        std::vector<std::shared_ptr<HttpUpgrade>> gone;
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!it->second.started && it->second.daemon == daemon) {
                gone.push_back(std::move(it->second.upgrade));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

  private:
    std::mutex mutex_;
    uintptr_t last_ = 0;
    std::map<uintptr_t, UpgradeEntry> entries_;
};

UpgradeList &upgradeList() {
    static UpgradeList list;
    return list;
}

void onUpgraded(void *cls, MHD_Connection *, void *, const char *extraIn, size_t extraSize,
                MHD_socket sock, MHD_UpgradeResponseHandle *urh) {
    auto id = reinterpret_cast<uintptr_t>(cls);
    // For TLS this is the server's end of a socket pair, in whatever mode.
    int flags = fcntl(sock, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    std::shared_ptr<HttpUpgrade> upgrade = upgradeList().start(id);
    auto release = [id, urh] {
        MHD_upgrade_action(urh, MHD_UPGRADE_ACTION_CLOSE);
        upgradeList().drop(id);
    };
    auto socket = std::make_unique<HttpUpgradedSocket>(
        sock, std::string(extraIn ? extraIn : "", extraIn ? extraSize : 0), std::move(release));
    if (!upgrade || !upgrade->start) return;  // the socket closes here
    upgrade->start(std::move(socket));
}

void finishUpgradesOf(MHD_Daemon *daemon, bool wait) {
    // Those not yet handed over too: their owners end them on arrival.
    for (const auto &upgrade : upgradeList().of(daemon, false)) {
        if (upgrade->finish) upgrade->finish();
    }
    if (!wait) return;
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!upgradeList().of(daemon, true).empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

MHD_Response *httpUpgradeReply(MHD_Daemon *daemon, std::shared_ptr<HttpUpgrade> upgrade,
                               const std::vector<std::pair<std::string, std::string>> &headers) {
    if (!upgrade) return nullptr;
    uintptr_t id = upgradeList().add(std::move(upgrade), daemon);
    MHD_Response *reply = MHD_create_response_for_upgrade(onUpgraded, reinterpret_cast<void *>(id));
    if (!reply) {
        upgradeList().drop(id);
        return nullptr;
    }
    for (const auto &[name, value] : headers) {
        // The server sets the Connection header of an upgrade itself.
        if (slower(name) == "connection") continue;
        MHD_add_response_header(reply, name.c_str(), value.c_str());
    }
    return reply;
}

void httpFinishUpgradesOf(MHD_Daemon *daemon) {
    if (!daemon) {
        finishUpgradesOf(nullptr, false);
        return;
    }
    finishUpgradesOf(daemon, true);
    upgradeList().forgetQueued(daemon);
}
