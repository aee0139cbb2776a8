// quor serve end to end: the built binary serves a temporary application (a
// controller's action, pages in a layout, static files) on loopback ports, is
// fetched with a real HTTP client, and stops on an interrupt with status 0;
// endpoints that cannot be opened end the run with status 1; address words
// pick the endpoints.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

const char kController[] =
    "#include \"quor.h\"\n"
    "\n"
    "static void list(QuorRequest *rq) {\n"
    "    quorSetHeader(rq, \"Content-Type\", \"text/plain\");\n"
    "    quorWriteFmt(rq, \"posts tagged %s\", quorGetParam(rq, \"tag\", \"none\"));\n"
    "}\n"
    "\n"
    "QUOR_EXPORT int quor_controller_shop_post(HttpRoute *route, RuxModule *module) {\n"
    "    (void) module;\n"
    "    quorDefineAction(route, \"/post/list\", list);\n"
    "    return 0;\n"
    "}\n";

const char kLayout[] = "<html><body>\n<%@ content %>\n</body></html>\n";
const char kIndex[] = "<h1>Welcome <%= quorGetParam(rq, \"name\", \"guest\") %></h1>";
const char kStyle[] = "body { color: teal; }\n";

std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

/// An application named shop: a controller, a layout, pages and static files.
struct ShopApp {
    ShopApp() {
        dir.write("shop/controllers/post.c", kController);
        dir.write("shop/layouts/default.quor", kLayout);
        dir.write("shop/dist/index.quor", kIndex);
        dir.write("shop/dist/broken.quor", "<p><% this is not C %></p>");
        dir.write("shop/dist/css/style.css", kStyle);
        dir.write("shop/quor.json", "{ name: 'shop' }");
        dir.write("secret.txt", "outside the application");
        path = dir.join("shop");
    }
    TempDir dir, home;
    std::string path;
};

/// `quor args...` in the shop application, its output in the temporary directory.
struct ShopServer : ServeProcess {
    ShopServer(const ShopApp &app, const std::vector<std::string> &args)
        : ServeProcess(app.path, app.home.path, app.dir.path, args) {}
    bool ready(int port) { return ServeProcess::ready(port, "/css/style.css"); }
};

}  // namespace

TEST(ServeEndToEnd, ServesActionsPagesAndStaticFilesUntilInterrupted) {
    ShopApp app;
    int port = freeLoopbackPorts(1)[0];
    ShopServer server(app, {"serve", loopback(port)});
    ASSERT_TRUE(server.ready(port)) << server.out() << server.err();

    auto action = rawHttpGet(port, "/post/list?tag=c%20code");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->status, 200);
    EXPECT_EQ(action->body, "posts tagged c code");
    EXPECT_EQ(action->headers["content-type"], "text/plain");

    for (const char *target : {"/", "/index", "/index.quor?name=%3Cb%3E"}) {
        SCOPED_TRACE(target);
        auto page = rawHttpGet(port, target);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        std::string who =
            std::string(target).find("name") != std::string::npos ? "&lt;b&gt;" : "guest";
        EXPECT_EQ(page->body, "<html><body>\n<h1>Welcome " + who + "</h1></body></html>\n");
        EXPECT_EQ(page->headers["content-type"], "text/html; charset=utf-8");
    }

    auto style = rawHttpGet(port, "/css/style.css");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->status, 200);
    EXPECT_EQ(style->body, kStyle);
    EXPECT_EQ(style->headers["content-type"], "text/css; charset=utf-8");
    std::string modified = style->headers["last-modified"];
    ASSERT_FALSE(modified.empty());
    auto unchanged = rawHttpGet(port, "/css/style.css", "If-Modified-Since: " + modified + "\r\n");
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
    EXPECT_EQ(unchanged->body, "");

    RawHttpConnection connection(port);
    ASSERT_TRUE(connection.send("HEAD /css/style.css HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto head = connection.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers["content-length"], std::to_string(sizeof kStyle - 1));
    EXPECT_EQ(head->body, "");
    // Nothing of a body follows the head: the next reply on the connection is whole.
    ASSERT_TRUE(connection.send("GET /post/list HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto next = connection.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "posts tagged none");

    // Ways out of the documents directory, encoded or not, and what is not there.
    for (const char *target : {"/../quor.json", "/%2e%2e/quor.json", "/css/%2E%2E/%2e%2e/quor.json",
                               "/..%2f..%2fsecret.txt", "/%2e%2e/%2e%2e/secret.txt",
                               "/missing.html", "/controllers/post.c"}) {
        SCOPED_TRACE(target);
        auto refused = rawHttpGet(port, target);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 404);
        EXPECT_EQ(refused->body.find("shop"), std::string::npos);
        EXPECT_EQ(refused->body.find("outside"), std::string::npos);
    }

    // A page that does not compile: 500 with the development error page (its
    // text escaped), the error in the log.
    auto broken = rawHttpGet(port, "/broken");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 500);
    EXPECT_NE(broken->body.find("&lt;p&gt;&lt;% this is not C %&gt;"), std::string::npos)
        << broken->body;
    EXPECT_EQ(broken->body.find("<p><%"), std::string::npos);
    EXPECT_NE(server.err().find("broken.quor"), std::string::npos) << server.err();

    // An edited page is rebuilt and served anew (modules are built with symbols).
    // Saved whole, through a rename, so the server never reads half a page.
    app.dir.write("shop/dist/index.quor.new", "<h1>Edited</h1>");
    std::filesystem::rename(app.dir.join("shop/dist/index.quor.new"),
                            app.dir.join("shop/dist/index.quor"));
    bool edited = false;
    for (int i = 0; i < 100 && !edited; i++) {
        auto page = rawHttpGet(port, "/");
        edited = page && page->body == "<html><body>\n<h1>Edited</h1></body></html>\n";
        if (!edited) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(edited) << server.out() << server.err();

    EXPECT_EQ(server.interrupt(), 0) << server.err();
    EXPECT_NE(server.out().find("Stopping ..."), std::string::npos) << server.out();
    EXPECT_TRUE(rawHttpRefused(port));
}

TEST(ServeEndToEnd, PortInUseEndsTheRunWithStatusOne) {
    ShopApp app;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    int port = ntohs(address.sin_port);

    QuorResult r = runQuor(app.path, {"serve", loopback(port)}, app.home.path);
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot start HTTP service, exiting.\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("Stopping"), std::string::npos);
}

TEST(ServeEndToEnd, BadAddressWordIsReported) {
    ShopApp app;
    QuorResult r = runQuor(app.path, {"serve", "127.0.0.1:99999"}, app.home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Bad address \"127.0.0.1:99999\": expected [ip:]port with a port from 1 to 65535\n");
}

TEST(ServeEndToEnd, AddressWordsChooseTheEndpoints) {
    struct Case {
        const char *name;
        std::vector<std::string> words;  // "A", "B", "C" stand for three free ports
        std::string listening, refused;
    };
    const Case cases[] = {
        {"three words: first and third", {"serve", "A", "B", "C"}, "AC", "B"},
        {"run is serve", {"run", "A", "B"}, "A", "B"},
        {"a bare address, later words unused", {"A", "B"}, "A", "B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShopApp app;
        std::vector<int> free = freeLoopbackPorts(3);
        std::map<char, int> ports = {{'A', free[0]}, {'B', free[1]}, {'C', free[2]}};
        std::vector<std::string> args;
        for (const std::string &word : c.words) {
            args.push_back(word.size() == 1 ? loopback(ports[word[0]]) : word);
        }
        ShopServer server(app, args);
        // The endpoints open one after the other: each is awaited.
        for (char name : c.listening) {
            EXPECT_TRUE(server.ready(ports[name])) << name << server.out() << server.err();
        }
        for (char name : c.refused) EXPECT_TRUE(rawHttpRefused(ports[name])) << name;
        EXPECT_EQ(server.interrupt(), 0);
    }
}

TEST(ServeEndToEnd, ConfiguredAddressReplacesTheDefaultEndpoint) {
    ShopApp app;
    int port = freeLoopbackPorts(1)[0];
    app.dir.write("shop/quor.json", "{ name: 'shop', http: { server: { listen: 'http://" +
                                        loopback(port) + "' } } }");
    ShopServer server(app, {"--log", "stdout:1", "serve"});
    ASSERT_TRUE(server.ready(port)) << server.out() << server.err();
    EXPECT_EQ(server.interrupt(), 0);
    // The start-up probe's request has its request log line (written when
    // the answer is done, so it may follow "Stopping").
    std::regex request(
        "127\\.0\\.0\\.1 - - \\[[0-9A-Za-z/: +]+\\] \"GET /css/style\\.css HTTP/1\\.1\" 200 22 "
        "\"-\" \"-\" [0-9]+\n");
    EXPECT_TRUE(std::regex_search(server.out(), request)) << server.out();
    EXPECT_EQ(std::regex_replace(server.out(), request, ""),
              "   [Compile] controllers/post.c\nStarted HTTP service on " + loopback(port) +
                  "\nStopping ...\nStopped HTTP service on " + loopback(port) + "\n");
}
