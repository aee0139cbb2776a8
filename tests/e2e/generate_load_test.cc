// What the starter templates generate is code that works: controllers, the
// application module and the scaffold's pages compile with quor compile, and
// the loaded modules answer through the request API.
#include <gtest/gtest.h>

#include "quor/route.h"
#include "rux/digest.h"
#include "support/generate_app.h"
#include "support/loaded_route.h"

namespace {

/// The application's route while serving, loading modules by their sources.
struct ServedRoute : LoadedRoute {
    explicit ServedRoute(const GenerateApp &app) : LoadedRoute(app.path(), "blog"), app(app) {}

    /// Loads the module built from a source, by the entry point its kind gives it.
    int load(const std::string &source, const std::string &prefix, std::string entry,
             std::string *error) {
        std::string cacheName = ruxGetMD5WithPrefix("blog:" + source, prefix);
        if (entry.empty()) entry = "quor_" + cacheName;
        return LoadedRoute::load(app.path("cache/" + cacheName + ".so"), entry, error);
    }

    const GenerateApp &app;
};

TEST(GeneratedCode, ControllerAndModuleCompileAndAnswer) {
    GenerateApp app;
    // "index" and "open" are also C library names; the generated code must not clash.
    ASSERT_EQ(app.quor({"generate", "controller", "post", "list", "edit", "index", "open"}).status, 0);
    ASSERT_EQ(app.quor({"generate", "module"}).status, 0);
    QuorResult r = app.quor({"compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no compiler warnings either

    ServedRoute served(app);
    std::string error;
    ASSERT_EQ(served.load("controllers/post.c", "controller_", "quor_controller_blog_post", &error),
              0)
        << error;
    ASSERT_EQ(served.load("src/app.c", "app_", "quor_app_blog", &error), 0) << error;
    EXPECT_EQ(served.get("/post/list"), "");
    EXPECT_EQ(served.get("/post/edit"), "");
    EXPECT_EQ(served.get("/post/index"), "");
    EXPECT_EQ(served.get("/post/show"), "<none>");
    EXPECT_EQ(served.get("/status"), "blog is running\n");
}

TEST(GeneratedCode, SingletonScaffoldCompilesWithItsPages) {
    GenerateApp app;
    ASSERT_EQ(app.quor({"--single", "generate", "scaffold", "post", "title:string"}).status, 0);
    QuorResult r = app.quor({"compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    ServedRoute served(app);
    served.route.quorRoute->databaseUrl = "mdb://db/app.mdb";
    std::string error;
    ASSERT_EQ(served.load("controllers/post.c", "controller_", "quor_controller_blog_post", &error),
              0)
        << error;
    std::string show = served.get("/post/show");
    EXPECT_NE(show.find("<h1>Post</h1>"), std::string::npos) << show;
    EXPECT_NE(show.find("<form method=\"post\" action=\"update\""), std::string::npos) << show;
    EXPECT_NE(show.find("name=\"title\""), std::string::npos) << show;
    EXPECT_EQ(show.find("name=\"id\""), std::string::npos) << show;  // the key is not typed in
    // An update that is not a POST changes nothing.
    EXPECT_EQ(served.get("/post/update", {{"title", "x"}}),
              "Send the form of <a href=\"show\">show</a>.\n");
}

}  // namespace
