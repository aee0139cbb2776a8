// Route similarity and the target-filter tests with their match marks.
#include <gtest/gtest.h>

#include "state/app_state.h"
#include "http/route.h"
#include "setup/routes.h"
#include "setup/targets.h"

namespace {

// Tests which routes count as similar and which filters admit a route, a source or a page. The
// routes are plain values built by routeAt and need no files on disk. The filter list is shared
// state in app: SetUp makes a fresh app state for each test, filters() fills the list, and the
// match calls then set marks in it as a side effect. Because marks build up from call to call, the
// order of calls within a test is part of what it expects.
HttpRoute routeAt(const std::string &home) {
    HttpRoute route;
    route.home = home;
    route.documents = home + "/dist";
    route.dirs = {{"CONTROLLERS", home + "/controllers"}, {"VIEWS", home + "/views"}, {"SRC", home + "/src"}};
    return route;
}

TEST(RoutesAreSimilar, Table) {
    // Two separate objects with equal contents: the last row expects false, so the configuration
    // source is compared by identity and not by value.
    auto source = std::make_shared<const Json>();
    auto other = std::make_shared<const Json>();
    struct Case {
        const char *name;
        Text a, b;  // route source names
        bool sameDocuments, sameSource;
        bool similar;
    } cases[] = {
        {"both without source", {}, {}, true, true, true},
        {"same source", Text("post.c"), Text("post.c"), true, true, true},
        {"different sources", Text("post.c"), Text("user.c"), true, true, false},
        {"one without source", Text("post.c"), {}, true, true, false},
        {"variable matches anything", Text("${name}.c"), Text("user.c"), true, true, true},
        {"variable in the prior", {}, Text("${x}"), true, true, true},
        {"other documents", {}, {}, false, true, false},
        {"other configuration source", {}, {}, true, false, false},
    };
    // Both routes start out equal, so a row's result comes only from the fields it changes.
    for (const auto &c : cases) {
        HttpRoute a = routeAt("/app"), b = routeAt("/app");
        a.sourceName = c.a;
        b.sourceName = c.b;
        a.configSource = source;
        b.configSource = c.sameSource ? source : other;
        if (!c.sameDocuments) b.documents = "/app/web";
        EXPECT_EQ(routesAreSimilar(&a, &b), c.similar) << c.name;
    }
}

class TargetsTest : public testing::Test {
protected:
    void SetUp() override { createAppState(); }
    void filters(std::vector<std::string> paths) { makeTargets(paths); }
    // Gives the marks in the order the filters were passed. It dereferences app->targets, so a
    // test calls filters() first.
    std::vector<int> marks() const {
        std::vector<int> out;
        for (const auto &[path, mark] : *app->targets) out.push_back(mark);
        return out;
    }
};

// Admission is checked both before any list is made and with an empty list. The extension still
// counts without filters, which is why post.h is refused for "c".
TEST_F(TargetsTest, NoFiltersAdmitEverythingAndMarkNothing) {
    HttpRoute route = routeAt("/app");
    EXPECT_TRUE(routeMatchesTargets(&route));
    EXPECT_TRUE(sourceMatchesTargets("/app/controllers/post.c", "c"));
    EXPECT_FALSE(sourceMatchesTargets("/app/controllers/post.h", "c"));
    filters({});
    EXPECT_TRUE(sourceMatchesTargets("/app/controllers/post.c", "c"));
    EXPECT_TRUE(app->targets->empty());
}

// The first path is held by filters 0 and 1, yet only 0 is marked; user.c is held by the directory
// alone, so it marks 1.
TEST_F(TargetsTest, SourceTestMarksOnlyTheFirstAdmittingFilter) {
    filters({"/app/controllers/post.c", "/app/controllers", "/app/views"});
    EXPECT_TRUE(sourceMatchesTargets("/app/controllers/post.c", "c"));
    EXPECT_EQ(marks(), (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(sourceMatchesTargets("/app/controllers/user.c", "c")) << "a directory filter holds its sources";
    EXPECT_EQ(marks(), (std::vector<int>{1, 1, 0}));
    EXPECT_FALSE(sourceMatchesTargets("/app/src/app.c", "c"));
    // The filter /app/views would hold this path, but the extension refuses it first and mark 2
    // stays 0.
    EXPECT_FALSE(sourceMatchesTargets("/app/views/post.c", "quor")) << "extension is tested first";
    EXPECT_EQ(marks(), (std::vector<int>{1, 1, 0}));
}

// The filter is a string prefix of the path, but the next character is '.' and not '/', so a plain
// prefix comparison would wrongly admit it.
TEST_F(TargetsTest, SiblingWithCommonPrefixIsNotHeld) {
    filters({"/app/controllers/post"});
    EXPECT_FALSE(sourceMatchesTargets("/app/controllers/post.c", "c"));
    EXPECT_EQ(marks(), (std::vector<int>{0}));
}

// Unlike the source test, the route test goes on past the first match and marks each filter it
// holds; only /elsewhere/x.c stays 0.
TEST_F(TargetsTest, RouteHoldsFiltersInItsSourceDirectories) {
    HttpRoute route = routeAt("/app");
    route.sourceName = "main.c";
    filters({"/app/controllers/post.c", "/app/views", "/app", "/elsewhere/x.c", "/app/dist/index.quor"});
    EXPECT_TRUE(routeMatchesTargets(&route));
    EXPECT_EQ(marks(), (std::vector<int>{1, 1, 1, 0, 1}));
}

TEST_F(TargetsTest, RouteWithoutMatchingFilterMarksNothing) {
    HttpRoute route = routeAt("/app");
    filters({"/other/controllers/post.c"});
    EXPECT_FALSE(routeMatchesTargets(&route));
    EXPECT_EQ(marks(), (std::vector<int>{0}));
}

TEST_F(TargetsTest, PageExtensionsComeFromTheConfiguration) {
    HttpRoute route = routeAt("/app");
    EXPECT_TRUE(pageMatchesTargets(&route, "/app/dist/index.quor"));
    EXPECT_FALSE(pageMatchesTargets(&route, "/app/dist/index.html"));
    // The result is dereferenced unchecked, so the literal has to parse. Naming html here is what
    // turns the refusal of index.html above into a match.
    route.config = *ruxParseJson("{ http: { pipeline: { handlers: { quorHandler: ['quor', 'html'] } } } }");
    EXPECT_TRUE(pageMatchesTargets(&route, "/app/dist/index.html"));
    EXPECT_FALSE(pageMatchesTargets(&route, "/app/dist/style.css"));
    filters({"/app/dist/about.html"});
    EXPECT_FALSE(pageMatchesTargets(&route, "/app/dist/index.html"));
    EXPECT_TRUE(pageMatchesTargets(&route, "/app/dist/about.html"));
    EXPECT_EQ(marks(), (std::vector<int>{1}));
}

}  // namespace
