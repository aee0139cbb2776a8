// Build platforms. A platform is named "os-arch-profile" ("linux-arm64-release"):
// the profile is "debug" (modules with symbols) or "release" (optimized), and
// each os-arch is described by a platform file, "<os>-<arch>.json", that the
// tool ships in share/quor/platforms beside its own directory: the C compiler
// of a cross build, its flags, the target's multiarch triplet or sysroot, and
// where the target's libraries and the tool's static platform archive are.
// This machine's own os-arch is known without a file and builds with the
// route's compiler.
#pragma once

#include <string>
#include <vector>

struct HttpRoute;

/// One os-arch as its platform file describes it.
struct PlatformFile {
    std::string os;    // "linux"
    std::string arch;  // "x64", "arm64", "arm"
    std::string path;  // the file; empty for this machine's platform without one
    std::string cc;    // the C compiler of a cross build ("aarch64-linux-gnu-gcc")
    std::vector<std::string> cflags;  // before the route's CFLAGS
    std::string triplet;              // multiarch triplet ("aarch64-linux-gnu")
    std::string sysroot;              // the target's root; empty: this machine's (multiarch)
    std::string debianArch;           // Debian's name of the arch ("arm64"), for package names
    // Where the target's own libraries are (TLS, database clients, the C
    // library), searched in this order.
    std::vector<std::string> libraryDirs;
    // The directory of the tool's platform libraries for this os-arch (the
    // static archive an executable is linked from).
    std::string runtimeDir;
    // How this machine runs the platform's programs ("qemu-aarch64"); empty
    // when it runs them itself.
    std::vector<std::string> runner;
};

/// A selected platform.
struct BuildPlatform {
    std::string name;     // "linux-arm64-release"
    std::string profile;  // "debug" or "release"
    PlatformFile file;
    bool native = false;  // this machine's os-arch: built with the route's own compiler
    bool named = false;   // selected with --platform, not taken by default
};

/// Where platform files are looked for, first match winning: the directories
/// of QUOR_PLATFORMS (separated by ":"), then share/quor/platforms beside the
/// executable's directory, else the source tree's share/platforms.
std::vector<std::string> platformDirs();

/// This machine's "os-arch" ("linux-x64").
std::string nativeOsArch();

/// Every platform name that can be selected, sorted: each os-arch with a
/// platform file (and this machine's), in both profiles.
std::vector<std::string> knownPlatforms();

/// Finds the platform `name`. False with one line in `error`: a malformed
/// name (listing the known platforms), an os-arch without a platform file, a
/// platform file that does not parse, or a cross compiler that is not
/// installed (named).
bool findBuildPlatform(const std::string &name, BuildPlatform *platform, std::string *error);

/// Reads one platform file. False with the reason in `error`.
bool readPlatformFile(const std::string &path, PlatformFile *file, std::string *error);

/// Builds the route's modules for the platform: a cross platform's compiler
/// (the route's quor.compiler, a development compiler, does not apply), the
/// platform's flags before the route's, and the cache directory of that
/// platform below the route's, so that its modules never mix with this
/// machine's.
void applyPlatformToRoute(const BuildPlatform &platform, HttpRoute *route);
