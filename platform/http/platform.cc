// Platform names of this machine and the service's platform selection.
#include "http/platform.h"

#include <sys/utsname.h>

#include <algorithm>

#include "http/service.h"
#include "rux/paths.h"
#include "rux/runtime.h"

namespace {

// "os-arch" of this machine.
std::string machinePlatform() {
    struct utsname info {};
    // A failed uname still yields a name of the usual two-part shape, so callers need no error
    // path.
    if (uname(&info) < 0) return "unknown-unknown";
    return slower(info.sysname) + "-" + httpPlatformArch(info.machine);
}

}  // namespace

std::string httpPlatformArch(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return "x64";
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
        return "x86";
    }
    if (sstarts(machine, "armv")) return "arm";
    // An unlisted machine passes through unchanged: "riscv64" on Linux gives
    // "linux-riscv64-debug".
    return std::string(machine);
}

std::string httpGetDefaultPlatform() {
    return machinePlatform() + "-debug";
}

std::vector<std::string> httpGetPlatforms() {
    std::string machine = machinePlatform();
    return {machine + "-debug", machine + "-release"};
}

int httpSetPlatformDir(const Text &name) {
    HttpService *http = httpGetHttp();
    if (!http) return -1;
    // A null name takes the service's own default, which must pass the same check as a given name.
    std::string wanted = name ? *name : http->defaultPlatform;
    std::vector<std::string> known = httpGetPlatforms();
    if (std::find(known.begin(), known.end(), wanted) == known.end()) {
        // A failed selection also drops the earlier one, so name and directory never disagree.
        http->platform = std::nullopt;
        http->platformDir.clear();
        return -1;
    }
    http->platform = wanted;
    // The directory does not depend on the profile: debug and release both get the parent of the
    // application directory.
    http->platformDir = ruxGetPathParent(ruxGetAppDir());
    return 0;
}
