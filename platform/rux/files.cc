// Whole-file reads and writes.
#include "rux/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

// Writes `data` to a new temporary file beside `target`, flushed to disk with
// `mode`; gives its path, or "" on failure (nothing left behind).
static std::string writeTemporary(const std::string &target, std::string_view data, int mode) {
    std::string temp = ruxJoinPath(ruxGetPathParent(target), "." + ruxGetPathBase(target) + ".XXXXXX");
    int fd = mkstemp(temp.data());
    if (fd < 0) return std::string();
    bool ok = writeAll(fd, data) && fchmod(fd, static_cast<mode_t>(mode)) == 0 && fsync(fd) == 0;
    if (close(fd) < 0) ok = false;
    if (!ok) {
        unlink(temp.c_str());
        return std::string();
    }
    return temp;
}

int ruxReplacePathContents(std::string_view path, std::string_view data, int mode) {
    std::string target(path);
    std::string temp = writeTemporary(target, data, mode);
    if (temp.empty()) return -1;
    if (rename(temp.c_str(), target.c_str()) < 0) {
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}

int ruxCreatePathContents(std::string_view path, std::string_view data, int mode) {
    std::string target(path);
    std::string temp = writeTemporary(target, data, mode);
    if (temp.empty()) return -1;
    int rc = link(temp.c_str(), target.c_str());
    unlink(temp.c_str());
    return rc < 0 ? -1 : 0;
}
