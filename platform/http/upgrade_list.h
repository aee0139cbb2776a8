// The server's side of upgraded connections (http/upgrade.h): each 101
// answer's upgrade from its sending until its owner drops the socket, so
// that a server that stops or retires can ask every owner to finish.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "http/upgrade.h"

class HttpUpgradeList {
  public:
    /// An answer with this upgrade is going out; its number.
    uint64_t add(std::shared_ptr<HttpUpgrade> upgrade);
    /// Its socket is being handed over: the upgrade, or null when it was
    /// forgotten.
    std::shared_ptr<HttpUpgrade> start(uint64_t id);
    /// Its socket is dropped, or it never will be handed over.
    void drop(uint64_t id);
    /// Asks every owner (those whose socket has not come yet too) to finish.
    void finishAll();
    /// Whether a handed-over socket is still open.
    bool anyStarted();

  private:
    struct Entry {
        std::shared_ptr<HttpUpgrade> upgrade;
        bool started = false;
    };
    std::mutex mutex_;
    uint64_t last_ = 0;
    std::map<uint64_t, Entry> entries_;
};
