// Modules that quor compile built, loaded into this process (which exports
// the same C interface as the tool): their initialization functions register
// actions that answer requests through the request API.
#include <gtest/gtest.h>

#include "rux/paths.h"
#include "support/blog_app.h"
#include "support/loaded_route.h"

namespace {

/// The blog's route as the framework sees it while serving.
struct BlogRoute : LoadedRoute {
    // The directories are absolute paths inside the blog's temporary directory. The tests declare
    // the BlogApp first, so the route, as the later local, is destroyed before it.
    explicit BlogRoute(const BlogApp &blog) : LoadedRoute(blog.dir.path, "blog") {
        route.documents = blog.dir.join("dist");
        route.dirs = {{"CACHE", blog.dir.join("cache")},
                      {"VIEWS", blog.dir.join("views")},
                      {"LAYOUTS", blog.dir.join("layouts")}};
    }
};

TEST(LoadEndToEnd, DiscreteModulesRegisterTheirActions) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"compile"}).status, 0);
    BlogRoute loaded(blog);
    std::string error;
    // A controller's entry function is named after the application and the source: "blog" and
    // "user" give quor_controller_blog_user.
    ASSERT_EQ(loaded.load(blog.module("controllers/user.c"), "quor_controller_blog_user", &error),
              0)
        << error;
    EXPECT_EQ(loaded.get("/user/show", {{"id", "7"}}), "user 7");
    // The controller post.c was compiled too, but its module has not been loaded, so its action is
    // unknown. Building alone registers nothing.
    EXPECT_EQ(loaded.get("/post/list"), "<none>");

    std::string index = blog.module("dist/index.quor");
    // The entry function of a page is derived from its module's file name: the base name without
    // extension, behind "quor_".
    std::string indexInit = "quor_" + ruxReplacePathExt(ruxGetPathBase(index), "");
    ASSERT_EQ(loaded.load(index, indexInit, &error), 0) << error;
    // The html and body tags come from the default layout; the page itself supplies the heading.
    EXPECT_EQ(loaded.get("/index"), "<html><body>\n<h1>Blog</h1>\n</body></html>\n");

    std::string about = blog.module("dist/about.quor");
    std::string aboutInit = "quor_" + ruxReplacePathExt(ruxGetPathBase(about), "");
    ASSERT_EQ(loaded.load(about, aboutInit, &error), 0) << error;
    // This page asks for no layout, so its markup is returned without any html or body around it.
    EXPECT_EQ(loaded.get("/about"), "<p>About us &amp; them</p>\n");
}

TEST(LoadEndToEnd, TheCombinedEntryStartsEverySource) {
    BlogApp blog;
    ASSERT_EQ(blog.quor({"--combine", "compile"}).status, 0);
    BlogRoute loaded(blog);
    std::string error;
    // One entry function stands for the whole module, and the requests below reach sources from
    // several directories without another load.
    ASSERT_EQ(loaded.load(blog.dir.join("cache/blog.so"), "quor_app_blog_combine", &error), 0)
        << error;
    EXPECT_EQ(loaded.get("/status"), "up");
    EXPECT_EQ(loaded.get("/post/list"), "post list");
    // No id is passed here, and the action answers with its fallback instead of failing.
    EXPECT_EQ(loaded.get("/user/show"), "user none");
    EXPECT_EQ(loaded.get("/about"), "<p>About us &amp; them</p>\n");
    // The bare root is answered by the index page, layout included.
    EXPECT_EQ(loaded.get("/"), "<html><body>\n<h1>Blog</h1>\n</body></html>\n");
}

TEST(LoadEndToEnd, ModulesBuiltWithTheDevelopmentCompilerWork) {
    BlogApp blog;
    blog.dir.write("quor.json", "{\n  name: 'blog',\n  quor: { compiler: 'tcc' }\n}\n");
    // The --show switch prints the commands, which is how the test can tell which compiler was
    // used.
    QuorResult r = blog.quor({"--show", "compile"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[Run] tcc -shared"), std::string::npos) << r.out;
    // Every source is built in this run, so a single cc command would mean that one of them
    // bypassed the setting.
    EXPECT_EQ(r.out.find("[Run] cc "), std::string::npos) << r.out;
    BlogRoute loaded(blog);
    std::string error;
    // Loading a controller and, further down, a page covers both handwritten and generated C from
    // this compiler.
    ASSERT_EQ(loaded.load(blog.module("controllers/user.c"), "quor_controller_blog_user", &error),
              0)
        << error;
    EXPECT_EQ(loaded.get("/user/show", {{"id", "7"}}), "user 7");
    std::string index = blog.module("dist/index.quor");
    ASSERT_EQ(loaded.load(index, "quor_" + ruxReplacePathExt(ruxGetPathBase(index), ""), &error), 0)
        << error;
    EXPECT_EQ(loaded.get("/index"), "<html><body>\n<h1>Blog</h1>\n</body></html>\n");
    // Optimized builds keep the regular compiler.
    r = blog.quor({"--show", "--optimized", "--rebuild", "compile", "controllers/post.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[Run] cc -shared"), std::string::npos) << r.out;
}

}  // namespace
