// Platform names: "os-arch-profile" such as "linux-x64-debug", and this
// machine's own (platform_file.h finds the platforms a build may target).
#pragma once

#include <string>
#include <string_view>

/// The architecture part of a platform name for a machine name as uname gives
/// it: "x86_64" is "x64", "aarch64" is "arm64", "i686" is "x86", "armv7l" is
/// "arm"; other names are kept.
std::string platformArch(std::string_view machine);

/// This machine's platform with the "debug" profile, e.g. "linux-x64-debug".
std::string defaultPlatformName();
