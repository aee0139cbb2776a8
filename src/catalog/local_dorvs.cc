// The local package list.
#include "catalog/local_dorvs.h"

#include <algorithm>
#include <vector>

#include "state/app_state.h"
#include "rux/paths.h"
#include "setup/config_files.h"

namespace {

// A package provides templates when a keyword begins with "quor" or its name
// begins with "quor-"; the framework package itself ("quor") is never listed.
bool providesTemplates(const Json &package) {
    Text name = ruxGetJson(package, "name");
    if (smatch(name, "quor")) return false;
    if (name && sstarts(*name, "quor-")) return true;
    const Json *keywords = ruxGetJsonObj(package, "keywords");
    if (!keywords || keywords->type != JsonType::Array) return false;
    // Elements that are objects are skipped because the prefix test needs a plain value. An empty
    // array gives false.
    return std::any_of(keywords->children.begin(), keywords->children.end(),
                       [](const Json &word) { return word.type != JsonType::Object && sstarts(word.value, "quor"); });
}

// The newest version directory of a package directory, or null.
Text newestVersion(const std::string &dir) {
    std::vector<std::string> versions = ruxGetPathFiles(dir, RUX_FILES_RELATIVE);
    if (versions.empty()) return std::nullopt;
    // The comparator puts the preferred version first, so the front element is the answer after
    // sorting. Only its base name goes back, because the caller joins it to the entry path itself.
    std::sort(versions.begin(), versions.end(),
              [](const std::string &a, const std::string &b) { return compareVersionDirs(a, b) < 0; });
    return ruxGetPathBase(versions.front());
}

}  // namespace

// Each path is cut to its last component and split at the dash. Different heads decide in reverse
// text order. With equal heads the name without a dash goes first, so "1.2.0" against "1.2.0-beta"
// gives -1. Two dashed names with equal heads compare by tail, again reversed, so "1.2.0-rc"
// precedes "1.2.0-beta".
int compareVersionDirs(const std::string &a, const std::string &b) {
    std::string baseA = ruxGetPathBase(a), baseB = ruxGetPathBase(b);
    if (baseA == baseB) return 0;
    std::string tailA, tailB;
    std::string headA = ssplit(baseA, "-", &tailA), headB = ssplit(baseB, "-", &tailB);
    if (headA != headB) return -scmp(headA, headB);
    bool dashA = baseA.find('-') != std::string::npos, dashB = baseB.find('-') != std::string::npos;
    if (dashA != dashB) return dashA ? 1 : -1;
    return -scmp(tailA, tailB);
}

Text listLocalDorvs(std::vector<std::string> *problems) {
    if (!app->dorvsCacheDir) return std::nullopt;
    std::vector<std::string> lines;
    for (const std::string &entry : ruxGlobPathFiles(*app->dorvsCacheDir, "*/*", 0)) {
        std::string version;
        std::string head = ssplit(entry, "#", &version);
        // An entry such as "acme/blog#1.2.0" names its version; one without it needs a search of
        // its version directories.
        if (version.empty()) {
            Text newest = newestVersion(head);
            if (!newest) {
                problems->push_back(sfmt("Cannot find dorv: %s", head.c_str()));
                continue;
            }
            version = *newest;
        }
        std::string path = ruxJoinPaths({entry, version, "package.json"});
        if (!ruxPathExists(path, RUX_PATH_READABLE)) {
            // A "name#version" entry may hold its description directly.
            path = ruxJoinPath(entry, "package.json");
            if (entry.find('#') == std::string::npos || !ruxPathExists(path, RUX_PATH_READABLE)) continue;
        }
        std::string error;
        auto package = loadJsonFile(path, &error);
        // A file that fails to load is reported, while a package that loads but offers no
        // templates is dropped silently.
        if (!package) problems->push_back(error);
        if (!package || !providesTemplates(*package)) continue;
        Text name = ruxGetJson(*package, "name"), description = ruxGetJson(*package, "description");
        // Without a name the line shows the last component of head, so "blog#1.2.0" appears as
        // "blog". The temporary behind c_str() lives until the full expression ends, which covers
        // the sfmt call.
        lines.push_back(sfmt("%24s: %s", name ? name->c_str() : ruxGetPathBase(head).c_str(),
                             description ? description->c_str() : ""));
    }
    return sjoinList(lines, "\n");
}
