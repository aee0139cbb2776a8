// What a provider remembers of the tables it has looked up on one
// connection, so that a call does not read the catalogue again. The cache
// belongs to a state of the schema: the provider drops it when that state
// ends (its own schema change, the end of the transaction it was read in,
// or a schema version that moved on) and names the state by a stamp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

template <class Table>
class QelTableCache {
  public:
    /// The table of that name (ASCII case ignored), or null.
    const Table *find(std::string_view name) const {
        auto found = tables_.find(key(name));
        return found == tables_.end() ? nullptr : &found->second;
    }
    void keep(std::string_view name, Table table) { tables_[key(name)] = std::move(table); }
    void forget(std::string_view name) { tables_.erase(key(name)); }
    void clear() { tables_.clear(); }
    /// Keeps the tables while `stamp` is the one they were read under;
    /// otherwise forgets them and takes the new stamp.
    void holdFor(int64_t stamp) {
        if (stamp == stamp_) return;
        tables_.clear();
        stamp_ = stamp;
    }

  private:
    static std::string key(std::string_view name) {
        std::string out(name);
        for (char &c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::unordered_map<std::string, Table> tables_;
    int64_t stamp_ = -1;
};
