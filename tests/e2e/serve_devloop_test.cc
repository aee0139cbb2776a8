// The development loop of quor serve end to end: an edited page or
// controller answers anew on the very next request, as does a controller
// that `quor compile` rebuilt in another process; a page that does not
// compile shows the compiler's message in development and a plain page in
// release mode; one request log line per request, none at log level 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

std::string controller(const std::string &text) {
    return "#include \"quor.h\"\n"
           "static void show(QuorRequest *rq) { quorWrite(rq, \"" +
           text +
           "\"); }\n"
           "QUOR_EXPORT int quor_controller_loop_note(HttpRoute *route, RuxModule *module) {\n"
           "    (void) module;\n"
           "    quorDefineAction(route, \"/note/show\", show);\n"
           "    return 0;\n"
           "}\n";
}

/// An application named loop with one controller, a page and a stylesheet.
struct LoopApp {
    LoopApp() {
        // One worker: the 404 page lists what the worker that answers loaded.
        dir.write("loop/quor.json", "{ name: 'loop', http: { server: { workers: 1 } } }");
        dir.write("loop/controllers/note.c", controller("note 1"));
        dir.write("loop/dist/page.quor", "<p>page 1</p>");
        dir.write("loop/dist/style.css", "p {}\n");
        path = dir.join("loop");
    }
    // Saved whole, through a rename, as editors do.
    void save(const std::string &relative, const std::string &text) const {
        dir.write("loop/" + relative + ".new", text);
        std::filesystem::rename(dir.join("loop/" + relative + ".new"), dir.join("loop/" + relative));
    }
    std::string body(int port, const std::string &target) const {
        auto reply = rawHttpGet(port, target);
        return reply ? reply->body : "(no reply)";
    }
    TempDir dir, home;
    std::string path;
};

std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

}  // namespace

TEST(ServeDevelopmentLoop, EditsAnswerOnTheNextRequest) {
    LoopApp app;
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, app.home.path, app.dir.path, {"serve", loopback(port)});
    ASSERT_TRUE(server.ready(port, "/style.css")) << server.out() << server.err();
    EXPECT_EQ(app.body(port, "/note/show"), "note 1");
    EXPECT_EQ(app.body(port, "/page"), "<p>page 1</p>");

    // No retries: the first request after the save must see it.
    app.save("dist/page.quor", "<p>page 2</p>");
    EXPECT_EQ(app.body(port, "/page"), "<p>page 2</p>");
    app.save("controllers/note.c", controller("note 2"));
    EXPECT_EQ(app.body(port, "/note/show"), "note 2");

    // Another terminal rebuilds the controller; the server loads that module.
    app.save("controllers/note.c", controller("note 3"));
    QuorResult compiled = runQuor(app.path, {"compile", "controllers/note.c"}, app.home.path);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    EXPECT_EQ(app.body(port, "/note/show"), "note 3");

    // A build error: the compiler's message, the file and line, escaped.
    app.save("dist/page.quor", "<p>fine</p>\n<% int x = not_declared; %><b>\n");
    auto broken = rawHttpGet(port, "/page");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 500);
    EXPECT_NE(broken->body.find("not_declared"), std::string::npos) << broken->body;
    EXPECT_NE(broken->body.find("page.quor, line 2"), std::string::npos) << broken->body;
    EXPECT_NE(broken->body.find("&lt;p&gt;fine&lt;/p&gt;"), std::string::npos) << broken->body;
    EXPECT_EQ(broken->body.find("<b>"), std::string::npos);
    app.save("controllers/note.c", "not C at all\n");
    auto failed = rawHttpGet(port, "/note/show");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_NE(failed->body.find("note.c"), std::string::npos) << failed->body;

    // A path nothing answers: the routes and the paths loaded so far.
    auto missing = rawHttpGet(port, "/nosuch<x>");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_NE(missing->body.find("Nothing answers <code>/nosuch&lt;x&gt;</code>"), std::string::npos)
        << missing->body;
    EXPECT_NE(missing->body.find("<tr><td>default</td><td>/</td></tr>"), std::string::npos)
        << missing->body;
    EXPECT_EQ(missing->body.find(app.path), std::string::npos) << "no directory shown";
    EXPECT_NE(missing->body.find("<li><a href=\"/page\">/page</a></li>"), std::string::npos)
        << missing->body;

    EXPECT_EQ(server.interrupt(), 0);
    // One request log line for each request (the probe's among them).
    std::regex line(R"(127\.0\.0\.1 - - \[[^\n]*\] "GET /[a-z/.]* HTTP/1\.1" [0-9]{3} [0-9]+ "-" "-" [0-9]+)");
    std::string out = server.out();
    auto lines = std::distance(std::sregex_iterator(out.begin(), out.end(), line),
                               std::sregex_iterator());
    EXPECT_GE(lines, 8) << out;
    EXPECT_EQ(out.find("<p>"), std::string::npos) << "the log holds no response";
}

TEST(ServeDevelopmentLoop, ReleaseModeLoadsOnceAndKeepsDetailsInTheLog) {
    LoopApp app;
    app.dir.write("loop/dist/broken.quor", "<% int x = not_declared; %>");
    QuorResult mode = runQuor(app.path, {"mode", "release"}, app.home.path);
    ASSERT_EQ(mode.status, 0) << mode.out << mode.err;
    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(app.path, app.home.path, app.dir.path,
                        {"--log", "stdout:0", "serve", loopback(port)});
    ASSERT_TRUE(server.ready(port, "/style.css")) << server.out() << server.err();
    EXPECT_EQ(app.body(port, "/note/show"), "note 1");
    app.save("controllers/note.c", controller("note 2"));
    EXPECT_EQ(app.body(port, "/note/show"), "note 1") << "loaded once";

    auto broken = rawHttpGet(port, "/broken");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 500);
    EXPECT_EQ(broken->body.find("not_declared"), std::string::npos) << broken->body;
    auto missing = rawHttpGet(port, "/nosuch");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body.find("<h2>Routes</h2>"), std::string::npos) << "no list in release";
    EXPECT_EQ(server.interrupt(), 0);
    EXPECT_NE(server.err().find("not_declared"), std::string::npos) << server.err();
    EXPECT_EQ(server.out().find("GET /"), std::string::npos) << "no request log at level 0";
    // Optimized modules: the compile command line carries -O2.
    QuorResult shown = runQuor(app.path, {"--rebuild", "--show", "compile", "controllers/note.c"},
                               app.home.path);
    EXPECT_NE((shown.out + shown.err).find("-O"), std::string::npos) << shown.out << shown.err;
}
