// Application set-up end to end: defaults and precedence of the descriptive
// fields, configuration errors, the framework version check, routes and
// target filters, the local package list.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/quor_run.h"

namespace {

/// An application directory named `name` inside a temporary directory, with a
/// separate HOME.
struct App {
    // root is declared before name and path, so root.join already works in this initialiser list;
    // moving it below them would use it before it is built. The empty .keep gives the directory a
    // file for tests that write no configuration.
    explicit App(const std::string &dirName = "blog") : name(dirName), path(root.join(dirName)) {
        root.write(name + "/.keep", "");
    }
    TempDir root, home;
    std::string name, path;
    void write(const std::string &rel, const std::string &text) const { root.write(name + "/" + rel, text); }
    QuorResult run(const std::vector<std::string> &args) const { return runQuor(path, args, home.path); }
};

// "edit key" prints a quor.json value; "mode" prints package.json's mode;
// together with config they show what set-up settled.
TEST(SetupEndToEnd, ConfigPrintsTheToolsDirectories) {
    App a;
    QuorResult r = a.run({"config"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bin = quorBinary().substr(0, quorBinary().rfind('/'));
    EXPECT_EQ(r.out, "QUOR configuration:\nDorv cache dir \"" + a.home.path + "/.dorvs\"\nDorvs dir      \"dorvs\"\n"
                     "Binaries dir  \"" + bin + "\"\n");
}

TEST(SetupEndToEnd, CacheDirWithoutHomeIsBesideTheBinaryDirectory) {
    App a;
    QuorResult r = runQuor(a.path, {"config"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bin = quorBinary().substr(0, quorBinary().rfind('/'));
    // Cut twice, /b/bin/quor becomes /b, so the cache is expected at /b/.dorvs rather than under a
    // home directory.
    std::string parent = bin.substr(0, bin.rfind('/'));
    EXPECT_NE(r.out.find("Dorv cache dir \"" + parent + "/.dorvs\""), std::string::npos) << r.out;
}

TEST(SetupEndToEnd, DirectoriesDorvsFromPackage) {
    App a;
    a.write("package.json", "{ directories: { dorvs: 'packages' } }");
    QuorResult r = a.run({"config"});
    EXPECT_NE(r.out.find("Dorvs dir      \"packages\""), std::string::npos) << r.out;
}

TEST(SetupEndToEnd, ModePrintsUndefinedOrTheMode) {
    App a;
    QuorResult r = a.run({"mode"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "undefined\n");
    // The same application runs again with the file now in place: each run reads package.json
    // afresh, and its absence above was no error.
    a.write("package.json", "{ name: 'blog', dorv: { mode: 'release' } }");
    r = a.run({"mode"});
    EXPECT_EQ(r.out, "release\n");
}

TEST(SetupEndToEnd, MalformedPackageJsonNamesFileAndPosition) {
    App a;
    // On the third line two spaces and "version:" fill columns 1 to 10, a space is column 11 and
    // the stray bracket sits at column 12, the position the message must give. Changing the
    // indentation moves that number.
    a.write("package.json", "{\n  name: 'blog',\n  version: ]\n}\n");
    QuorResult r = a.run({"config"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Cannot parse " + a.path + "/package.json: error line 3, column 12")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(SetupEndToEnd, MalformedQuorJsonStopsTheRun) {
    App a;
    a.write("quor.json", "{ http: { ");
    QuorResult r = a.run({"mode"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Cannot parse " + a.path + "/quor.json: error line 1")) << r.err;
}

TEST(SetupEndToEnd, FrameworkVersionCheck) {
    struct Case {
        const char *range;
        // Expected exit status for version 6.2.1: ^6.0.0 takes 6.x, ~6.2.0 takes 6.2.x and >=6.2.1
        // is met exactly at its lower bound, while ~5.1.0 ends below 5.2.0 and ^7.0.0 starts too
        // high. A new framework version means going through these ranges and the message below
        // again.
        int status;
    } cases[] = {{"^6.0.0", 0}, {"~6.2.0", 0}, {">=6.2.1", 0}, {"~5.1.0", 1}, {"^7.0.0", 1}};
    for (const auto &c : cases) {
        App a;
        a.write("package.json", std::string("{ devDependencies: { quor: '") + c.range + "' } }");
        QuorResult r = a.run({"mode"});
        EXPECT_EQ(r.status, c.status) << c.range << r.err;
        if (c.status) {
            EXPECT_EQ(r.err, std::string("QUOR 6.2.1 is not acceptable for this application which requires QUOR ") +
                                 c.range + "\n");
            EXPECT_EQ(r.out, "") << "the command must not run";
        } else {
            EXPECT_EQ(r.out, "undefined\n");
        }
    }
}

TEST(SetupEndToEnd, InitNameRules) {
    // With no name argument init falls back on the directory name, which has its own message; a
    // name given as an argument is checked even when the directory name would do. The hyphen in
    // my-app and the leading digit in 2app each break the C identifier rule.
    struct Case {
        const char *dir;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"my-app", {"init"}, "Directory name is used as application name and must be a valid C identifier\n"},
        {"blog", {"init", "my-app"}, "Application name must be a valid C identifier\n"},
        {"blog", {"init", "2app"}, "Application name must be a valid C identifier\n"},
    };
    for (const auto &c : cases) {
        App a(c.dir);
        QuorResult r = a.run(c.args);
        EXPECT_EQ(r.status, 1) << c.dir;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(a.root.exists(std::string(c.dir) + "/quor.json"));
    }
}

TEST(SetupEndToEnd, UnknownPlatform) {
    App a;
    // The last part of the platform name is left out of the file looked for: plan9-mips-debug
    // leads to plan9-mips.json. The message continues after "in", so only its start is compared.
    QuorResult r = a.run({"--platform", "plan9-mips-debug", "config"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Cannot find platform: \"plan9-mips-debug\": there is no platform "
                                  "file plan9-mips.json in "))
        << r.err;
    EXPECT_EQ(r.out, "");
}

const char *const kTwoRoutes = R"({
    http: { routes: [
        { name: 'api', prefix: '/api', documents: 'api', directories: { controllers: 'api/controllers' } },
        { name: 'admin', prefix: '/admin', documents: 'admin' },
    ] },
})";

TEST(SetupEndToEnd, RouteSelectionByNameAndPrefix) {
    App a;
    a.write("quor.json", kTwoRoutes);
    // Each case needs at least two arguments, since args[1] labels a failure. Neither route in
    // kTwoRoutes has the name shop or the prefix /shop, and the message repeats whichever selector
    // was used.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--route", "api", "mode"}, 0, ""},
        {{"--routePrefix", "/admin", "mode"}, 0, ""},
        {{"--route", "shop", "mode"}, 1, "Cannot find usable QUOR configuration for route shop\n"},
        {{"--routePrefix", "/shop", "mode"}, 1, "Cannot find usable QUOR configuration for route prefix /shop\n"},
    };
    for (const auto &c : cases) {
        QuorResult r = a.run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << r.err;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(SetupEndToEnd, RouteSelectionLogLines) {
    App a;
    a.write("quor.json", kTwoRoutes);
    // The log shares standard output with the command's own output, so lines are searched for
    // rather than compared whole.
    QuorResult r = a.run({"--log", "stdout:6", "--route", "api", "mode"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Check route name admin, prefix /admin with api\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Using route name: api documents:" + a.path + "/api prefix: /api\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Using route name: admin"), std::string::npos) << r.out;
}

TEST(SetupEndToEnd, TargetFiltersChooseRoutes) {
    App a;
    a.write("quor.json", kTwoRoutes);
    a.write("api/controllers/user.c", "");
    a.write("admin/index.quor", "");
    // When no target fits a route, the whole configuration counts as unusable; when
    // admin/index.quor does find its route, the error concerns the leftover target alone.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"clean", "/elsewhere/x.c"}, "Cannot find usable QUOR configuration for /elsewhere/x.c\n"},
        {{"clean", "admin/index.quor", "/elsewhere/x.c"}, "Cannot find a usable route for /elsewhere/x.c\n"},
    };
    for (const auto &c : cases) {
        QuorResult r = a.run(c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
    QuorResult r = a.run({"--log", "stdout:6", "clean", "api/controllers/user.c"});
    EXPECT_NE(r.out.find("Skip route admin not required for selected targets"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Using route name: api"), std::string::npos) << r.out;
}

TEST(SetupEndToEnd, LocalPackagesUnderTheUsage) {
    App a;
    a.home.write(".dorvs/pkgs/quor-blog/1.2.0/package.json",
                 "{ name: 'quor-blog', description: 'Blog templates' }");
    // A pre-release ranks below its release, so the list must show the description from 1.2.0, not
    // this one.
    a.home.write(".dorvs/pkgs/quor-blog/1.2.0-beta/package.json", "{ name: 'quor-blog', description: 'beta' }");
    // This name does not begin with quor-, but the package has the keyword quor-templates, which
    // the package "other" below lacks. The list shows the name from package.json, without the
    // #2.0.0 of the directory.
    a.home.write(".dorvs/pkgs/starter#2.0.0/2.0.0/package.json",
                 "{ name: 'starter', description: 'Starter kit', keywords: ['web', 'quor-templates'] }");
    a.home.write(".dorvs/pkgs/other/1.0.0/package.json", "{ name: 'other', description: 'Nothing', keywords: ['x'] }");
    a.home.write(".dorvs/pkgs/quor/6.2.1/package.json", "{ name: 'quor', keywords: ['quor'] }");
    QuorResult r = a.run({"--help"});
    EXPECT_EQ(r.status, 1);
    // Names are right-aligned in 24 columns: 15 spaces before the 9 characters of quor-blog, 17
    // before the 7 of starter.
    std::string list = "               quor-blog: Blog templates\n                 starter: Starter kit\n";
    EXPECT_TRUE(r.err.ends_with(list)) << r.err;
    EXPECT_NE(r.err.find("  Local Dorvs: (See also "), std::string::npos);
}

}  // namespace

namespace {

TEST(SetupEndToEnd, MalformedRouteDefinitions) {
    struct Case {
        const char *config;
        // Path of the property at fault, expected on standard output, while standard error holds
        // just the general line. The number is an array index: a route without a name is reported
        // as http.routes.0, a wrong prefix in a named route as http.routes.0.prefix.
        const char *logged;
    } cases[] = {
        {"{ http: { routes: 5 } }", "http.routes"},
        {"{ http: { routes: [ { prefix: '/api' } ] } }", "http.routes.0"},
        {"{ http: { routes: [ { name: 'api', prefix: [1] } ] } }", "http.routes.0.prefix"},
        {"{ directories: { cache: {} } }", "directories.cache"},
    };
    for (const auto &c : cases) {
        App a;
        a.write("quor.json", c.config);
        QuorResult r = a.run({"mode"});
        EXPECT_EQ(r.status, 1) << c.config;
        EXPECT_EQ(r.err, "Cannot initialize for QUOR\n") << c.config;
        EXPECT_NE(r.out.find(c.logged), std::string::npos) << c.config << "\n" << r.out;
        // With no mode set, the command would print undefined, so the word's absence shows that
        // set-up stopped first.
        EXPECT_EQ(r.out.find("undefined"), std::string::npos) << "the command must not run";
    }
}

}  // namespace
