// Finding and saving the application's JSON files.
#include "admin/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/app_state.h"
#include "cli/output.h"
#include "http/route.h"
#include "rux/files.h"
#include "rux/paths.h"

std::string appFilePath(std::string_view fileName) {
    std::string home = app->route ? app->route->home : std::string(".");
    return ruxJoinPath(home, fileName);
}

bool writeJsonFile(const Json &tree, const std::string &path, int flags) {
    // A rename would replace a read-only file as long as its directory is
    // writable; the file's own permission decides instead.
    bool refused = ruxPathExists(path, RUX_PATH_EXISTS) && !ruxPathExists(path, RUX_PATH_WRITABLE);
    if (refused || ruxSaveJson(tree, path, flags) < 0) {
        raiseError("Cannot save %s", path.c_str());
        return false;
    }
    return true;
}

void saveJsonFile(const Json &tree, std::string_view fileName, int flags) {
    if (app->noupdate) return;
    writeJsonFile(tree, appFilePath(fileName), flags | JSON_PRETTY);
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

int createFileAtomically(const std::string &path, std::string_view data, int mode) {
    std::string temp = ruxJoinPath(ruxGetPathParent(path), "." + ruxGetPathBase(path) + ".XXXXXX");
    int fd = mkstemp(temp.data());
    if (fd < 0) return -1;
    bool ok = writeAll(fd, data) && fchmod(fd, static_cast<mode_t>(mode)) == 0 && fsync(fd) == 0;
    if (close(fd) < 0) ok = false;
    // link() publishes the finished file under its name and fails when that
    // name exists, so nothing is overwritten and no half-written file is seen.
    if (ok && link(temp.c_str(), path.c_str()) < 0) ok = false;
    unlink(temp.c_str());
    return ok ? 0 : -1;
}
