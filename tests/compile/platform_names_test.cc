// This machine's platform names.
#include "compile/platform_names.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "rux/strings.h"

// Checks the short architecture names and the default platform name built from them, such as
// linux-x64-debug on a 64-bit Linux PC.
TEST(Platform, ArchitectureNames) {
    const std::pair<const char *, const char *> cases[] = {
        {"x86_64", "x64"}, {"amd64", "x64"},  {"aarch64", "arm64"},
        {"i686", "x86"},   {"armv7l", "arm"}, {"riscv64", "riscv64"},
    };
    // A machine name without a short form, here riscv64, comes back unchanged.
    for (auto [machine, arch] : cases) EXPECT_EQ(platformArch(machine), arch) << machine;
}

TEST(Platform, DefaultIsThisMachineWithTheDebugProfile) {
    struct utsname info {};
    ASSERT_EQ(uname(&info), 0);
    std::string name = defaultPlatformName();
    std::vector<std::string> parts = ssplitAll(name, "-");
    // Three parts also means that no part holds a dash itself.
    ASSERT_EQ(parts.size(), 3u) << name;
    EXPECT_EQ(parts[0], slower(parts[0]));
    EXPECT_EQ(parts[2], "debug");
    EXPECT_EQ(name, slower(info.sysname) + "-" + platformArch(info.machine) + "-debug");
}
