// Whole-file reads and writes.
#include "rux/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "rux/paths.h"

std::optional<std::string> ruxReadPathContents(std::string_view path) {
    int fd = open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (fstat(fd, &info) < 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

static bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

static int writeWithFlags(std::string_view path, std::string_view data, int mode, int flags) {
    int fd = open(std::string(path).c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC,
                  static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    bool ok = writeAll(fd, data);
    if (close(fd) < 0) ok = false;
    return ok ? 0 : -1;
}

int ruxWritePathContents(std::string_view path, std::string_view data, int mode) {
    return writeWithFlags(path, data, mode, O_TRUNC);
}

int ruxAppendPathContents(std::string_view path, std::string_view data, int mode) {
    return writeWithFlags(path, data, mode, O_APPEND);
}

// Temporary files are named ".<name>.quortmp.<pid>.<n>" beside their target,
// so that a later save of the same file can tell which ones a killed process
// left behind (their process is gone) and remove them.
static std::string temporaryPrefix(const std::string &target) {
    return "." + ruxGetPathBase(target) + ".quortmp.";
}

static void removeStaleTemporaries(const std::string &target) {
    std::string dir = ruxGetPathParent(target);
    std::string prefix = temporaryPrefix(target);
    DIR *listing = opendir(dir.empty() ? "." : dir.c_str());
    if (!listing) return;
    while (struct dirent *entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        long pid = std::strtol(entry->d_name + prefix.size(), nullptr, 10);
        if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) < 0 && errno == ESRCH)) {
            unlink(ruxJoinPath(dir, std::string(name)).c_str());
        }
    }
    closedir(listing);
}

// The mode and owner a replacement takes: those of the file it replaces, or
// `mode` and our own for a new file.
struct FileOwnership {
    mode_t mode;
    std::optional<std::pair<uid_t, gid_t>> owner;
};

static FileOwnership ownershipFor(const std::string &target, int mode) {
    struct stat info {};
    if (stat(target.c_str(), &info) < 0 || !S_ISREG(info.st_mode)) {
        return {static_cast<mode_t>(mode), std::nullopt};
    }
    FileOwnership kept{static_cast<mode_t>(info.st_mode & 07777), std::nullopt};
    if (info.st_uid != geteuid() || info.st_gid != getegid()) {
        kept.owner = std::make_pair(info.st_uid, info.st_gid);
    }
    return kept;
}

static void syncDirectory(const std::string &target) {
    std::string dir = ruxGetPathParent(target);
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Writes `data` to a new temporary file beside `target`, created with its
// final mode (so it is never more open than the file it becomes) and flushed
// to disk; gives its path, or "" on failure (nothing left behind).
// Removes a temporary file after a failure, keeping the failure's errno for
// the caller's message.
static void removeAfterFailure(const std::string &temp) {
    int cause = errno;
    unlink(temp.c_str());
    errno = cause;
}

static std::string writeTemporary(const std::string &target, std::string_view data,
                                  const FileOwnership &ownership) {
    static std::atomic<unsigned> counter{0};
    removeStaleTemporaries(target);
    std::string temp = ruxJoinPath(ruxGetPathParent(target),
                                   temporaryPrefix(target) + std::to_string(getpid()) + "." +
                                       std::to_string(counter++));
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownership.mode);
    if (fd < 0) return std::string();
    bool ok = writeAll(fd, data) && fchmod(fd, ownership.mode) == 0;
    if (ok && ownership.owner) {
        // Only a privileged process can give a file away; anyone else keeps it.
        if (fchown(fd, ownership.owner->first, ownership.owner->second) == 0) {
            ok = fchmod(fd, ownership.mode) == 0;  // chown clears set-id bits
        }
    }
    ok = ok && fsync(fd) == 0;
    if (close(fd) < 0) ok = false;
    if (!ok) {
        removeAfterFailure(temp);
        return std::string();
    }
    return temp;
}

int ruxReplacePathContents(std::string_view path, std::string_view data, int mode) {
    std::string target(path);
    std::string temp = writeTemporary(target, data, ownershipFor(target, mode));
    if (temp.empty()) return -1;
    if (rename(temp.c_str(), target.c_str()) < 0) {
        removeAfterFailure(temp);
        return -1;
    }
    syncDirectory(target);
    return 0;
}

int ruxCreatePathContents(std::string_view path, std::string_view data, int mode) {
    std::string target(path);
    std::string temp = writeTemporary(target, data, {static_cast<mode_t>(mode), std::nullopt});
    if (temp.empty()) return -1;
    int rc = link(temp.c_str(), target.c_str());
    if (rc < 0) {
        removeAfterFailure(temp);
        return -1;
    }
    unlink(temp.c_str());
    if (rc == 0) syncDirectory(target);
    return rc < 0 ? -1 : 0;
}
