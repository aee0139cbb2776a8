// The names of this machine's platforms.
#include "compile/platform_names.h"

#include <sys/utsname.h>

#include "rux/strings.h"

namespace {

// "os-arch" of this machine.
std::string machinePlatform() {
    struct utsname info {};
    // A failed uname still yields a name of the usual shape, so defaultPlatformName returns
    // "unknown-unknown-debug" and has no error path.
    if (uname(&info) < 0) return "unknown-unknown";
    return slower(info.sysname) + "-" + platformArch(info.machine);
}

}  // namespace

std::string platformArch(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return "x64";
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
        return "x86";
    }
    // A prefix test, so "armv6l" and "armv7l" share one name; the 64-bit names have already
    // returned above.
    if (sstarts(machine, "armv")) return "arm";
    return std::string(machine);
}

std::string defaultPlatformName() {
    return machinePlatform() + "-debug";
}
