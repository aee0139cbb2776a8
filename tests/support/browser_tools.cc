// Finding the browser tests' tools on PATH and in the build directory.
#include "support/browser_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// An executable found on PATH, or empty.
std::string onPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    // Only an unset PATH takes the fallback; a PATH set to nothing is one empty entry.
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound includes the size so that an empty last entry counts too: for "/bin:" the second
    // pass starts at 5, the size, and gives "", which is searched as ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

}  // namespace

// Returns void because the ASSERT macros leave with a plain return. Chromium is only checked for;
// its path is not kept.
void findBrowserTools(BrowserTools *tools) {
    tools->node = onPath("node");
    ASSERT_FALSE(tools->node.empty()) << "node is not on PATH (Debian package nodejs)";
    ASSERT_FALSE(onPath("chromium").empty()) << "chromium is not on PATH (Debian package chromium)";
    tools->playwright = std::string(QUOR_BUILD_DIR) + "/browser/node_modules/playwright-core";
    ASSERT_EQ(access(tools->playwright.c_str(), R_OK), 0)
        << tools->playwright << " is missing: the browser_npm_ci test installs it";
}
