// Name/value fields of a request (headers, query, form) kept in one sorted
// flat vector: a request carries a handful of them, and filling one costs a
// single allocation rather than a tree node per field.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The fields of one request, sorted by name as a std::map would keep them;
/// a name appears once.
class HttpFields {
  public:
    using Field = std::pair<std::string, std::string>;
    using iterator = std::vector<Field>::iterator;
    using const_iterator = std::vector<Field>::const_iterator;

    HttpFields() = default;
    HttpFields(std::initializer_list<Field> fields) {
        for (const Field &field : fields) emplace(field.first, field.second);
    }

    iterator begin() { return fields_.begin(); }
    iterator end() { return fields_.end(); }
    const_iterator begin() const { return fields_.begin(); }
    const_iterator end() const { return fields_.end(); }
    size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }
    void reserve(size_t count) { fields_.reserve(count); }

    iterator find(std::string_view name) {
        auto it = lowerBound(name);
        return it != end() && it->first == name ? it : end();
    }
    const_iterator find(std::string_view name) const {
        auto it = std::lower_bound(begin(), end(), name, before);
        return it != end() && it->first == name ? it : end();
    }
    size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }

    /// The value of `name`, or null.
    const std::string *get(std::string_view name) const {
        auto it = find(name);
        return it == end() ? nullptr : &it->second;
    }

    /// Adds the field unless the name is there already (the first one wins).
    std::pair<iterator, bool> emplace(std::string name, std::string value) {
        auto it = lowerBound(name);
        if (it != end() && it->first == name) return {it, false};
        return {fields_.emplace(it, std::move(name), std::move(value)), true};
    }

    /// The value of `name`, added empty when absent.
    std::string &operator[](std::string_view name) {
        auto it = lowerBound(name);
        if (it != end() && it->first == name) return it->second;
        return fields_.emplace(it, std::string(name), std::string())->second;
    }

    bool operator==(const HttpFields &other) const = default;

  private:
    static bool before(const Field &field, std::string_view name) { return field.first < name; }
    iterator lowerBound(std::string_view name) {
        return std::lower_bound(begin(), end(), name, before);
    }

    std::vector<Field> fields_;
};
