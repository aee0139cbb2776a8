// What a no-op build needs to know without reading sources: modification
// times looked up relative to open directory handles, and what each module
// was built from, kept in a small file in the route's cache.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rux/file_clock.h"

/// The real file system's times for a build: modification times with each
/// directory opened once and every file looked up in it by its base name,
/// so a build of many sources does not walk long absolute paths again and
/// again.
class StatCache : public RuxFileClock {
  public:
    StatCache() = default;
    ~StatCache() override;
    StatCache(const StatCache &) = delete;
    StatCache &operator=(const StatCache &) = delete;

    int64_t modified(const std::string &path) override;
    int64_t now(const std::string &dir) override { return ruxFileSystemNow(dir); }

  private:
    int dirHandle(std::string_view dir);
    // Looked up by views of the paths asked for, so no key is copied to find it.
    std::map<std::string, int, std::less<>> dirs_;
};

/// One input of a module besides its source, as recorded.
struct ModuleInput {
    uint32_t path = 0;  // index into the record file's paths
    char kind = 'h';    // 'h' a header the compiler read, 'l' the page's layout,
                        // 'a' a layout that was absent and must stay so,
                        // 'f' a library an executable was linked with
};

/// What a module was built from: the module file it describes (its
/// modification time), the time its build started (any input changed since
/// then makes it stale, so an edit made while it compiled is never taken as
/// built), the digest of its commands and its inputs.
struct ModuleRecord {
    int64_t moduleTime = -1;
    int64_t started = -1;
    std::string digest;
    std::vector<ModuleInput> inputs;
};

/// The records of one cache directory, kept in "quor.deps":
///
///     quor.deps 2
///     p /app/include/quor.h              one line per path, numbered from 0
///     m <cache name> <module time> <started> <digest> h0 l1 a2 ...
///
/// Read when first asked; saved only when a record changed, merged under a
/// lock with what other builds wrote meanwhile. A file without the first
/// line (an older cache) is ignored, so its modules are rebuilt once.
class BuildRecords {
  public:
    explicit BuildRecords(std::string cacheDir) : cacheDir_(std::move(cacheDir)) {}

    const ModuleRecord *find(const std::string &cacheName);
    const std::string &path(uint32_t index) const { return paths_[index]; }
    /// The modification time of a recorded path, looked up once per build.
    int64_t modified(uint32_t index, RuxFileClock &clock);
    void record(const std::string &cacheName, ModuleRecord record,
                const std::vector<std::pair<std::string, char>> &inputs);
    /// Writes the file when something changed; false when it cannot.
    bool save();

    static constexpr const char *kFileName = "quor.deps";
    static constexpr const char *kHeader = "quor.deps 2";

  private:
    void load();
    void parse(std::string_view text);
    uint32_t intern(const std::string &path);
    std::string text() const;
    std::string cacheDir_;
    bool loaded_ = false;
    std::vector<std::string> paths_;
    std::unordered_map<std::string, uint32_t> index_;
    std::vector<int64_t> times_;  // by path index; -2 not looked up yet
    std::unordered_map<std::string, ModuleRecord> records_;
    std::vector<std::string> changed_;  // names recorded by this build
};

/// The records of every cache directory one build touches.
class RecordSet {
  public:
    BuildRecords &forCache(const std::string &cacheDir);
    /// Saves every changed record.
    void saveAll();

  private:
    std::map<std::string, BuildRecords> byCache_;
};
