// Modification times through directory handles, and the page layout records.
#include "compile/build_deps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "rux/files.h"
#include "rux/paths.h"
#include "rux/strings.h"

StatCache::~StatCache() {
    for (auto &[dir, fd] : dirs_) {
        if (fd >= 0) close(fd);
    }
}

int StatCache::dirHandle(std::string_view dir) {
    auto found = dirs_.find(dir);
    if (found != dirs_.end()) return found->second;
    std::string name(dir);
    int fd = open(name.empty() ? "/" : name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    dirs_.emplace(std::move(name), fd);
    return fd;
}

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

int64_t StatCache::modifiedOnce(const std::string &path) {
    auto found = times_.find(path);
    if (found != times_.end()) return found->second;
    int64_t time = modified(path);
    times_.emplace(path, time);
    return time;
}

bool StatCache::isDirOnce(const std::string &path) {
    auto found = isDir_.find(path);
    if (found != isDir_.end()) return found->second;
    bool dir = ruxIsDir(path);
    isDir_.emplace(path, dir);
    return dir;
}

void LayoutDeps::load() {
    loaded_ = true;
    std::optional<std::string> text = ruxReadPathContents(ruxJoinPath(cacheDir_, kFileName));
    if (!text) return;
    std::string_view rest(*text);
    layouts_.reserve(std::count(rest.begin(), rest.end(), '\n') + 1);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos) continue;
        // A name written twice keeps its last line.
        layouts_.insert_or_assign(std::string(line.substr(0, blank)),
                                  std::string(line.substr(blank + 1)));
    }
}

const std::string *LayoutDeps::layoutOf(const std::string &cacheName) {
    if (!loaded_) load();
    auto found = layouts_.find(cacheName);
    if (found == layouts_.end()) return nullptr;
    return &found->second;
}

void LayoutDeps::record(const std::string &cacheName, const std::string &layout) {
    if (!loaded_) load();
    // A layout path with a line end could not be read back; such a page is
    // simply read again next time.
    if (layout.find('\n') != std::string::npos) return;
    auto found = layouts_.find(cacheName);
    if (found != layouts_.end() && found->second == layout) return;
    layouts_[cacheName] = layout;
    changed_ = true;
}

bool LayoutDeps::save() {
    if (!changed_) return true;
    // In name order, so the file does not change with the table's order.
    std::vector<const std::pair<const std::string, std::string> *> lines;
    lines.reserve(layouts_.size());
    for (const auto &line : layouts_) lines.push_back(&line);
    std::sort(lines.begin(), lines.end(), [](const auto *a, const auto *b) { return a->first < b->first; });
    std::string text;
    for (const auto *line : lines) text.append(line->first).append(1, ' ').append(line->second).append(1, '\n');
    changed_ = false;
    return ruxReplacePathContents(ruxJoinPath(cacheDir_, kFileName), text, 0644) == 0;
}

LayoutDeps &DepsSet::forCache(const std::string &cacheDir) {
    auto found = byCache_.find(cacheDir);
    if (found != byCache_.end()) return found->second;
    return byCache_.emplace(cacheDir, LayoutDeps(cacheDir)).first->second;
}

void DepsSet::saveAll() {
    for (auto &[dir, deps] : byCache_) deps.save();
}
