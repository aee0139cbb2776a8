// Target platforms: "os-arch-profile" names such as "linux-x64-debug". The
// platforms known here are this machine's operating system and architecture
// with the profiles "debug" and "release"; modules are built for the selected
// one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rux/strings.h"

/// The architecture part of a platform name for a machine name as uname gives
/// it: "x86_64" is "x64", "aarch64" is "arm64", "i686" is "x86", "armv7l" is
/// "arm"; other names are kept.
std::string httpPlatformArch(std::string_view machine);

/// This machine's platform with the "debug" profile, e.g. "linux-x64-debug".
std::string httpGetDefaultPlatform();

/// The platforms this machine can build for, the default first.
std::vector<std::string> httpGetPlatforms();

/// Selects the service's platform: `name`, or the default platform when null.
/// The service's selected platform becomes that name and its directory the
/// installed tree of the running executable; when the name is unknown both
/// are cleared. Negative when the platform is unknown or there is no service.
int httpSetPlatformDir(const Text &name);
