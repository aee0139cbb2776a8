// Reading quor.json into routes: defaults, overrides, several routes with
// inheritance, and a clear error for every malformed member.
#include "quor/route_config.h"

#include <gtest/gtest.h>

#include "http/auth.h"
#include "http/endpoint.h"
#include "http/host.h"
#include "http/service.h"
#include "http/registry.h"
#include "quor/database.h"
#include "quor/route.h"
#include "rux/files.h"
#include "rux/paths.h"
#include "rux/runtime.h"

namespace {

// Each test puts a quor.json into a temporary home directory, runs quorInit on the default route
// of a new service, and checks the routes, host and service limits that result, or the error line
// that was logged. SetUp builds the directory and the service, writeConfig stores the text, and
// init then reads it, so the file has to be written first. `route` is shared by the helpers and is
// set anew by freshService, which tests call again when a further configuration must start from
// untouched settings.
class QuorInitTest : public ::testing::Test {
  protected:
    // The runtime is created only if the process has none yet, since all tests share it. mkdtemp
    // fills in the X characters in place, so the pattern must be a writable array. `home` lies one
    // level below `top`, which lets a route use '../admin' and still be removed by TearDown.
    void SetUp() override {
        if (!ruxGetRux()) ruxCreate(0, nullptr, 0);
        char pattern[] = "/tmp/quor-init-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top = pattern;
        home = top + "/blog";
        ASSERT_EQ(ruxMakeDir(home, 0755, true), 0);
        freshService();
    }
    // A new service whose default route lives in `home`.
    void freshService() {
        // The service has to exist before quorOpen and the default route lookup, as neither is
        // handed the new one.
        ASSERT_NE(httpCreate(), nullptr);
        ASSERT_EQ(quorOpen(nullptr), 0);
        route = httpGetDefaultRoute(nullptr);
        // Must be set before init: relative directories resolve against it, and its base name is
        // the default application name.
        route->home = home;
    }
    void TearDown() override { ruxRemovePath(top, true); }

    // Replaces an earlier quor.json, so one test can go through several configurations.
    void writeConfig(const std::string &text) {
        ASSERT_EQ(ruxWritePathContents(home + "/quor.json", text, 0644), 0);
    }
    // quorInit's result, with what it logged in `log`.
    int init(std::string *log = nullptr) {
        // The capture surrounds only quorInit and is ended before returning, because googletest
        // allows one stderr capture at a time. The text replaces what `log` held, so a second call
        // doesn't see the first one's messages.
        testing::internal::CaptureStderr();
        int rc = quorInit(route, nullptr, "quor.json");
        std::string err = testing::internal::GetCapturedStderr();
        if (log) *log = err;
        return rc;
    }
    // Plain concatenation, with no resolving of '..'; paths outside `home` are built from `top`
    // instead.
    std::string in(const char *relative) { return home + "/" + relative; }

    std::string top, home;
    // Not owned by the fixture. It refers to the default route of the latest service, so read it
    // again after freshService.
    HttpRoute *route = nullptr;
};

TEST_F(QuorInitTest, OpenRegistersTheHandlerStage) {
    HttpRegistryEntry *stage = httpLookupRegistered("quorHandler");
    ASSERT_NE(stage, nullptr);
    QuorHandlerData *data = quorGetHandlerData();
    ASSERT_NE(data, nullptr);
    // The same object, not an equal one: what a test changes through quorGetHandlerData is what
    // the registered stage holds.
    EXPECT_EQ(stage->data.get(), data);
}

TEST_F(QuorInitTest, AbsentFileGivesTheDefaults) {
    // Set before init, which takes the handler's template for a route whose configuration names
    // none. No quor.json is written here, and its absence must be neither an error nor worth a
    // message.
    quorGetHandlerData()->defaultCompileTemplate = "cc -shared ${SOURCE}";
    std::string log;
    ASSERT_EQ(init(&log), 0) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(route->documents, in("dist"));
    // CONTENTS has no directory of its own by default: it is the documents directory, dist.
    const std::pair<const char *, const char *> dirs[] = {
        {"CACHE", "cache"},
        {"CONTROLLERS", "controllers"},
        {"VIEWS", "views"},
        {"LAYOUTS", "layouts"},
        {"SRC", "src"},
        {"CONTENTS", "dist"},
        {"MIGRATIONS", "migrations"},
    };
    for (auto [key, dir] : dirs) EXPECT_EQ(httpGetDir(route, key), Text(in(dir))) << key;
    // Catches a directory key that was added without being listed above.
    EXPECT_EQ(route->dirs.size(), std::size(dirs));

    ASSERT_NE(route->quorRoute, nullptr);
    const QuorRoute &quor = *route->quorRoute;
    // Taken from the last part of the home path, /blog.
    EXPECT_EQ(quor.appName, "blog");
    EXPECT_EQ(quor.compileTemplate, Text("cc -shared ${SOURCE}"));
    EXPECT_EQ(quor.linkTemplate, std::nullopt);
    EXPECT_TRUE(quor.environment.empty());
    EXPECT_EQ(quor.searchPath, std::nullopt);
    EXPECT_EQ(quor.flags, 0);
    EXPECT_EQ(quor.databaseUrl, std::nullopt);
    EXPECT_EQ(route->auth, nullptr);
    EXPECT_EQ(route->config, jsonObject());
    // Even without a file there is a source object, holding the same empty object as the route's
    // configuration.
    ASSERT_NE(route->configSource, nullptr);
    EXPECT_EQ(*route->configSource, route->config);
    EXPECT_EQ(route->host->routes.size(), 1u);
}

TEST_F(QuorInitTest, EveryKeyOverridesItsDefault) {
    // The text relies on the relaxed syntax the parser accepts: bare keys and words, single quotes
    // and trailing commas. 'build/cache' ends up below the home while the absolute '/srv/views'
    // stays as it is, and 'upload', which has no default, still becomes the key UPLOAD.
    writeConfig(R"({
        name: 'shop',
        directories: { documents: 'web', cache: 'build/cache', views: '/srv/views', upload: 'up' },
        quor: {
            compile: 'gcc -c ${SOURCE}', link: 'ld ${OBJ}',
            env: { CFLAGS: '-Wall', LEVEL: 2 }, search: ['/usr/bin', '/opt/bin'],
            combine: true, keep: true, database: 'sdb://db/app.sdb',
        },
        http: { auth: { realm: 'shop', users: { ann: { password: 'h', roles: [admin] } } } },
    })");
    std::string log;
    ASSERT_EQ(init(&log), 0) << log;
    EXPECT_EQ(route->documents, in("web"));
    EXPECT_EQ(httpGetDir(route, "CONTENTS"), Text(in("web"))) << "contents follows documents";
    EXPECT_EQ(httpGetDir(route, "CACHE"), Text(in("build/cache")));
    EXPECT_EQ(httpGetDir(route, "VIEWS"), Text("/srv/views"));
    EXPECT_EQ(httpGetDir(route, "UPLOAD"), Text(in("up")));
    // A directory that isn't named keeps its default although others in the same object are
    // overridden.
    EXPECT_EQ(httpGetDir(route, "CONTROLLERS"), Text(in("controllers")));

    const QuorRoute &quor = *route->quorRoute;
    EXPECT_EQ(quor.appName, "shop");
    EXPECT_EQ(quor.compileTemplate, Text("gcc -c ${SOURCE}"));
    EXPECT_EQ(quor.linkTemplate, Text("ld ${OBJ}"));
    // The number 2 for LEVEL arrives as the text "2", since environment values are strings.
    EXPECT_EQ(quor.environment,
              (std::map<std::string, std::string>{{"CFLAGS", "-Wall"}, {"LEVEL", "2"}}));
    // The list is joined with colons into one search path; a single text, as in the next test, is
    // used unchanged.
    EXPECT_EQ(quor.searchPath, Text("/usr/bin:/opt/bin"));
    EXPECT_EQ(quor.flags, QUOR_COMBINE | QUOR_KEEP_SOURCE);
    EXPECT_EQ(quor.databaseUrl, Text("sdb://db/app.sdb"));
    ASSERT_NE(route->auth, nullptr);
    EXPECT_EQ(route->auth->realm, Text("shop"));
    ASSERT_NE(httpLookupUser(route->auth.get(), "ann"), nullptr);
    EXPECT_EQ(ruxGetJson(route->config, "name"), Text("shop"));
}

TEST_F(QuorInitTest, ExplicitContentsAndFalseFlagsAreKept) {
    writeConfig(
        "{ directories: { contents: 'public' }, quor: { combine: false, search: '/bin' } }");
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(route->documents, in("dist"));
    // Naming contents separates it from documents, which stays at dist; otherwise it would follow
    // documents.
    EXPECT_EQ(httpGetDir(route, "CONTENTS"), Text(in("public")));
    EXPECT_EQ(route->quorRoute->flags, 0);
    EXPECT_EQ(route->quorRoute->searchPath, Text("/bin"));
}

TEST_F(QuorInitTest, RoutesInheritTheDefaultRouteAndOverrideIt) {
    writeConfig(R"({
        quor: { compile: 'cc ${SOURCE}', env: { A: '1', B: '2' } },
        http: {
            auth: { realm: 'blog' },
            routes: [
                { name: 'api', prefix: 'api/', documents: 'api-docs', source: 'api.c',
                  quor: { combine: true, env: { B: 'two' } } },
                { name: 'admin', home: '../admin', directories: { cache: 'tmp' } },
            ],
        },
    })");
    std::string log;
    ASSERT_EQ(init(&log), 0) << log;
    HttpHost *host = route->host;
    ASSERT_EQ(host->routes.size(), 3u);
    // Entry 0 is the default route; configured routes follow in the order of the file.
    HttpRoute *api = host->routes[1].get();
    HttpRoute *admin = host->routes[2].get();
    EXPECT_EQ(api->name, "api");
    EXPECT_EQ(admin->name, "admin");

    EXPECT_EQ(api->parent, route);
    // The prefix is normalized, so 'api/' gains a leading slash and loses the trailing one, while
    // the pattern keeps the text as written.
    EXPECT_EQ(api->prefix, Text("/api"));
    EXPECT_EQ(api->pattern, Text("api/"));
    EXPECT_EQ(api->home, home);
    EXPECT_EQ(api->documents, in("api-docs"));
    // CONTENTS follows the route's own documents, not the parent's. CACHE isn't overridden, so it
    // stays the default route's directory.
    EXPECT_EQ(httpGetDir(api, "CONTENTS"), Text(in("api-docs")));
    EXPECT_EQ(httpGetDir(api, "CACHE"), Text(in("cache")));
    EXPECT_EQ(api->sourceName, Text("api.c"));
    ASSERT_NE(api->quorRoute, nullptr);
    // The settings must be a separate object, or setting combine and B for this route would change
    // the default route too.
    EXPECT_NE(api->quorRoute, route->quorRoute);
    EXPECT_EQ(api->quorRoute->compileTemplate, Text("cc ${SOURCE}"));
    EXPECT_EQ(api->quorRoute->flags, QUOR_COMBINE);
    // Environments merge key by key: A is inherited as '1', and B goes from '2' to 'two'.
    EXPECT_EQ(api->quorRoute->environment,
              (std::map<std::string, std::string>{{"A", "1"}, {"B", "two"}}));
    EXPECT_EQ(route->quorRoute->flags, 0) << "the default route keeps its own settings";
    EXPECT_EQ(route->quorRoute->environment.at("B"), "2");
    EXPECT_TRUE(api->finalized);

    // Without a prefix the route's name supplies one.
    EXPECT_EQ(admin->prefix, Text("/admin"));
    // '../admin' is resolved from the default route's home, top/blog, and so gives top/admin. The
    // default documents and the relative cache directory then move below this new home.
    EXPECT_EQ(admin->home, top + "/admin");
    EXPECT_EQ(admin->documents, top + "/admin/dist");
    EXPECT_EQ(httpGetDir(admin, "CACHE"), Text(top + "/admin/tmp"));
    EXPECT_EQ(admin->sourceName, std::nullopt);
    EXPECT_EQ(api->quorRoute->appName, "blog");
    EXPECT_EQ(admin->quorRoute->appName, "admin") << "no name given: its own home's base name";

    // All three came from one file: the identity member is shared.
    ASSERT_NE(route->configSource, nullptr);
    EXPECT_EQ(api->configSource, route->configSource);
    EXPECT_EQ(admin->configSource, route->configSource);
    ASSERT_NE(api->auth, nullptr);
    EXPECT_EQ(api->auth->realm, Text("blog"));
}

// The database is the application's, found from its own home, unless a
// route names one of its own.
TEST_F(QuorInitTest, RoutesUseTheApplicationDatabaseUnlessTheyNameTheirOwn) {
    writeConfig(R"({
        quor: { database: 'sdb://db/app.sdb' },
        http: { routes: [
            { name: 'admin', prefix: '/admin', home: 'admin' },
            { name: 'shop', home: 'shop', quor: { database: 'mdb://shop.mdb' } },
        ] },
    })");
    std::string log;
    ASSERT_EQ(init(&log), 0) << log;
    HttpRoute *admin = route->host->routes[1].get();
    HttpRoute *shop = route->host->routes[2].get();
    // The result is the route whose settings and home locate the database. admin only inherits the
    // URL and so leads to the default route, while shop names its own and leads to itself.
    EXPECT_EQ(quorDatabaseRoute(route), route);
    EXPECT_EQ(quorDatabaseRoute(admin), route);
    EXPECT_EQ(quorDatabaseRoute(shop), shop);

    // Neither file exists yet. The steps below first create admin/db/app.sdb, which must not
    // count, and then db/app.sdb in the application's home, which must.
    EXPECT_FALSE(quorRouteDatabaseExists(admin));
    ASSERT_EQ(ruxMakeDir(in("admin/db"), 0755, true), 0);
    ASSERT_EQ(ruxMakeDir(in("db"), 0755, true), 0);
    ASSERT_EQ(ruxWritePathContents(in("admin/db/app.sdb"), "", 0644), 0);
    EXPECT_FALSE(quorRouteDatabaseExists(admin)) << "not the file below the route's own home";
    ASSERT_EQ(ruxWritePathContents(in("db/app.sdb"), "", 0644), 0);
    EXPECT_TRUE(quorRouteDatabaseExists(admin));
    EXPECT_FALSE(quorRouteDatabaseExists(shop));
}

TEST_F(QuorInitTest, MalformedConfigurationFailsWithOneLineNamingTheKey) {
    // Each pair is a configuration and the message expected after the file name. Keys are given as
    // a dotted path with list positions counted from 0, so the second of two routes named 'ok' is
    // reported as http.routes.1.name. The name 'default' is refused because the default route
    // already has it.
    const std::pair<const char *, const char *> cases[] = {
        {"{ http: { routes: {} } }", "http.routes: must be a list of route objects"},
        {"{ http: { routes: ['api'] } }", "http.routes.0: must be an object"},
        {"{ http: { routes: [{ prefix: '/a' }] } }", "http.routes.0.name: is missing"},
        {"{ http: { routes: [{ name: 7 }] } }", "http.routes.0.name: must be a string"},
        {"{ http: { routes: [{ name: 'a', prefix: 5 }] } }",
         "http.routes.0.prefix: must be a string"},
        {"{ http: { routes: [{ name: 'a', prefx: '/a' }] } }",
         "http.routes.0.prefx: is not a route member"},
        {"{ http: { routes: [{ name: 'a', documents: [] }] } }",
         "http.routes.0.documents: must be a string"},
        {"{ http: { routes: [{ name: 'a', documents: '' }] } }",
         "http.routes.0.documents: must be a directory name"},
        {"{ http: { routes: [{ name: 'a', home: {} }] } }", "http.routes.0.home: must be a string"},
        {"{ http: { routes: [{ name: 'a', source: true }] } }",
         "http.routes.0.source: must be a string"},
        {"{ http: { routes: [{ name: 'a', directories: [] }] } }",
         "http.routes.0.directories: must be an object"},
        {"{ http: { routes: [{ name: 'a', quor: { combine: 'yes' } }] } }",
         "http.routes.0.quor.combine: must be true or false"},
        {"{ http: { routes: [{ name: 'ok' }, { name: 'ok' }] } }",
         "http.routes.1.name: route \"ok\" is already defined"},
        {"{ http: { routes: [{ name: 'default' }] } }",
         "http.routes.0.name: route \"default\" is already defined"},
        {"{ name: 5 }", "name: must be a string"},
        {"{ directories: { cache: 1 } }", "directories.cache: must be a directory name"},
        {"{ quor: [] }", "quor: must be an object"},
        {"{ quor: { compile: 1 } }", "quor.compile: must be a string"},
        {"{ quor: { keep: 1 } }", "quor.keep: must be true or false"},
        {"{ quor: { env: { A: {} } } }", "quor.env.A: must be a text"},
        {"{ quor: { search: 3 } }", "quor.search: must be a text or a list of directories"},
        {"{ quor: { database: 'postgres://db' } }",
         "quor.database: must be \"mdb://path\", \"sdb://path\" or \"pdb://host/dbname\""},
        {"{ quor: { database: 'pdb:///shop', pool: 0 } }",
         "quor.pool: must be a whole number above 0"},
        {"{ quor: { database: 'pdb:///shop', pool: 'eight' } }",
         "quor.pool: must be a whole number above 0"},
        {"{ http: { auth: { users: [] } } }", "http.auth.users: must be an object"},
        {"{ http: { limits: 4 } }", "http.limits: must be an object"},
        {"{ http: { listen: {} } }", "http.listen: must be an address such as \"127.0.0.1:4000\""},
        {"{ http: { listen: ['127.0.0.1:4000', 'host:port'] } }",
         "http.listen.1: must be an address such as \"127.0.0.1:4000\""},
        {"{ http: { ssl: { key: 5 } } }", "http.ssl.key: must be a file name"},
        {"{ http: { limits: { threads: 0 } } }",
         "http.limits.threads: must be a whole number above 0"},
        {"{ http: { limits: { memory: '64k' } } }",
         "http.limits.memory: must be a whole number above 0"},
        {"{ http: { limits: { speed: 1 } } }", "http.limits.speed: is not a limit"},
    };
    for (auto [text, what] : cases) {
        // A new service for each case, so that the route count below reflects this configuration
        // alone.
        freshService();
        writeConfig(text);
        std::string log;
        EXPECT_NE(init(&log), 0) << text;
        // Compares the whole log, so a second message or a missing newline fails too.
        EXPECT_EQ(log, "Bad configuration in " + home + "/quor.json: " + what + "\n") << text;
        // Only the default route may remain, even where an earlier entry was valid, as with the
        // first 'ok'.
        EXPECT_EQ(route->host->routes.size(), 1u) << text;
    }
}

TEST_F(QuorInitTest, UnreadableFilesFailWithTheirPath) {
    // An unclosed object fails in the parser, which has its own message. Only its start is
    // compared, up to the line number.
    writeConfig("{ name: ");
    std::string log;
    EXPECT_NE(init(&log), 0);
    EXPECT_TRUE(sstarts(log, "Cannot parse " + home + "/quor.json: line 1")) << log;

    // This parses, but the top level is a list, so it is reported as bad configuration instead.
    writeConfig("[1, 2]");
    EXPECT_NE(init(&log), 0);
    EXPECT_EQ(log, "Bad configuration in " + home + "/quor.json: must hold an object\n");

    // Without a route the call must return a negative code.
    EXPECT_LT(quorInit(nullptr, nullptr, "quor.json"), 0);
}

TEST_F(QuorInitTest, LimitsSetTheServiceConnectionLimits) {
    // A copy rather than a reference, because the service is replaced further down and the
    // starting values are still needed then.
    HttpLimits before = httpGetHttp()->limits;
    writeConfig(
        "{ http: { limits: { threads: 2, timeout: 5, connections: 100, connectionsPerIp: 10,"
        " memory: 32768, body: 4096 } } }");
    ASSERT_EQ(init(), 0);
    const HttpLimits &limits = httpGetHttp()->limits;
    EXPECT_EQ(limits.threads, 2);
    EXPECT_EQ(limits.connectionTimeout, 5);
    EXPECT_EQ(limits.connections, 100);
    EXPECT_EQ(limits.connectionsPerIp, 10);
    EXPECT_EQ(limits.connectionMemory, 32768u);
    EXPECT_EQ(limits.maxBody, 4096u);

    freshService();
    // threads is valid and body is not, so threads must keep its starting value instead of
    // becoming 3.
    writeConfig("{ http: { limits: { threads: 3, body: 0 } } }");
    EXPECT_NE(init(), 0);
    EXPECT_EQ(httpGetHttp()->limits.threads, before.threads) << "nothing applied on an error";
}

TEST_F(QuorInitTest, ListenAddressesBecomeEndpointsOfTheHost) {
    writeConfig("{ http: { listen: ['127.0.0.1:4100', ':4101', '4102'] } }");
    ASSERT_EQ(init(), 0);
    const auto &endpoints = httpGetHttp()->endpoints;
    ASSERT_EQ(endpoints.size(), 3u);
    // A port given alone, with or without the colon, leaves the address empty.
    const std::pair<const char *, int> expected[] = {{"127.0.0.1", 4100}, {"", 4101}, {"", 4102}};
    for (size_t i = 0; i < endpoints.size(); i++) {
        EXPECT_EQ(endpoints[i]->ip, expected[i].first);
        EXPECT_EQ(endpoints[i]->port, expected[i].second);
        EXPECT_EQ(endpoints[i]->hosts, std::vector<HttpHost *>{route->host});
        EXPECT_EQ(endpoints[i]->daemon, nullptr) << "opened only by httpStartEndpoints";
    }

    freshService();
    // Both places name an address: http.server.listen gives 4200 and http.listen gives 4300. Just
    // one endpoint results, so the lists are not merged.
    writeConfig("{ http: { server: { listen: ['http://127.0.0.1:4200'] }, listen: '4300' } }");
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(httpGetHttp()->endpoints.size(), 1u) << "the init layout wins over the short key";
    EXPECT_EQ(httpGetHttp()->endpoints[0]->port, 4200);

    freshService();
    writeConfig("{ http: { listen: '127.0.0.1:4100' } }");
    // The flag goes on after freshService, which replaces the route, and before init, which then
    // creates no endpoint for the configured address.
    route->flags |= HTTP_ROUTE_NO_LISTEN;
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(httpGetHttp()->endpoints.empty());
}

TEST_F(QuorInitTest, LaterBadRouteLeavesNoEarlierRouteBehind) {
    // The first route is valid and the second fails on its numeric prefix, so 'good' must not be
    // found afterwards.
    writeConfig("{ http: { routes: [{ name: 'good' }, { name: 'bad', prefix: 1 }] } }");
    EXPECT_NE(init(), 0);
    EXPECT_EQ(httpLookupRoute(route->host, "good"), nullptr);
    EXPECT_EQ(route->host->routes.size(), 1u);
}

}  // namespace
