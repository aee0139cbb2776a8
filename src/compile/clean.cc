// Emptying route caches.
#include "compile/clean.h"

#include "state/app_state.h"
#include "state/output.h"
#include "http/route.h"
#include "rux/paths.h"

// Does nothing, not even the closing notice, once the application has an error. Otherwise it lists
// each selected route's cache and removes the entries one by one, so the cache directory itself
// stays.
void cleanRoutes(const std::vector<std::string> &) {
    if (app->error) return;
    if (app->selectedRoutes) {
        for (const HttpRoute *route : *app->selectedRoutes) {
            Text cache = httpGetDir(route, "CACHE");
            if (!cache || !ruxPathExists(*cache, RUX_PATH_READABLE)) continue;
            std::vector<std::string> entries = ruxGetPathFiles(*cache, RUX_FILES_RELATIVE);
            // A cache with no entries gets no heading.
            if (!entries.empty()) emitNotice("Clean", "%s", ruxGetRelPath(*cache).c_str());
            for (const auto &entry : entries) {
                std::string path = ruxJoinPath(*cache, entry);
                // The listing was taken before the removals, so an entry gone since then is passed
                // over without a notice.
                if (!ruxPathExists(path, RUX_PATH_READABLE)) continue;
                emitNotice("Clean", "%s", ruxGetRelPath(path).c_str());
                ruxRemovePath(path);
            }
        }
    }
    // Also printed when no routes are selected or every cache was already empty.
    emitNotice("Clean", "Complete");
}
