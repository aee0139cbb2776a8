// Form login in a real browser: the blog example, with its login pages from
// `quor generate auth`, is served on a free loopback port, and headless
// Chromium (tests/browser/login_blog.js, through Playwright) is sent to the
// login page, fails once, logs in, comes back to the form, publishes a post
// and sees the flash message, logs out and is sent to the login page again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/browser_tools.h"
#include "support/quor_run.h"
#include "support/serve_process.h"

namespace {

TEST(LoginBrowser, LogInPublishAndLogOutInChromium) {
    BrowserTools tools;
    ASSERT_NO_FATAL_FAILURE(findBrowserTools(&tools));

    TempDir dir, home;
    std::string app = dir.join("blog");
    std::filesystem::copy(std::string(QUOR_SOURCE_DIR) + "/examples/blog", app,
                          std::filesystem::copy_options::recursive);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"generate", "auth"}, {"migrate"}, {"compile"}}) {
        QuorResult r = runQuor(app, args, home.path);
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
    }
    QuorResult user = runQuor(app, {"user", "add", "demo", "-", "author"}, home.path, {},
                              "demo-pw\ndemo-pw\n");
    ASSERT_EQ(user.status, 0) << user.out << user.err;

    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app, home.path, dir.path, {"serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/login")) << server.out() << server.err();

    std::string shots = std::string(QUOR_BUILD_DIR) + "/browser-shots";
    std::filesystem::create_directories(shots);
    QuorResult browser = runQuorWith(
        tools.node, app,
        {std::string(QUOR_SOURCE_DIR) + "/tests/browser/login_blog.js",
         "http://127.0.0.1:" + std::to_string(port) + "/", "demo", "demo-pw", shots},
        home.path, {{"QUOR_PLAYWRIGHT", tools.playwright}}, "", nullptr);
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err << server.err();
    EXPECT_NE(browser.out.find("login steps passed"), std::string::npos) << browser.out;
    EXPECT_EQ(access((shots + "/login.png").c_str(), R_OK), 0);
    EXPECT_EQ(server.interrupt(), 0) << server.err();
}

}  // namespace
