// One application name across the commands: an application made by
// `quor init shop` in a directory called x is "shop" for generate, compile and
// serve alike, so the generated controller's action answers.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/quor_run.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

TEST(AppName, InitNameHoldsInADirectoryOfAnotherName) {
    TempDir root, home;
    std::string dir = root.join("x");
    std::filesystem::create_directory(dir);
    auto quor = [&](const std::vector<std::string> &args) { return runQuor(dir, args, home.path); };

    QuorResult r = quor({"init", "shop"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = quor({"generate", "controller", "hello", "index"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string source = root.read("x/controllers/hello.c");
    ASSERT_NE(source.find("quor_controller_shop_hello"), std::string::npos) << source;
    size_t body = source.find("(void) rq;");
    ASSERT_NE(body, std::string::npos) << source;
    source.replace(body, 10, "quorWrite(rq, \"hello from shop\");");
    root.write("x/controllers/hello.c", source);

    r = quor({"compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    int port = freeLoopbackPorts(1)[0];
    ServeProcess server(dir, home.path, root.path, {"serve", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.ready(port, "/hello/index")) << server.out() << server.err();
    auto reply = rawHttpGet(port, "/hello/index");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "hello from shop");
    EXPECT_EQ(server.interrupt(), 0);
    EXPECT_EQ(server.err().find("undefined symbol"), std::string::npos) << server.err();
}

}  // namespace
