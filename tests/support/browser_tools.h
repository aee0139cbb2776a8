// What the browser tests run: Node.js, Debian's Chromium and the Playwright
// that the browser_npm_ci test installs into the build directory.
#pragma once

#include <string>

struct BrowserTools {
    std::string node;        // the node executable
    std::string playwright;  // the playwright-core directory (QUOR_PLAYWRIGHT)
};

/// Finds the tools; a missing one fails the calling test with the package
/// that provides it. Call it as ASSERT_NO_FATAL_FAILURE(findBrowserTools(&tools)).
void findBrowserTools(BrowserTools *tools);
