// Platform names, platform files and what a selected platform changes in a
// route's build.
#include "compile/platform_file.h"

#include <algorithm>
#include <cstdlib>

#include "compile/platform_names.h"
#include "http/route.h"
#include "quor/route.h"
#include "rux/files.h"
#include "rux/json.h"
#include "rux/paths.h"
#include "rux/process.h"
#include "rux/runtime.h"

namespace {

// Resolves a platform name such as "linux-x64-debug" to a compiler, flags and directories, and
// puts these into a route. findBuildPlatform splits the name, looks for the os-arch file in the
// directories of platformDirs, has readPlatformFile fill the record, and completeFile supplies
// what is left out. The native platform can do without a file, while another one needs a file and
// an installed compiler. Nothing is cached, so each call looks at the environment and the
// directories afresh. applyPlatformToRoute comes last and works on the resolved platform.
const char *const kProfiles[] = {"debug", "release"};

// The multiarch triplet of an arch whose platform file names none.
std::string defaultTriplet(const std::string &arch) {
    if (arch == "x64") return "x86_64-linux-gnu";
    if (arch == "arm64") return "aarch64-linux-gnu";
    if (arch == "arm") return "arm-linux-gnueabihf";
    if (arch == "x86") return "i386-linux-gnu";
    // An arch not listed above has no triplet, and completeFile then leaves out the triplet
    // directories.
    return "";
}

// The installed tree (or build tree) the executable belongs to.
std::string toolRoot() {
    return ruxGetPathParent(ruxGetAppDir());
}

// A member that is a list of words, or one text of blank-separated words.
std::vector<std::string> words(const Json &tree, const char *key) {
    std::vector<std::string> list;
    const Json *node = ruxGetJsonObj(tree, key);
    if (!node) return list;
    if (node->type == JsonType::Array) {
        for (const Json &item : node->children) {
            if (!item.value.empty()) list.push_back(item.value);
        }
    } else {
        list = ssplitAll(node->value, " \t");
    }
    return list;
}

// A missing member and an empty one read the same, so completeFile gives both the default.
std::string text(const Json &tree, const char *key) {
    Text value = ruxGetJson(tree, key);
    return value ? *value : std::string();
}

// "os-arch" of a platform file's name, or "" for a file that is not one.
std::string osArchOfFile(const std::string &path) {
    if (ruxGetPathExt(path) != "json") return "";
    std::string base = ruxReplacePathExt(ruxGetPathBase(path), "");
    std::vector<std::string> parts = ssplitAll(base, "-");
    // "linux-x64.json" gives "linux-x64", while "linux-x64-debug.json" has three parts and gives
    // "".
    return parts.size() == 2 && !parts[0].empty() && !parts[1].empty() ? base : "";
}

// The platform file of an os-arch, or "" when no directory has one.
std::string platformFileFor(const std::string &osArch) {
    // The first directory that has the file wins, so a file in a QUOR_PLATFORMS directory takes
    // the place of the installed one.
    for (const std::string &dir : platformDirs()) {
        std::string path = ruxJoinPath(dir, osArch + ".json");
        if (ruxPathExists(path, RUX_PATH_READABLE)) return path;
    }
    return "";
}

// The file's defaults for what it leaves out.
void completeFile(PlatformFile *file) {
    // The triplet is settled first because the library directories below are built from it.
    if (file->triplet.empty()) file->triplet = defaultTriplet(file->arch);
    if (file->debianArch.empty()) {
        // x64 becomes "amd64" and arm becomes "armhf"; other names, such as arm64, are kept.
        file->debianArch = file->arch == "x64" ? "amd64" : file->arch == "arm" ? "armhf" : file->arch;
    }
    if (file->libraryDirs.empty()) {
        // For x64 without a sysroot this lists /usr/lib/x86_64-linux-gnu, /lib/x86_64-linux-gnu,
        // /usr/lib and /lib. Directories named in the file are used as written, without the
        // sysroot in front.
        std::string root = file->sysroot;
        if (!file->triplet.empty()) {
            file->libraryDirs.push_back(root + "/usr/lib/" + file->triplet);
            file->libraryDirs.push_back(root + "/lib/" + file->triplet);
        }
        file->libraryDirs.push_back(root + "/usr/lib");
        file->libraryDirs.push_back(root + "/lib");
    }
    std::string runtime = file->runtimeDir.empty()
                              ? "lib/quor/static/" + file->os + "-" + file->arch
                              : file->runtimeDir;
    file->runtimeDir = ruxNormalizePath(ruxJoinPath(toolRoot(), runtime));
}

std::string knownList() {
    return sjoinList(knownPlatforms(), ", ");
}

}  // namespace

std::vector<std::string> platformDirs() {
    std::vector<std::string> dirs;
    if (const char *extra = getenv("QUOR_PLATFORMS")) {
        for (const std::string &dir : ssplitAll(extra, ":")) {
            if (!dir.empty()) dirs.push_back(dir);
        }
    }
    std::string beside = ruxNormalizePath(ruxJoinPath(toolRoot(), "share/quor/platforms"));
    if (ruxIsDir(beside)) {
        dirs.push_back(beside);
    } else {
#ifdef QUOR_SOURCE_DIR
        dirs.push_back(QUOR_SOURCE_DIR "/share/platforms");
#else
        // Added even though it is not a directory, so that the message of findBuildPlatform can
        // name where a file was looked for.
        dirs.push_back(beside);
#endif
    }
    return dirs;
}

std::string nativeOsArch() {
    std::string name = defaultPlatformName();
    // Cuts off the profile: "linux-x64-debug" gives "linux-x64".
    return name.substr(0, name.rfind('-'));
}

std::vector<std::string> knownPlatforms() {
    std::vector<std::string> osArches = {nativeOsArch()};
    for (const std::string &dir : platformDirs()) {
        for (const std::string &file : ruxGetPathFiles(dir, RUX_FILES_NO_DIRS)) {
            std::string osArch = osArchOfFile(file);
            if (!osArch.empty()) osArches.push_back(osArch);
        }
    }
    // unique drops only neighbouring duplicates, so the sort must come first. Duplicates arise
    // when the native pair also has a file, or when two directories hold the same one.
    std::sort(osArches.begin(), osArches.end());
    osArches.erase(std::unique(osArches.begin(), osArches.end()), osArches.end());
    std::vector<std::string> names;
    for (const std::string &osArch : osArches) {
        for (const char *profile : kProfiles) names.push_back(osArch + "-" + profile);
    }
    return names;
}

bool readPlatformFile(const std::string &path, PlatformFile *file, std::string *error) {
    std::optional<std::string> content = ruxReadPathContents(path);
    if (!content) {
        *error = sfmt("Cannot read %s", path.c_str());
        return false;
    }
    std::string why;
    std::optional<Json> tree = ruxParseJsonEx(*content, &why);
    if (!tree || tree->type != JsonType::Object) {
        *error = sfmt("Bad platform file %s: %s", path.c_str(),
                      tree ? "it must hold an object" : why.c_str());
        return false;
    }
    // The os and arch come from the file's name, not its content; a name that is not os-arch
    // leaves both empty.
    std::string osArch = osArchOfFile(path);
    size_t dash = osArch.find('-');
    file->os = osArch.substr(0, dash);
    file->arch = dash == std::string::npos ? "" : osArch.substr(dash + 1);
    file->path = path;
    file->cc = text(*tree, "cc");
    file->cflags = words(*tree, "cflags");
    file->triplet = text(*tree, "triplet");
    file->sysroot = text(*tree, "sysroot");
    file->debianArch = text(*tree, "debian");
    file->libraryDirs = words(*tree, "libraries");
    file->runtimeDir = text(*tree, "runtime");
    file->runner = words(*tree, "run");
    // This must follow the reads above, as it fills only the members still empty and resolves the
    // runtime directory against the tool's root.
    completeFile(file);
    return true;
}

// On failure the name, profile and native flag may already be set, so the platform is usable only
// after a true result.
bool findBuildPlatform(const std::string &name, BuildPlatform *platform, std::string *error) {
    std::vector<std::string> parts = ssplitAll(name, "-");
    // Three parts, none empty: exactly two dashes, and three pieces between them.
    bool wellFormed = parts.size() == 3 && std::count(name.begin(), name.end(), '-') == 2 &&
                      (parts[2] == kProfiles[0] || parts[2] == kProfiles[1]);
    if (!wellFormed) {
        *error = sfmt("Bad platform \"%s\": name it os-arch-profile, with the profile debug or "
                      "release; the known platforms are %s",
                      name.c_str(), knownList().c_str());
        return false;
    }
    std::string osArch = parts[0] + "-" + parts[1];
    platform->name = name;
    platform->profile = parts[2];
    platform->native = osArch == nativeOsArch();
    std::string path = platformFileFor(osArch);
    if (path.empty()) {
        if (!platform->native) {
            *error = sfmt("Cannot find platform: \"%s\": there is no platform file %s.json in %s; "
                          "the known platforms are %s",
                          name.c_str(), osArch.c_str(), sjoinList(platformDirs(), ", ").c_str(),
                          knownList().c_str());
            return false;
        }
        // Starts from an empty record, so nothing from an earlier use of the same object remains.
        platform->file = PlatformFile{};
        platform->file.os = parts[0];
        platform->file.arch = parts[1];
        completeFile(&platform->file);
        return true;
    }
    if (!readPlatformFile(path, &platform->file, error)) return false;
    // The file's compiler matters only for another platform: applyPlatformToRoute does not set CC
    // for the native one, so there it is neither required nor looked up.
    if (!platform->native) {
        if (platform->file.cc.empty()) {
            *error = sfmt("Cannot find platform: \"%s\": its platform file %s names no compiler (cc)",
                          name.c_str(), path.c_str());
            return false;
        }
        auto cmd = ruxCreateCmd();
        if (!ruxFindProgram(*cmd, platform->file.cc, nullptr)) {
            *error = sfmt("Cannot find platform: \"%s\": its compiler %s is not installed",
                          name.c_str(), platform->file.cc.c_str());
            return false;
        }
    }
    return true;
}

// Apply this once per route, because it adds to what it finds: a second call would repeat the
// flags and turn a cache "c/linux-arm64-debug" into "c/linux-arm64-debug/linux-arm64-debug".
void applyPlatformToRoute(const BuildPlatform &platform, HttpRoute *route) {
    if (!route) return;
    if (route->quorRoute) {
        QuorRoute &quor = *route->quorRoute;
        if (!platform.native) {
            quor.environment["CC"] = platform.file.cc;
            quor.debugCompiler.reset();
        }
        // Flags apply to the native platform too. They go before the route's own, so with "-O2"
        // here and "-O0" there the result is "-O2 -O0", of which gcc and clang follow the last.
        if (!platform.file.cflags.empty()) {
            std::string flags = sjoinList(platform.file.cflags, " ");
            std::string &own = quor.environment["CFLAGS"];
            own = own.empty() ? flags : flags + " " + own;
        }
    }
    if (!platform.native) {
        auto cache = route->dirs.find("CACHE");
        // A directory per platform name keeps modules built for different platforms and profiles
        // apart; compileStatic also puts the executable of another platform there. A route without
        // a CACHE entry is left as it is.
        if (cache != route->dirs.end()) cache->second = ruxJoinPath(cache->second, platform.name);
    }
}
