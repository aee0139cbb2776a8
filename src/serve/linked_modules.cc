// The module provider and start-up sources of a static build's executable.
#include "serve/linked_modules.h"

#include <algorithm>

#include "cli/options.h"
#include "compile/build_source.h"
#include "http/host.h"
#include "http/route.h"
#include "quor/handler.h"
#include "rux/module.h"
#include "rux/paths.h"

namespace {

// Serves modules that are linked into the executable instead of building them. Registering a table
// switches this on: while the pointer is null, the handler's settings are left alone; otherwise
// they receive a provider that looks up entry names and a function that picks start-up sources
// from the table. Registration must therefore come before the settings are prepared.
const ServeLinkedSource *linkedSources = nullptr;

// The home that the table's paths are relative to: the application's, the
// home of the host's default route.
std::string applicationHome(const HttpRoute *route) {
    if (route->host && route->host->defaultRoute) return route->host->defaultRoute->home;
    return route->home;
}

bool provideLinked(HttpRoute *route, const std::string &source, QuorSourceKind kind,
                   QuorModuleRef *module, std::string *error) {
    SourceNames names = sourceNames(route, source, kind);
    std::string entry = initializerName(names.appName, source, names.cacheName, kind);
    if (!ruxIsLinkedModule(entry)) {
        *error = sfmt("%s is not linked into this executable", ruxGetRelPath(source).c_str());
        return false;
    }
    // There is no module file to load, so the path is emptied and the entry name alone identifies
    // the module.
    module->path.clear();
    module->entry = entry;
    return true;
}

// The linked controllers of the route's controllers directory, and the
// application source when it is the route's.
std::vector<std::pair<std::string, QuorSourceKind>> startSources(HttpRoute *route) {
    std::vector<std::pair<std::string, QuorSourceKind>> sources;
    std::string home = applicationHome(route);
    Text controllers = httpGetDir(route, "CONTROLLERS");
    Text src = httpGetDir(route, "SRC");
    // The first test covers a run without a table, the second stops at the closing null path.
    for (const ServeLinkedSource *linked = linkedSources; linked && linked->path; ++linked) {
        std::string path = ruxNormalizePath(ruxJoinPath(home, linked->path));
        auto kind = static_cast<QuorSourceKind>(linked->kind);
        // Only direct children of the directory count: a source in a subdirectory has a different
        // parent and is passed over. Both sides are normalized so that different spellings of one
        // path compare equal.
        if (kind == QuorSourceKind::Controller && controllers &&
            ruxGetPathParent(path) == ruxNormalizePath(*controllers)) {
            sources.emplace_back(path, QuorSourceKind::Controller);
        } else if (kind == QuorSourceKind::App && src &&
                   path == ruxNormalizePath(ruxJoinPath(*src, "app.c"))) {
            sources.emplace_back(path, QuorSourceKind::App);
        }
    }
    return sources;
}

}  // namespace

void serveLinkSources(const ServeLinkedSource *table) {
    linkedSources = table;
}

bool serveUseLinkedModules(QuorServeSettings &settings) {
    if (!linkedSources) return false;
    settings.provider = provideLinked;
    settings.startSources = startSources;
    settings.needsSources = false;
    return true;
}

std::vector<std::string> linkedServeWords(const std::vector<std::string> &args) {
    std::vector<std::string> words = {"--optimize"};
    std::vector<std::string> valued = valueOptionNames();
    size_t i = 0;
    // Leading options end at the first word without a dash; a lone "-" ends them too.
    while (i < args.size() && args[i].size() > 1 && args[i][0] == '-') {
        std::string name = args[i].substr(args[i][1] == '-' ? 2 : 1);
        words.push_back(args[i++]);
        // The value has to move along with its option, or it would be taken for the first address.
        // If "log" takes a value, "--log x 8080" becomes "--optimize --log x serve 8080".
        if (std::find(valued.begin(), valued.end(), name) != valued.end() && i < args.size())
            words.push_back(args[i++]);
    }
    words.push_back("serve");
    words.insert(words.end(), args.begin() + i, args.end());
    return words;
}
