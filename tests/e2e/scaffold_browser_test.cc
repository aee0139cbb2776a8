// A scaffold in a real browser: a freshly generated "post" resource is
// compiled and served on a free loopback port, and headless Chromium
// (tests/browser/scaffold_crud.js, through Playwright) creates two posts,
// edits one and deletes one, checking the list after each step, then does
// the same without JavaScript, then checks a narrow window and paging.
// Afterwards the database holds exactly what was typed. Screenshots of the list and edit pages are kept in the build
// directory (browser-shots/). Runs on both embedded providers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "qel/database.h"
#include "rux/json.h"
#include "support/generate_app.h"
#include "support/browser_tools.h"
#include "support/quor_run.h"
#include "support/serve_process.h"

namespace {

// Ten kilobytes of text a form must carry unchanged: a leading line break,
// quotes, markup, "=", "&", non-ASCII letters and line breaks.
std::string longBody() {
    std::string body = "\n";
    for (int i = 0; body.size() < 10240; i++) {
        body += "Line " + std::to_string(i) +
                ": \xc3\x9cn\xc3\xaf""c\xc3\xb8""d\xc3\xa9 \xe2\x80\x9cquotes\xe2\x80\x9d 'single' "
                "\"double\" <script>alert(1)</script> a=b&c=d; \xe2\x82\xac\n";
    }
    return body;
}

class ScaffoldBrowser : public ::testing::TestWithParam<std::string> {};

TEST_P(ScaffoldBrowser, CreateEditAndDeleteInChromium) {
    const std::string provider = GetParam();
    BrowserTools tools;
    ASSERT_NO_FATAL_FAILURE(findBrowserTools(&tools));

    GenerateApp app;
    app.write("quor.json", "{ quor: { database: '" + provider + "://db/app." + provider + "' } }");
    QuorResult r = app.quor(
        {"generate", "scaffold", "post", "title:string", "body:text", "views:int",
         "published:date", "draft:bool"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = app.quor({"compile"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");  // the generated pages compile without warnings

    const std::string title = "He said \"hi\" & <script>alert(1)</script> a=b \xe2\x80\x93 caf\xc3\xa9";
    const std::string edited = "Edited: <b>bold</b> & x=y 'quoted' \xc3\xbcn\xc3\xaf";
    const std::string body = longBody();
    Json values = jsonObject();
    ruxSetJsonObj(values, "first", jsonString("First post"));
    ruxSetJsonObj(values, "title", jsonString(title));
    ruxSetJsonObj(values, "editedTitle", jsonString(edited));
    ruxSetJsonObj(values, "body", jsonString(body));
    app.root.write("values.json", ruxJsonToString(values, 0));

    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path(), app.home.path, app.root.path,
                        {"serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/post/list")) << server.out() << server.err();

    std::string shots = std::string(QUOR_BUILD_DIR) + "/browser-shots";
    QuorResult browser = runQuorWith(
        tools.node, app.path(),
        {std::string(QUOR_SOURCE_DIR) + "/tests/browser/scaffold_crud.js",
         "http://127.0.0.1:" + std::to_string(port) + "/post/", app.root.join("values.json"), shots,
         provider},
        app.home.path, {{"QUOR_PLAYWRIGHT", tools.playwright}}, "", nullptr);
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err << server.err();
    EXPECT_NE(browser.out.find(provider + ": browser steps passed"), std::string::npos)
        << browser.out;
    EXPECT_EQ(server.interrupt(), 0) << server.err();

    // What the browsers left: the second post as edited, every byte as
    // typed, and the 26 made for paging.
    OpenDatabase db = openDatabase(app.path("db/app." + provider), provider);
    ASSERT_TRUE(db);
    TableView post = readTable(db.get(), "post");
    EXPECT_EQ(post.columns, (std::vector<std::string>{"id", "title", "body", "views", "published",
                                                      "draft"}));
    ASSERT_EQ(post.rows.size(), 27u);
    EXPECT_EQ(post.rows[26][1], "Paged 26");
    EXPECT_EQ(post.rows[0][0], "2");
    EXPECT_EQ(post.rows[0][1], edited);
    EXPECT_EQ(post.rows[0][2], body);
    EXPECT_EQ(post.rows[0][3], "42");
    EXPECT_EQ(post.rows[0][4], "2026-12-20");
    EXPECT_EQ(post.rows[0][5], "0");
    for (const char *shot : {"-list.png", "-edit.png", "-narrow.png"}) {
        EXPECT_EQ(access((shots + "/" + provider + shot).c_str(), R_OK), 0) << shot;
    }
}

// The blog example served in development (in the suite of the browser
// tests, which waits for Playwright): a post published in one browser
// appears on the other's open home page through the event stream, and a
// saved edit of that page makes it reload by itself: the reload begins
// within the compile time and 100 ms (tests/browser/live_updates.js).
TEST(LiveScaffoldBrowser, PostsAppearAndSavedPagesReloadWithoutTheReader) {
    BrowserTools tools;
    ASSERT_NO_FATAL_FAILURE(findBrowserTools(&tools));

    TempDir dir, home;
    std::string app = dir.join("blog");
    std::filesystem::copy(std::string(QUOR_SOURCE_DIR) + "/examples/blog", app,
                          std::filesystem::copy_options::recursive);
    QuorResult r = runQuor(app, {"generate", "auth"}, home.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = runQuor(app, {"migrate"}, home.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = runQuor(app, {"user", "add", "demo", "demo-pw", "author"}, home.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = runQuor(app, {"compile"}, home.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app, home.path, dir.path, {"serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/style.css")) << server.out() << server.err();
    QuorResult browser = runQuorWith(
        tools.node, app,
        {std::string(QUOR_SOURCE_DIR) + "/tests/browser/live_updates.js",
         "http://127.0.0.1:" + std::to_string(port), app + "/dist/index.quor",
         std::string(QUOR_BUILD_DIR) + "/browser-shots"},
        home.path, {{"QUOR_PLAYWRIGHT", tools.playwright}}, "", nullptr);
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err << server.err();
    EXPECT_NE(browser.out.find("live steps passed"), std::string::npos) << browser.out;
    int reloaded = -1, compiled = -1;
    size_t at = browser.out.find("RELOAD ");
    ASSERT_NE(at, std::string::npos) << browser.out;
    ASSERT_EQ(sscanf(browser.out.c_str() + at, "RELOAD %d COMPILE %d", &reloaded, &compiled), 2);
    std::cout << browser.out;
    EXPECT_LE(reloaded, compiled + 100) << browser.out;
    EXPECT_EQ(server.interrupt(), 0) << server.err();
}

// A scaffold named "event" (its model Event, one of the browser's own names)
// leaves the browser's names alone on its pages, and its scripts still run.
TEST(EventScaffoldBrowser, KeepsTheBrowsersOwnNames) {
    BrowserTools tools;
    ASSERT_NO_FATAL_FAILURE(findBrowserTools(&tools));

    GenerateApp app;
    app.write("quor.json", "{ quor: { database: 'sdb://db/app.sdb' } }");
    QuorResult r = app.quor({"generate", "scaffold", "event", "title:string", "count:int"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(app.read("dist/event/Event.js").find("var Event"), std::string::npos);
    r = app.quor({"compile"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path(), app.home.path, app.root.path,
                        {"serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/event/list")) << server.out() << server.err();
    QuorResult browser = runQuorWith(
        tools.node, app.path(),
        {std::string(QUOR_SOURCE_DIR) + "/tests/browser/scaffold_globals.js",
         "http://127.0.0.1:" + std::to_string(port) + "/event/", "event"},
        app.home.path, {{"QUOR_PLAYWRIGHT", tools.playwright}}, "", nullptr);
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err << server.err();
    EXPECT_NE(browser.out.find("event: browser steps passed"), std::string::npos) << browser.out;
    EXPECT_EQ(server.interrupt(), 0) << server.err();
}

INSTANTIATE_TEST_SUITE_P(Providers, ScaffoldBrowser, ::testing::Values("mdb", "sdb"),
                         [](const auto &info) { return info.param; });

}  // namespace
