// An insertion-ordered hash from text keys to values, for tables whose order
// shows (target filters, sources gathered for a combined build): lookup by key
// in constant time on average, iteration in the order keys were first added.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

/// Keyed table that iterates in insertion order. Entries live in a list, so
/// adding and removing never moves the others; the index maps each key (a
/// view of the entry's own key) to its entry. Keys are read-only while
/// iterating; values may be changed in place.
template <typename V>
class RuxHash {
  public:
    using Entry = std::pair<const std::string, V>;
    using iterator = typename std::list<Entry>::iterator;
    using const_iterator = typename std::list<Entry>::const_iterator;

    RuxHash() = default;
    RuxHash(const RuxHash &other) : entries_(other.entries_) { reindex(); }
    RuxHash(RuxHash &&other) noexcept = default;
    RuxHash &operator=(const RuxHash &other) {
        if (this != &other) *this = RuxHash(other);
        return *this;
    }
    RuxHash &operator=(RuxHash &&other) noexcept = default;

    /// Adds `key`, or replaces its value where it stands. Gives the value.
    V &add(std::string_view key, V value) {
        if (V *old = lookup(key)) {
            *old = std::move(value);
            return *old;
        }
        entries_.emplace_back(std::string(key), std::move(value));
        auto last = std::prev(entries_.end());
        index_.emplace(std::string_view(last->first), last);
        return last->second;
    }

    /// The value of `key`, or null when absent.
    V *lookup(std::string_view key) {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &found->second->second;
    }
    const V *lookup(std::string_view key) const {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &found->second->second;
    }
    bool contains(std::string_view key) const { return index_.count(key) != 0; }

    /// Removes `key`; false when it was absent.
    bool remove(std::string_view key) {
        auto found = index_.find(key);
        if (found == index_.end()) return false;
        auto entry = found->second;
        index_.erase(found);
        entries_.erase(entry);
        return true;
    }

    void clear() {
        index_.clear();
        entries_.clear();
    }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

  private:
    void reindex() {
        index_.clear();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            index_.emplace(std::string_view(it->first), it);
        }
    }

    std::list<Entry> entries_;
    std::unordered_map<std::string_view, iterator> index_;
};
