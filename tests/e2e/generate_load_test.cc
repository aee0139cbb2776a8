// What the starter templates generate is code that works: controllers, the
// application module and the scaffold's pages compile with quor compile, and
// the loaded modules answer through the request API.
#include <gtest/gtest.h>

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
    std::string error;
    ASSERT_EQ(served.load("controllers/post.c", "controller_", "quor_controller_blog_post", &error),
              0)
        << error;
    EXPECT_EQ(served.get("/post/show"), "<h1>Post</h1>\n");
    EXPECT_EQ(served.get("/post/update", {{"id", "<7>"}}), "<p>Updated &lt;7&gt;</p>\n");

    ASSERT_EQ(served.load("dist/post/edit.quor", "view_", "", &error), 0) << error;
    std::string edit = served.get("/post/edit", {{"id", "3"}});
    EXPECT_NE(edit.find("<h1>Edit post 3</h1>"), std::string::npos) << edit;
    EXPECT_NE(edit.find("<script src=\"Post.js\"></script>"), std::string::npos) << edit;
    ASSERT_EQ(served.load("dist/post/list.quor", "view_", "", &error), 0) << error;
    std::string list = served.get("/post/list.quor");
    EXPECT_NE(list.find("<a href=\"edit.quor\">New post</a>"), std::string::npos) << list;
}

}  // namespace
