// Finding and saving the application's JSON files.
#include "admin/save.h"

#include <cerrno>
#include <cstring>

#include "state/app_state.h"
#include "state/output.h"
#include "http/host.h"
#include "http/route.h"
#include "rux/files.h"
#include "rux/paths.h"

// The application's own files are those of its default route, whichever
// route the command selected: a further route's home holds no quor.json.
std::string appFilePath(std::string_view fileName) {
    const HttpRoute *route = app->host && app->host->defaultRoute ? app->host->defaultRoute : app->route;
    std::string home = route ? route->home : std::string(".");
    return ruxJoinPath(home, fileName);
}

bool writeJsonFile(const Json &tree, const std::string &path, int flags) {
    // A rename would replace a read-only file as long as its directory is
    // writable; the file's own permission decides instead.
    bool refused = ruxPathExists(path, RUX_PATH_EXISTS) && !ruxPathExists(path, RUX_PATH_WRITABLE);
    int newMode = ruxGetJsonObj(tree, "http.auth.users") ? 0600 : 0644;
    if (refused || ruxSaveJson(tree, path, flags, newMode) < 0) {
        raiseError("Cannot save %s: %s", path.c_str(), strerror(refused ? EACCES : errno));
        return false;
    }
    return true;
}

bool saveJsonFile(const Json &tree, std::string_view fileName, int flags) {
    if (app->noupdate) return true;
    return writeJsonFile(tree, appFilePath(fileName), flags | JSON_PRETTY);
}

