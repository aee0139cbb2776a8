// Modification times through directory handles, and the records of what
// each module was built from.
#include "compile/build_deps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "rux/files.h"
#include "rux/paths.h"
#include "rux/strings.h"

// Finds file times through directory handles that stay open until this destructor closes them, and
// keeps the records that tell a later build what each module came from. A record names its inputs
// by index into the path and time tables of its own BuildRecords, so an index means nothing in
// another one. The record file is read on first use; new records stay in memory, with their names
// noted, until save merges them into a fresh reading of the file under a lock. RecordSet hands out
// one BuildRecords per cache directory.
StatCache::~StatCache() {
    for (auto &[dir, fd] : dirs_) {
        if (fd >= 0) close(fd);
    }
}

// A failed open is remembered as well, so files below a missing directory cost one open and no
// more for the life of this object.
int StatCache::dirHandle(std::string_view dir) {
    auto found = dirs_.find(dir);
    if (found != dirs_.end()) return found->second;
    std::string name(dir);
    // The path /a.c leaves an empty directory name, which means the root. O_PATH needs no read
    // permission on the directory and is enough for fstatat; O_CLOEXEC keeps the handles out of
    // the programs a build runs.
    int fd = open(name.empty() ? "/" : name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    dirs_.emplace(std::move(name), fd);
    return fd;
}

// /app/src/a.c is looked up as a.c in the handle of /app/src; a name without a slash is looked up
// in the current directory. Any failure gives -1. A time of 5 s and 7 ns gives 5000000007.
int64_t StatCache::modified(const std::string &path) {
    size_t slash = path.rfind('/');
    int dir = AT_FDCWD;
    const char *name = path.c_str();
    if (slash != std::string::npos) {
        dir = dirHandle(std::string_view(path).substr(0, slash));
        if (dir < 0) return -1;
        name += slash + 1;
    }
    struct stat info {};
    if (fstatat(dir, name, &info, 0) < 0) return -1;
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

namespace {

// Reads a decimal number (optionally negative) at the front of `text`.
bool takeNumber(std::string_view *text, int64_t *value) {
    size_t i = 0;
    bool negative = i < text->size() && (*text)[i] == '-';
    if (negative) i++;
    size_t digits = i;
    int64_t number = 0;
    while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
        number = number * 10 + ((*text)[i] - '0');
        i++;
    }
    // Nothing is taken from a text without digits, a lone minus sign included. From "12 34" the
    // number is 12 and " 34" is left, so the caller checks the blank itself.
    if (i == digits) return false;
    *value = negative ? -number : number;
    text->remove_prefix(i);
    return true;
}

// The next word of a line up to a blank, removed from it.
std::string_view takeWord(std::string_view *line) {
    size_t blank = line->find(' ');
    std::string_view word = line->substr(0, blank);
    line->remove_prefix(blank == std::string_view::npos ? line->size() : blank + 1);
    return word;
}

// The cache directory held open and locked while the record file is merged.
class DirLock {
  public:
    // The directory is locked rather than the record file, since save replaces that file while the
    // directory stays the same one for every build.
    explicit DirLock(const std::string &dir)
        : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~DirLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    DirLock(const DirLock &) = delete;
    DirLock &operator=(const DirLock &) = delete;

  private:
    int fd_;
};

}  // namespace

void BuildRecords::load() {
    // Set even when there is no file, which then counts as an empty set of records and is not
    // looked for again.
    loaded_ = true;
    std::optional<std::string> text = ruxReadPathContents(ruxJoinPath(cacheDir_, kFileName));
    if (text) parse(*text);
}

void BuildRecords::parse(std::string_view rest) {
    std::string_view header = kHeader;
    // The line end is part of the test, so a first line such as "quor.deps 20" is refused.
    if (!rest.starts_with(header) || rest.substr(header.size(), 1) != "\n") return;
    rest.remove_prefix(header.size() + 1);
    // Paths are numbered in the order of their lines; a record may only name
    // paths before it, and a line that does not read whole is skipped.
    std::vector<uint32_t> local;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.starts_with("p ")) {
            local.push_back(intern(std::string(line.substr(2))));
            continue;
        }
        if (!line.starts_with("m ")) continue;
        line.remove_prefix(2);
        std::string name(takeWord(&line));
        ModuleRecord record;
        if (name.empty() || !takeNumber(&line, &record.moduleTime) || !line.starts_with(' ')) continue;
        line.remove_prefix(1);
        if (!takeNumber(&line, &record.started) || !line.starts_with(' ')) continue;
        line.remove_prefix(1);
        record.digest = std::string(takeWord(&line));
        bool whole = !record.digest.empty();
        while (whole && !line.empty()) {
            std::string_view token = takeWord(&line);
            int64_t number = -1;
            if (token.size() < 2 || (token[0] != 'h' && token[0] != 'l' && token[0] != 'a' && token[0] != 'f')) {
                whole = false;
                break;
            }
            std::string_view digits = token.substr(1);
            // With two paths read, h1 is accepted, while h2, h-1 and h1x each make the line
            // unusable.
            if (!takeNumber(&digits, &number) || !digits.empty() || number < 0 ||
                static_cast<size_t>(number) >= local.size()) {
                whole = false;
                break;
            }
            record.inputs.push_back({local[number], token[0]});
        }
        if (whole) records_.insert_or_assign(std::move(name), std::move(record));
    }
}

uint32_t BuildRecords::intern(const std::string &path) {
    auto [found, added] = index_.emplace(path, static_cast<uint32_t>(paths_.size()));
    if (added) {
        paths_.push_back(path);
        times_.push_back(-2);
    }
    return found->second;
}

const ModuleRecord *BuildRecords::find(const std::string &cacheName) {
    if (!loaded_) load();
    auto found = records_.find(cacheName);
    return found == records_.end() ? nullptr : &found->second;
}

int64_t BuildRecords::modified(uint32_t index, RuxFileClock &clock) {
    if (times_[index] == -2) times_[index] = clock.modified(paths_[index]);
    return times_[index];
}

void BuildRecords::record(const std::string &cacheName, ModuleRecord record,
                          const std::vector<std::pair<std::string, char>> &inputs) {
    // Loading comes first: done later, it would put the file's older record over this one.
    if (!loaded_) load();
    // The indexes that came with the record may belong to another BuildRecords, as they do in
    // save, so they are rebuilt from the path names.
    record.inputs.clear();
    for (const auto &[path, kind] : inputs) {
        // A path with a line end could not be read back: without its record
        // the module is simply rebuilt next time.
        if (path.find('\n') != std::string::npos) {
            records_.erase(cacheName);
            return;
        }
        record.inputs.push_back({intern(path), kind});
    }
    records_.insert_or_assign(cacheName, std::move(record));
    changed_.push_back(cacheName);
}

std::string BuildRecords::text() const {
    // In name order with the paths numbered as first used, so the file does
    // not change with the tables' order.
    std::vector<const std::pair<const std::string, ModuleRecord> *> lines;
    lines.reserve(records_.size());
    for (const auto &line : records_) lines.push_back(&line);
    std::sort(lines.begin(), lines.end(), [](const auto *a, const auto *b) { return a->first < b->first; });
    std::vector<int64_t> number(paths_.size(), -1);
    std::string pathLines;
    std::string moduleLines;
    int64_t next = 0;
    for (const auto *line : lines) {
        const ModuleRecord &record = line->second;
        moduleLines += sfmt("m %s %lld %lld %s", line->first.c_str(),
                            static_cast<long long>(record.moduleTime),
                            static_cast<long long>(record.started), record.digest.c_str());
        for (const ModuleInput &input : record.inputs) {
            // If the first module uses table index 5 and the next one 5 and 2, their paths get the
            // file numbers 0 and 1. A path no record uses gets no line.
            if (number[input.path] < 0) {
                number[input.path] = next++;
                pathLines += "p " + paths_[input.path] + "\n";
            }
            moduleLines += sfmt(" %c%lld", input.kind, static_cast<long long>(number[input.path]));
        }
        moduleLines += "\n";
    }
    return std::string(kHeader) + "\n" + pathLines + moduleLines;
}

bool BuildRecords::save() {
    if (changed_.empty()) return true;
    DirLock lock(cacheDir_);
    // What other builds recorded since this one read the file stays; this
    // build's own records go over it.
    BuildRecords merged(cacheDir_);
    merged.load();
    for (const std::string &name : changed_) {
        auto found = records_.find(name);
        // A name noted earlier has no record here when a later call of record dropped it for a
        // path with a line end.
        if (found == records_.end()) continue;
        std::vector<std::pair<std::string, char>> inputs;
        for (const ModuleInput &input : found->second.inputs) inputs.emplace_back(paths_[input.path], input.kind);
        merged.record(name, found->second, inputs);
    }
    changed_.clear();
    return ruxReplacePathContents(ruxJoinPath(cacheDir_, kFileName), merged.text(), 0644) == 0;
}

BuildRecords &RecordSet::forCache(const std::string &cacheDir) {
    auto found = byCache_.find(cacheDir);
    if (found != byCache_.end()) return found->second;
    // A map leaves its elements in place as it grows, so a reference given out here stays good.
    return byCache_.emplace(cacheDir, BuildRecords(cacheDir)).first->second;
}

void RecordSet::saveAll() {
    for (auto &[dir, records] : byCache_) records.save();
}
