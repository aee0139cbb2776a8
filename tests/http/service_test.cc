// The service record, its hosts and routes, registry and tracing.
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "http/auth.h"
#include "http/host.h"
#include "http/registry.h"
#include "http/trace.h"
#include "http_fixture.h"
#include "rux/files.h"

using ServiceTest = HttpTest;

// The checks compare pointers, not contents: the runtime, the global getters and the fixture must
// all refer to one service, one host and one route object.
TEST_F(ServiceTest, CreateHangsTheServiceOnTheRuntimeWithDefaultHostAndRoute) {
    EXPECT_EQ(ruxGetRux()->http.get(), http);
    EXPECT_EQ(httpGetHttp(), http);
    ASSERT_EQ(http->hosts.size(), 1u);
    HttpHost *host = http->hosts[0].get();
    EXPECT_EQ(httpGetDefaultHost(), host);
    ASSERT_EQ(host->routes.size(), 1u);
    // A null host stands for the default host, so this lookup and the one that passes the host
    // must give the same route.
    HttpRoute *route = httpGetDefaultRoute(nullptr);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route, host->routes[0].get());
    EXPECT_EQ(httpGetDefaultRoute(host), route);
    EXPECT_EQ(route->host, host);
    // The root route has no prefix at all. It is an absent value, not "/" or an empty string.
    EXPECT_EQ(route->prefix, std::nullopt);
    EXPECT_EQ(route->home, ruxGetCurrentPath());
    EXPECT_EQ(http->limits.threads, httpUsableCores());
}

// The thread limit must come from the affinity mask of the process, not from the number of cores
// in the machine. The test narrows the mask, creates a service under it and looks at the limit.
TEST_F(ServiceTest, ThreadsFollowTheCoresTheProcessMayUse) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    // On a machine that grants a single core this gives 1, so the test still holds there.
    int wanted = std::min(2, CPU_COUNT(&saved));
    cpu_set_t two;
    CPU_ZERO(&two);
    // Cores are taken from the saved mask, since 0 and 1 may not be granted. With cores 4, 5 and 6
    // allowed, the loop picks 4 and 5.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; cpu++) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &two);
            taken++;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    HttpService *pinned = httpCreate();
    // The mask is put back before any assertion can leave the test, or later tests would run
    // pinned. The limit checked below was therefore fixed while the service was being created.
    sched_setaffinity(0, sizeof(saved), &saved);
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(pinned->limits.threads, wanted);
}

TEST_F(ServiceTest, CreatingAgainReplacesTheService) {
    // The extra route goes on the first service's host, so a count of one on the second shows that
    // nothing was carried over.
    httpCreateRoute(http->hosts[0].get(), "extra", Text("/extra"), nullptr);
    HttpService *second = httpCreate();
    ASSERT_NE(second, nullptr);
    // From here on the old pointer is only compared, not followed, as the service it named has
    // been replaced.
    EXPECT_NE(second, http);
    EXPECT_EQ(httpGetHttp(), second);
    EXPECT_EQ(second->hosts[0]->routes.size(), 1u);
}

// Each parent field gets a value that a fresh route would not have by chance, so the checks on the
// child can tell inheritance from defaults. Some fields are copied, one is shared and one is left
// out.
TEST_F(ServiceTest, ChildRouteStartsAsACopyOfItsParent) {
    HttpHost *host = http->hosts[0].get();
    HttpRoute *parent = httpGetDefaultRoute(host);
    parent->home = "/app";
    parent->documents = "/app/dist";
    parent->dirs["CACHE"] = "/app/cache";
    parent->config.children.push_back(Json{JsonType::String, "name", "blog", {}});
    // The child must hold this same object, which the pointer comparison below shows, while its
    // own config is checked by content.
    parent->configSource = std::make_shared<const Json>(parent->config);
    parent->sourceName = "app.c";
    parent->flags = HTTP_ROUTE_UTILITY;
    parent->auth = std::make_shared<HttpAuth>();
    parent->auth->realm = "example";
    httpAddUser(parent->auth.get(), "alice", "hash", "admin");

    HttpRoute *child = httpCreateRoute(host, "api", Text("api/"), parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(child->host, host);
    EXPECT_EQ(child->home, "/app");
    EXPECT_EQ(child->documents, "/app/dist");
    EXPECT_EQ(httpGetDir(child, "CACHE"), Text("/app/cache"));
    ASSERT_EQ(child->config.children.size(), 1u);
    EXPECT_EQ(child->config.children[0].value, "blog");
    EXPECT_EQ(child->configSource, parent->configSource);
    EXPECT_EQ(child->flags, HTTP_ROUTE_UTILITY);
    EXPECT_EQ(child->sourceName, std::nullopt) << "a source names one route's controller";
    EXPECT_EQ(child->quorRoute, nullptr);
    EXPECT_FALSE(child->finalized);

    // The authentication is the parent's, as a copy the child may change alone.
    ASSERT_NE(child->auth, nullptr);
    // Different pointers with the same realm mean a deep copy. Sharing the pointer would let the
    // removal of alice below reach the parent too.
    EXPECT_NE(child->auth, parent->auth);
    EXPECT_EQ(child->auth->realm, Text("example"));
    EXPECT_EQ(httpRemoveUser(child->auth.get(), "alice"), 0);
    EXPECT_NE(httpLookupUser(parent->auth.get(), "alice"), nullptr);

    // Directories changed later in the child leave the parent alone.
    child->dirs["CACHE"] = "/elsewhere";
    EXPECT_EQ(httpGetDir(parent, "CACHE"), Text("/app/cache"));
}

// A host keeps its routes in one flat list. Route b has a as its parent but still follows it in
// that list, and the default route stays first.
TEST_F(ServiceTest, RoutesKeepDefinitionOrderAndUniqueNames) {
    HttpHost *host = http->hosts[0].get();
    HttpRoute *a = httpCreateRoute(host, "a", Text("/a"), nullptr);
    HttpRoute *b = httpCreateRoute(host, "b", Text("/b"), a);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The name alone decides: "a" is taken, so a different pattern does not help. Neither refused
    // call may leave an entry behind, hence three routes below: the default, a and b.
    EXPECT_EQ(httpCreateRoute(host, "a", Text("/other"), nullptr), nullptr);
    EXPECT_EQ(httpCreateRoute(nullptr, "c", Text("/c"), nullptr), nullptr);
    ASSERT_EQ(host->routes.size(), 3u);
    EXPECT_EQ(host->routes[1].get(), a);
    EXPECT_EQ(host->routes[2].get(), b);
    EXPECT_EQ(host->defaultRoute, host->routes[0].get());
    EXPECT_EQ(httpLookupRoute(host, "b"), b);
    EXPECT_EQ(httpLookupRoute(host, "zz"), nullptr);
}

// The prefix gains a leading slash and loses a trailing one, so "api/" becomes "/api" while the
// pattern stays "api/". "/", the empty string and no pattern all end without a prefix, and only
// the pattern still tells them apart.
TEST_F(ServiceTest, PrefixIsNormalizedAndKeptAsWrittenInPattern) {
    struct Case {
        Text written, prefix;
    };
    const Case cases[] = {
        {Text("/api"), Text("/api")}, {Text("api"), Text("/api")},
        {Text("api/"), Text("/api")}, {Text("/api/v1/"), Text("/api/v1")},
        {Text("/"), std::nullopt},    {Text(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    HttpHost *host = http->hosts[0].get();
    int n = 0;
    for (const Case &c : cases) {
        // Names run from r0 upwards because a host refuses a name it already has.
        HttpRoute *route = httpCreateRoute(host, "r" + std::to_string(n++), c.written, nullptr);
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(route->prefix, c.prefix) << c.written.value_or("(null)");
        // The getter turns a missing prefix into an empty string, which callers can use without
        // testing for null.
        EXPECT_EQ(httpRoutePrefix(route), c.prefix.value_or("")) << c.written.value_or("(null)");
        EXPECT_EQ(route->pattern, c.written);
    }
}

// A prefix matches whole path segments. "/api" holds "/api/v1/x" but not "/apis", although both
// begin with the same four characters. The empty prefix holds every path tried here.
TEST(RoutePrefix, HoldsItselfAndWhatIsBelowItOnly) {
    const std::tuple<const char *, const char *, bool> cases[] = {
        {"", "/", true},          {"", "/anything", true},     {"/api", "/api", true},
        {"/api", "/api/", true},  {"/api", "/api/v1/x", true}, {"/api", "/apis", false},
        {"/api", "/ap", false},   {"/api", "/", false},        {"/api/v1", "/api/v2", false},
    };
    for (auto [prefix, path, holds] : cases) {
        EXPECT_EQ(httpPrefixHolds(prefix, path), holds) << prefix << " " << path;
    }
}

TEST_F(ServiceTest, FinalizeMakesDirectoriesAbsoluteFromHome) {
    HttpRoute *route = httpGetDefaultRoute(nullptr);
    // Home is cleaned first in effect: the relative entries below are expected under "/app",
    // without the "/./" written here.
    route->home = dir + "/app/./";
    route->documents = "web";
    // The relative entry is joined to home and its ".." resolved, giving "/app/cache" under the
    // test directory. The absolute one must come through unchanged.
    route->dirs = {{"CACHE", "build/../cache"}, {"SRC", "/abs/src"}};
    EXPECT_EQ(httpFinalizeRoute(route), 0);
    EXPECT_TRUE(route->finalized);
    EXPECT_EQ(route->home, dir + "/app");
    EXPECT_EQ(route->documents, dir + "/app/web");
    EXPECT_EQ(httpGetDir(route, "CACHE"), Text(dir + "/app/cache"));
    EXPECT_EQ(httpGetDir(route, "SRC"), Text("/abs/src"));
    EXPECT_LT(httpFinalizeRoute(nullptr), 0);
}

// Keys are case-sensitive, and a missing key or route gives no value rather than an empty path.
TEST_F(ServiceTest, GetDirGivesNullForMissingKeysAndRoutes) {
    HttpRoute *route = httpGetDefaultRoute(nullptr);
    route->dirs["VIEWS"] = "/app/views";
    EXPECT_EQ(httpGetDir(route, "VIEWS"), Text("/app/views"));
    EXPECT_EQ(httpGetDir(route, "views"), std::nullopt);
    EXPECT_EQ(httpGetDir(route, "LAYOUTS"), std::nullopt);
    EXPECT_EQ(httpGetDir(nullptr, "VIEWS"), std::nullopt);
}

TEST_F(ServiceTest, RouteTableListsEveryRoute) {
    HttpHost *host = http->hosts[0].get();
    HttpRoute *root = httpGetDefaultRoute(host);
    root->documents = "/app/dist";
    HttpRoute *api = httpCreateRoute(host, "api", Text("/api"), root);
    api->documents = "/app/api";
    api->dirs["CACHE"] = "/app/cache";
    testing::internal::CaptureStdout();
    httpLogRoutes(host, false);
    std::string brief = testing::internal::GetCapturedStdout();
    // Columns are as wide as their longest cell plus two blanks: "default" makes the first nine
    // characters wide. The root route, which has no prefix, is shown as "/".
    EXPECT_EQ(brief,
              "Route    Prefix  Documents\n"
              "default  /       /app/dist\n"
              "api      /api    /app/api\n");
    testing::internal::CaptureStdout();
    httpLogRoutes(host, true);
    std::string full = testing::internal::GetCapturedStdout();
    // The full form keeps the same row and puts indented details under it. The search stops after
    // "home: ", so the inherited path itself is not checked here.
    EXPECT_NE(full.find("api      /api    /app/api\n    home: "), std::string::npos) << full;
    // The key was stored as CACHE, but the table prints it in lower case.
    EXPECT_NE(full.find("    cache: /app/cache\n"), std::string::npos) << full;
}

struct CompileModeRecord {
    int compileMode = 0;
};

TEST_F(ServiceTest, RegisteredRecordsAreFoundByNameWithTheirData) {
    auto data = std::make_shared<CompileModeRecord>();
    HttpRegistryEntry *entry = httpRegister("quorHandler", data);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(httpLookupRegistered("quorHandler"), entry);
    EXPECT_EQ(httpLookupRegistered("fileHandler"), nullptr);
    // The write goes through the entry and is read back through the local pointer, so the registry
    // must share the record and not copy it. The cast is valid only because the type stored under
    // this name is known here.
    static_cast<CompileModeRecord *>(httpLookupRegistered("quorHandler")->data.get())->compileMode = 1;
    EXPECT_EQ(data->compileMode, 1);

    auto other = std::make_shared<CompileModeRecord>();
    // Registering a taken name replaces the data in place, so the registry still counts one entry.
    // Routes differ: they refuse a repeated name.
    httpRegister("quorHandler", other);
    EXPECT_EQ(httpLookupRegistered("quorHandler")->data, other);
    EXPECT_EQ(http->registry.size(), 1u);

    // Lookups go to the current service, and the new one starts with an empty registry.
    httpCreate();
    EXPECT_EQ(httpLookupRegistered("quorHandler"), nullptr) << "the registry belongs to one service";
}

TEST_F(ServiceTest, TracingWritesLinesUpToItsLevel) {
    std::string path = dir + "/trace.log";
    // Before tracing is started even level 0 is off.
    EXPECT_FALSE(httpTracing(0));
    // The part after the last colon is the level and is cut off the path: the destination keeps
    // only the file name, and levels up to 3 are on.
    ASSERT_EQ(httpStartTracing(Text(path + ":3")), 0);
    EXPECT_EQ(http->trace.destination, path);
    EXPECT_TRUE(httpTracing(1));
    EXPECT_TRUE(httpTracing(3));
    EXPECT_FALSE(httpTracing(4));
    httpTrace(1, "first %d", 1);
    httpTrace(3, "third");
    httpTrace(4, "not written");
    // The file is read while tracing is still running, so each line must reach it without waiting
    // for a stop.
    EXPECT_EQ(ruxReadPathContents(path), std::optional<std::string>("first 1\nthird\n"));

    // A start that fails turns tracing off. It does not fall back to the earlier file, whose
    // contents must stay as they were.
    EXPECT_LT(httpStartTracing(Text(dir + "/missing/dir/trace.log:2")), 0);
    EXPECT_FALSE(httpTracing(1));
    httpTrace(1, "after failure");
    EXPECT_EQ(ruxReadPathContents(path), std::optional<std::string>("first 1\nthird\n"));

    // No destination is a valid request that leaves tracing off, so it reports success, unlike the
    // path that cannot be opened.
    EXPECT_EQ(httpStartTracing(std::nullopt), 0);
    EXPECT_FALSE(httpTracing(0));
}
