// What a no-op build needs to know without reading sources: modification
// times looked up relative to open directory handles, and the layout each
// page was built with, kept in a small file in the route's cache.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

/// Modification times of files, each directory opened once and every file
/// looked up in it by its base name, so a build of many sources does not
/// walk long absolute paths again and again.
class StatCache {
  public:
    StatCache() = default;
    ~StatCache();
    StatCache(const StatCache &) = delete;
    StatCache &operator=(const StatCache &) = delete;

    /// Modification time in nanoseconds, or -1 when the file is missing.
    int64_t modified(const std::string &path);
    /// The same, remembered: for files that many sources share (layouts).
    int64_t modifiedOnce(const std::string &path);
    /// True when the path is a directory, remembered.
    bool isDirOnce(const std::string &path);

  private:
    int dirHandle(std::string_view dir);
    // Looked up by views of the paths asked for, so no key is copied to find it.
    std::map<std::string, int, std::less<>> dirs_;
    std::map<std::string, int64_t, std::less<>> times_;
    std::map<std::string, bool, std::less<>> isDir_;
};

/// The layout each page module was built with, by cache name, for one cache
/// directory: "quor.deps", one "<cache name> <layout path>" line per page
/// (an empty path for a page that uses none). Read when first asked, written
/// back (replacing the file) only when it changed.
class LayoutDeps {
  public:
    explicit LayoutDeps(std::string cacheDir) : cacheDir_(std::move(cacheDir)) {}
    /// The layout recorded for a module: null when none was recorded, an
    /// empty string when the page uses no layout. Valid until the next record.
    const std::string *layoutOf(const std::string &cacheName);
    void record(const std::string &cacheName, const std::string &layout);
    /// Writes the file when something changed; false when it cannot.
    bool save();

    static constexpr const char *kFileName = "quor.deps";

  private:
    void load();
    std::string cacheDir_;
    bool loaded_ = false;
    bool changed_ = false;
    std::unordered_map<std::string, std::string> layouts_;
};

/// The dependency records of every cache directory one build touches.
class DepsSet {
  public:
    LayoutDeps &forCache(const std::string &cacheDir);
    /// Saves every changed record.
    void saveAll();

  private:
    std::map<std::string, LayoutDeps> byCache_;
};
