// Names a source is built under: cache names from the application name and
// the source's path below the home, module paths, initialization functions.
#include <gtest/gtest.h>

#include "compile/build_source.h"
#include "http/host.h"
#include "http/route.h"
#include "quor/route.h"

namespace {

// Derives build names from a route homed at /srv/blog and compares them with fixed texts. The
// cache name joins a kind prefix to the MD5 digest of application name, colon and path below the
// home; the module path puts that name into the CACHE directory, and the default layout comes from
// LAYOUTS. Each sourceNames test starts from a fresh route and changes what it is about. The host
// stays unset here, so a test with an empty application name must set one before asking for names.
HttpRoute blogRoute(const std::string &appName) {
    HttpRoute route;
    route.home = "/srv/blog";
    route.documents = "/srv/blog/dist";
    route.dirs = {{"CACHE", "/srv/blog/cache"}, {"LAYOUTS", "/srv/blog/layouts"}};
    route.quorRoute = std::make_shared<QuorRoute>();
    route.quorRoute->appName = appName;
    return route;
}

// Expected digests come from md5sum of the texts in the comments.
TEST(SourceNames, CacheNameIsKindPrefixAndDigestOfNameAndRelativePath) {
    HttpRoute route = blogRoute("blog");
    struct Case {
        std::string path;
        QuorSourceKind kind;
        std::string cacheName;
    } cases[] = {
        // blog:controllers/post.c
        {"/srv/blog/controllers/post.c", QuorSourceKind::Controller,
         "controller_74bffd199d8b4c675e1f693d86eef471"},
        // blog:views/post/list.quor
        {"/srv/blog/views/post/list.quor", QuorSourceKind::View, "view_4ad62d0770eb8b46ce858ee9526c9752"},
        // blog:dist/index.quor
        {"/srv/blog/dist/index.quor", QuorSourceKind::Page, "view_ce05de229ca28561b892eaa6b1a2244c"},
        // blog:migrations/001_add.c
        {"/srv/blog/migrations/001_add.c", QuorSourceKind::Migration,
         "migration_56021f8ee905004f42329de3e0043910"},
        // blog:src/app.c
        {"/srv/blog/src/app.c", QuorSourceKind::App, "app_b37664e1f15b58672f5a814ae5348b9e"},
    };
    // Views and pages share the view_ prefix; only the digest keeps them apart, through the
    // directory in the hashed path (views/ or dist/).
    for (const auto &c : cases) {
        SourceNames names = sourceNames(&route, c.path, c.kind);
        EXPECT_EQ(names.appName, "blog");
        EXPECT_EQ(names.cacheName, c.cacheName) << c.path;
        EXPECT_EQ(names.modulePath, "/srv/blog/cache/" + c.cacheName + ".so") << c.path;
        EXPECT_EQ(names.defaultLayout, "/srv/blog/layouts/default.quor");
    }
}

TEST(SourceNames, AnyWayOfWritingThePathGivesTheSameName) {
    HttpRoute route = blogRoute("blog");
    std::string expected =
        "controller_74bffd199d8b4c675e1f693d86eef471";  // blog:controllers/post.c
    // Each spelling must come down to controllers/post.c before hashing, or one source would get
    // several modules in the cache.
    for (const char *path : {"/srv/blog/controllers/post.c", "/srv/blog/./controllers//post.c",
                             "/srv/blog/views/../controllers/post.c"}) {
        EXPECT_EQ(sourceNames(&route, path, QuorSourceKind::Controller).cacheName, expected) << path;
    }
    // The slash at the end of the home must not shift where the relative part starts; the hashed
    // text is still blog:controllers/post.c.
    route.home = "/srv/blog/";
    EXPECT_EQ(sourceNames(&route, "/srv/blog/controllers/post.c", QuorSourceKind::Controller).cacheName,
              expected);
    // A cache directory written loosely still gives a normal module path.
    route.dirs["CACHE"] = "/srv/blog/./cache/";
    EXPECT_EQ(sourceNames(&route, "/srv/blog/controllers/post.c", QuorSourceKind::Controller).modulePath,
              "/srv/blog/cache/" + expected + ".so");
}

TEST(SourceNames, WithoutApplicationNameTheHostNameStandsIn) {
    HttpHost host;
    host.name = "default";
    HttpRoute route = blogRoute("");
    // The route holds only a pointer, so the host has to outlive it; declared first, it is
    // destroyed last.
    route.host = &host;
    // default:controllers/post.c
    EXPECT_EQ(sourceNames(&route, "/srv/blog/controllers/post.c", QuorSourceKind::Controller).cacheName,
              "controller_666adb640c45bfe7c9ff9d7a63cfcb91");
    // With no quorRoute at all the name has to come from the host too, without reaching through
    // the null pointer.
    route.quorRoute.reset();
    EXPECT_EQ(routeAppName(&route), "default");
}

TEST(SourceNames, NoLayoutsDirectoryMeansNoDefaultLayout) {
    HttpRoute route = blogRoute("blog");
    route.dirs.erase("LAYOUTS");
    // The result is an empty optional, not a path such as /default.quor made from a missing
    // directory.
    EXPECT_EQ(sourceNames(&route, "/srv/blog/dist/a.quor", QuorSourceKind::Page).defaultLayout, std::nullopt);
}

TEST(SourceNames, InitializerNamesByKind) {
    struct Case {
        std::string appName;
        std::string path;
        QuorSourceKind kind;
        std::string expected;
    } cases[] = {
        {"blog", "/srv/blog/controllers/post.c", QuorSourceKind::Controller, "quor_controller_blog_post"},
        {"", "/srv/blog/controllers/post.c", QuorSourceKind::Controller, "quor_controller_post"},
        {"blog", "/srv/blog/migrations/001_add.c", QuorSourceKind::Migration, "quor_controller_blog_001_add"},
        {"blog", "/srv/blog/src/app.c", QuorSourceKind::App, "quor_app_blog"},
        {"blog", "/srv/blog/views/list.quor", QuorSourceKind::View, "quor_view_abc"},
        {"blog", "/srv/blog/dist/index.quor", QuorSourceKind::Page, "quor_view_abc"},
    };
    // Controllers and migrations join application name and file name, so 001_add.c gives
    // quor_controller_blog_001_add; an empty application name drops out together with its
    // underscore. An App source uses the application name alone. For views and pages the cache
    // name passed in, view_abc, follows quor_ and the file name plays no part.
    for (const auto &c : cases) {
        EXPECT_EQ(initializerName(c.appName, c.path, "view_abc", c.kind), c.expected) << c.path;
    }
}

}  // namespace
